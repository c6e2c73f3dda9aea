/*
 * Runs a clause's write steps (create, merge, set, remove, delete) against the graph once, on the
 * first next() call. write() drains the whole child input, applies the steps row by row and
 * buffers the output chunks, which next() hands out one per call. The first step sets the mode:
 * with MergePath or MergeNode, rows go through merge_path or merge; otherwise through apply.
 * Deletions are only noted per row and carried out together by delete_noted after all rows, edges
 * before nodes. reset() clears the output, the noted deletions and the done flag.
 */
#include "core/exec/operators/update.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "core/exec/operators/row_copy.h"

namespace tessarn {

namespace {

// Property values are scalars or lists of scalars: a map, or a list holding a map, a list or NULL,
// has no stored form that reads back the same.
std::optional<OperatorError> check_storable(std::string_view key, const Value& value) {
  if (value.kind() == ValueKind::Map) {
    return OperatorError::refused("Cannot store a map in property '" + std::string(key) + "'");
  }
  if (value.kind() != ValueKind::List) return std::nullopt;
  for (const Value& element : value.as_list()) {
    if (element.kind() == ValueKind::Map || element.kind() == ValueKind::List || element.is_null()) {
      // NULL is tested first, so a NULL element is reported as "NULL" rather than by its kind.
      return OperatorError::refused("Cannot store a list holding a " +
                                      std::string(element.is_null() ? "NULL" : element.kind() == ValueKind::Map ? "map" : "list") +
                                      " in property '" + std::string(key) + "'");
    }
  }
  return std::nullopt;
}

bool is_node_type(const LogicalType& t) { return t.id() == LogicalType::Id::Node; }
bool is_edge_type(const LogicalType& t) { return t.id() == LogicalType::Id::Edge; }

}  // namespace

UpdateOperator::UpdateOperator(WriteContext context, OperatorPtr child, std::vector<UpdateStep> steps,
                               std::vector<LogicalType> output_types, size_t input_width, bool pass_rows)
    : context_(std::move(context)),
      child_(std::move(child)),
      steps_(std::move(steps)),
      output_types_(std::move(output_types)),
      input_width_(input_width),
      pass_rows_(pass_rows) {}

Value UpdateOperator::cell(const DataChunk& input, size_t row, size_t column, const std::vector<Value>& created) const {
  // Columns at or past input_width_ name values created earlier for this same row: with
  // input_width_ 3, column 4 reads created[1]; an index not yet created, or a column the chunk
  // lacks, reads as NULL.
  if (column >= input_width_) return column - input_width_ < created.size() ? created[column - input_width_] : Value();
  if (column >= input.columns.size()) return Value();
  return input.columns[column].get_value(row).value_or(Value());
}

std::optional<OperatorError> UpdateOperator::set_property(bool is_edge, uint64_t id, std::string_view key, Value value) {
  // Setting NULL removes the property; only a failed removal is an error, and the returned boolean
  // is ignored.
  if (value.is_null()) {
    Result<bool> removed = is_edge ? context_.writer->remove_edge_property(EdgeId(id), key)
                                   : context_.writer->remove_node_property(NodeId(id), key);
    if (!removed.ok()) return refused(removed.error());
    return std::nullopt;
  }
  if (auto error = check_storable(key, value)) return error;
  Status written = is_edge ? context_.writer->set_edge_property(EdgeId(id), key, std::move(value))
                           : context_.writer->set_node_property(NodeId(id), key, std::move(value));
  if (!written.ok()) return refused(written.error());
  return std::nullopt;
}

// SET v = source / SET v += source: the source's entries (a map's, or a node's or edge's
// properties); "=" first removes every property the source does not have.
std::optional<OperatorError> UpdateOperator::set_all(const UpdateStep& step, const Value& entity, const Value& source) {
  const uint64_t id = static_cast<uint64_t>(entity.as_int64());
  const ReadView view = context_.view();
  std::vector<std::pair<std::string, Value>> entries;
  if (source.kind() == ValueKind::Map) {
    for (const MapEntry& e : source.as_map()) entries.emplace_back(std::string(e.key.text()), e.value);
  } else if (!source.is_null() && source.kind() == ValueKind::Int64 &&
             (is_node_type(step.value_type) || is_edge_type(step.value_type))) {
    const uint64_t from = static_cast<uint64_t>(source.as_int64());
    if (is_node_type(step.value_type)) {
      if (auto node = context_.store->get_node(NodeId(from), view)) {
        for (auto& [key, value] : node->properties) entries.emplace_back(std::string(key.text()), value);
      }
    } else if (auto edge = context_.store->get_edge(EdgeId(from), view)) {
      for (auto& [key, value] : edge->properties) entries.emplace_back(std::string(key.text()), value);
    }
  } else if (!source.is_null()) {
    // A NULL source leaves entries empty: with "=" every existing property is then removed, and
    // with "+=" nothing changes.
    return OperatorError::refused("SET with = or += needs a map, a node or an edge, not " + source.debug());
  }
  if (step.replace) {
    std::vector<std::string> existing;
    if (step.target_is_edge) {
      if (auto edge = context_.store->get_edge(EdgeId(id), view)) {
        for (auto& [key, value] : edge->properties) existing.emplace_back(key.text());
      }
    } else if (auto node = context_.store->get_node(NodeId(id), view)) {
      for (auto& [key, value] : node->properties) existing.emplace_back(key.text());
    }
    for (const std::string& key : existing) {
      // A key the source holds only as NULL counts as absent and is removed here; its NULL entry
      // also asks for removal in the loop below.
      const bool kept = std::any_of(entries.begin(), entries.end(),
                                    [&](const auto& e) { return e.first == key && !e.second.is_null(); });
      if (kept) continue;
      if (auto error = set_property(step.target_is_edge, id, key, Value())) return error;
    }
  }
  for (auto& [key, value] : entries) {
    if (auto error = set_property(step.target_is_edge, id, key, std::move(value))) return error;
  }
  return std::nullopt;
}

std::optional<OperatorError> UpdateOperator::note_deletion(const Value& value, const LogicalType& type,
                                                           uint8_t holds) {
  // NULL deletes nothing, so deleting an OPTIONAL MATCH miss is a no-op.
  if (value.is_null()) return std::nullopt;
  auto ids = [](const Value* list, std::vector<uint64_t>& into) {
    if (!list || list->kind() != ValueKind::List) return;
    for (const Value& id : list->as_list()) {
      if (id.kind() == ValueKind::Int64) into.push_back(static_cast<uint64_t>(id.as_int64()));
    }
  };
  // With holds 1 and a list, every Int64 element is an edge id; with holds 2 and a map, the
  // "relationships" and "nodes" lists give edge and node ids. Non-Int64 entries are skipped.
  if (holds == 1 && value.kind() == ValueKind::List) {
    ids(&value, doomed_edges_);
    return std::nullopt;
  }
  if (holds == 2 && value.kind() == ValueKind::Map) {
    ids(value.map_find("relationships"), doomed_edges_);
    ids(value.map_find("nodes"), doomed_nodes_);
    return std::nullopt;
  }
  // Otherwise a single Int64 is an id whose node or edge kind comes from the declared type.
  if (value.kind() == ValueKind::Int64 && is_node_type(type)) {
    doomed_nodes_.push_back(static_cast<uint64_t>(value.as_int64()));
  } else if (value.kind() == ValueKind::Int64 && is_edge_type(type)) {
    doomed_edges_.push_back(static_cast<uint64_t>(value.as_int64()));
  } else {
    return OperatorError::refused("DELETE needs a node, an edge or a path, not " + value.debug());
  }
  return std::nullopt;
}

std::optional<OperatorError> UpdateOperator::apply(const DataChunk& input, size_t row, std::vector<Value>& created,
                                                   size_t first_step) {
  GraphWriter& writer = *context_.writer;
  absl::InlinedVector<PropertyEntry, 8> properties;
  auto gather = [&](const UpdateStep& step) -> std::optional<OperatorError> {
    // Rebuilds the property list for one creation step: NULL sources are dropped, and the first
    // unstorable value aborts the row.
    properties.clear();
    for (const PropertyAssignment& p : step.properties) {
      Value value = p.source.resolve(input, row);
      if (value.is_null()) continue;  // a NULL property is no property
      if (auto error = check_storable(p.name, value)) return error;
      properties.push_back(PropertyEntry{p.name, std::move(value)});
    }
    return std::nullopt;
  };
  // first_step lets merge_path skip step 0, its own MergePath step, and run only the creations
  // after it.
  for (size_t i = first_step; i < steps_.size(); ++i) {
    const UpdateStep& step = steps_[i];
    switch (step.kind) {
      case UpdateStep::Kind::CreateNode:
      // MergeNode is a plain creation here; merge calls apply only after finding no matching node.
      case UpdateStep::Kind::MergeNode: {
        if (auto error = gather(step)) return error;
        absl::InlinedVector<std::string_view, 4> labels(step.labels.begin(), step.labels.end());
        Result<NodeId> node = writer.create_node(GraphWriter::Labels(labels.data(), labels.size()),
                                                 std::span<const PropertyEntry>(properties.data(), properties.size()));
        if (!node.ok()) return refused(node.error());
        // Each new id is appended to created, so later steps of the same row, such as an edge
        // between two new nodes, can reach it through cell() as column input_width_ + index.
        created.push_back(Value::integer(static_cast<int64_t>(node->value)));
        break;
      }
      case UpdateStep::Kind::CreateEdge: {
        Value from = cell(input, row, step.from, created);
        Value to = cell(input, row, step.to, created);
        if (from.kind() != ValueKind::Int64 || to.kind() != ValueKind::Int64) {
          return OperatorError::refused("Cannot create an edge to or from NULL");
        }
        if (auto error = gather(step)) return error;
        Result<EdgeId> edge = writer.create_edge(NodeId(static_cast<uint64_t>(from.as_int64())),
                                                 NodeId(static_cast<uint64_t>(to.as_int64())), step.labels[0],
                                                 std::span<const PropertyEntry>(properties.data(), properties.size()));
        if (!edge.ok()) return refused(edge.error());
        created.push_back(Value::integer(static_cast<int64_t>(edge->value)));
        break;
      }
      case UpdateStep::Kind::Delete: {
        if (auto error = note_deletion(cell(input, row, step.value, created), step.value_type, step.holds)) return error;
        // detach_ is sticky for the whole write: one DETACH step makes every noted node deletion
        // detach.
        detach_ = detach_ || step.detach;
        break;
      }
      default: {
        // A conditional step runs only when its condition column holds a boolean equal to
        // condition_value; NULL or a non-boolean skips it.
        if (step.condition) {
          Value flag = cell(input, row, *step.condition, created);
          if (flag.kind() != ValueKind::Bool || flag.as_bool() != step.condition_value) break;
        }
        // Changes to a NULL (an OPTIONAL MATCH that found nothing) do nothing.
        Value entity = cell(input, row, step.target, created);
        if (entity.is_null()) break;
        if (entity.kind() != ValueKind::Int64) {
          return OperatorError::refused("SET and REMOVE need a node or an edge, not " + entity.debug());
        }
        const uint64_t id = static_cast<uint64_t>(entity.as_int64());
        if (step.kind == UpdateStep::Kind::SetProperty) {
          const PropertyAssignment& p = step.properties[0];
          // SetProperty resolves its value from the source directly instead of through cell(), and
          // a NULL value removes the property.
          if (auto error = set_property(step.target_is_edge, id, p.name, p.source.resolve(input, row))) return error;
        } else if (step.kind == UpdateStep::Kind::SetAll) {
          if (auto error = set_all(step, entity, cell(input, row, step.value, created))) return error;
        } else {
          // AddLabels adds; every other kind that reaches here removes, always on a node id.
          for (const std::string& label : step.labels) {
            Result<bool> done = step.kind == UpdateStep::Kind::AddLabels ? writer.add_label(NodeId(id), label)
                                                                          : writer.remove_label(NodeId(id), label);
            if (!done.ok()) return refused(done.error());
          }
        }
        break;
      }
    }
  }
  return std::nullopt;
}

std::optional<OperatorError> UpdateOperator::merge(const DataChunk& input, size_t row, std::vector<NodeId>& nodes,
                                                   bool& created) {
  const UpdateStep& step = steps_[0];
  const LpgStore& store = *context_.store;
  const ReadView view = context_.view();
  std::vector<std::pair<std::string_view, Value>> wanted;
  for (const PropertyAssignment& p : step.properties) {
    Value value = p.source.resolve(input, row);
    if (value.is_null()) {
      return OperatorError::refused("MERGE cannot match or create a node whose property '" + p.name + "' is NULL");
    }
    wanted.emplace_back(p.name, std::move(value));
  }
  std::vector<NodeId> candidates;
  // Without labels, every node visible in the view is a candidate; with labels, candidates come
  // from the first label and all labels are checked below.
  if (step.labels.empty()) {
    LpgStore::RecordReader reader = store.read_records(LpgStore::RecordReader::kNodes, view);
    reader.for_each_node([&](NodeId id, const VersionStamp& v) {
      if (v.visible_to(view)) candidates.push_back(id);
    });
  } else {
    candidates = store.nodes_by_label(step.labels[0]);
  }
  // Sorting makes matched nodes, and so the output rows, come out in id order.
  std::sort(candidates.begin(), candidates.end());
  nodes.clear();
  for (NodeId id : candidates) {
    std::optional<Node> node = store.get_node(id, view);
    if (!node) continue;
    bool matches = std::all_of(step.labels.begin(), step.labels.end(), [&](const std::string& l) { return node->has_label(l); });
    matches = matches && std::all_of(wanted.begin(), wanted.end(), [&](const auto& p) {
                const Value* value = node->get_property(p.first);
                // A property missing on the node fails the match; present values must compare
                // equal with Value ==.
                return value != nullptr && *value == p.second;
              });
    if (matches) nodes.push_back(id);
  }
  created = nodes.empty();
  if (!created) return std::nullopt;
  std::vector<Value> unused;
  // All steps run from step 0, so the new node is unused[0], and any further steps of the clause
  // also run for this row.
  if (auto error = apply(input, row, unused)) return error;  // the step's creation
  nodes.push_back(NodeId(static_cast<uint64_t>(unused.at(0).as_int64())));
  return std::nullopt;
}

std::optional<OperatorError> UpdateOperator::merge_path(const DataChunk& input, size_t row,
                                                        std::vector<std::vector<Value>>& rows, bool& created) {
  const UpdateStep& step = steps_[0];
  rows.clear();
  // The match sub-plan is bound to the current input row and reset, so each row reruns it from
  // scratch.
  step.match->argument->bind_row(input, row);
  step.match->root->reset();
  while (true) {
    OperatorResult pulled = step.match->root->next();
    if (pulled.is_error()) return pulled.take_error();
    if (!pulled.has_chunk()) break;
    const DataChunk& found = pulled.chunk();
    found.for_each_selected([&](size_t r) {
      std::vector<Value> values;
      for (size_t column : step.match_columns) {
        values.push_back(column < found.columns.size() ? found.columns[column].get_value(r).value_or(Value()) : Value());
      }
      rows.push_back(std::move(values));
    });
  }
  created = rows.empty();
  if (!created) return std::nullopt;
  std::vector<Value> made;
  // Creations start at step 1; created_indexes then pick which new ids form the row, and an index
  // past the end reads NULL.
  if (auto error = apply(input, row, made, 1)) return error;
  std::vector<Value> values;
  for (size_t index : step.created_indexes) values.push_back(index < made.size() ? made[index] : Value());
  rows.push_back(std::move(values));
  return std::nullopt;
}

// Edges first: a node whose every edge this clause deletes may be deleted without DETACH.
std::optional<OperatorError> UpdateOperator::delete_noted() {
  GraphWriter& writer = *context_.writer;
  for (uint64_t id : doomed_edges_) {
    Result<bool> done = writer.delete_edge(EdgeId(id));
    if (!done.ok()) return refused(done.error());
  }
  // A node noted by several rows or paths is deleted once; edge ids are not deduplicated.
  std::sort(doomed_nodes_.begin(), doomed_nodes_.end());
  doomed_nodes_.erase(std::unique(doomed_nodes_.begin(), doomed_nodes_.end()), doomed_nodes_.end());
  for (uint64_t id : doomed_nodes_) {
    const NodeId node(id);
    // Without DETACH, a node still holding edges after the edge deletions above is refused.
    if (!detach_ && context_.store->has_edges(node, context_.view())) {
      return OperatorError::refused("Cannot delete node " + std::to_string(id) +
                                      ": it still has edges (use DETACH DELETE to delete them too)");
    }
    Result<bool> done = writer.delete_node(node, detach_);
    if (!done.ok()) return refused(done.error());
  }
  doomed_nodes_.clear();
  doomed_edges_.clear();
  return std::nullopt;
}

std::optional<OperatorError> UpdateOperator::write() {
  // done_ makes the writes happen once per reset however often next() is called; later calls only
  // drain output_.
  if (done_) return std::nullopt;
  done_ = true;
  if (!context_.writer) return read_only();
  std::vector<DataChunk> input;
  // All input is pulled before any step runs, so no child chunk is read after a write.
  while (true) {
    OperatorResult result = child_->next();
    if (result.is_error()) return result.take_error();
    if (result.is_end()) break;
    input.push_back(result.take_chunk());
  }
  std::vector<Value> created;
  const bool merging = !steps_.empty() && steps_[0].kind == UpdateStep::Kind::MergeNode;
  const bool merging_path = !steps_.empty() && steps_[0].kind == UpdateStep::Kind::MergePath;
  std::vector<NodeId> merged;
  std::vector<std::vector<Value>> merged_rows;
  for (const DataChunk& chunk : input) {
    // Sized for one output row per input row; the merge branches may emit more and open fresh
    // chunks at kChunkCapacity.
    auto builder = DataChunkBuilder::with_capacity(output_types_, pass_rows_ ? chunk.row_count() : 0);
    for (size_t i = 0; i < chunk.row_count(); ++i) {
      const size_t row = chunk.selected_row(i);
      created.clear();
      if (merging_path) {
        bool fresh = false;
        if (auto error = merge_path(chunk, row, merged_rows, fresh)) return error;
        for (const std::vector<Value>& values : merged_rows) {
          // With pass_rows_ off the merge still happens, but no row is emitted.
          if (!pass_rows_) break;
          for (size_t c = 0; c < input_width_; ++c) append_cell(chunk, c, row, builder.columns[c]);
          for (size_t k = 0; k < values.size(); ++k) builder.columns[input_width_ + k].push_value(values[k]);
          // The column after the matched values tells whether this row's path was created.
          builder.columns[input_width_ + values.size()].push_value(Value::boolean(fresh));
          finish_row(builder);
          if (builder.count >= kChunkCapacity) {
            output_.push_back(std::move(builder).finish());
            builder = DataChunkBuilder::with_capacity(output_types_, kChunkCapacity);
          }
        }
        continue;
      }
      if (merging) {
        bool fresh = false;
        if (auto error = merge(chunk, row, merged, fresh)) return error;
        for (NodeId node : merged) {
          if (!pass_rows_) break;
          for (size_t c = 0; c < input_width_; ++c) append_cell(chunk, c, row, builder.columns[c]);
          builder.columns[input_width_].push_node_id(node);
          builder.columns[input_width_ + 1].push_value(Value::boolean(fresh));
          finish_row(builder);
          if (builder.count >= kChunkCapacity) {  // many matches: chunks stay within their capacity
            output_.push_back(std::move(builder).finish());
            builder = DataChunkBuilder::with_capacity(output_types_, kChunkCapacity);
          }
        }
        continue;
      }
      if (auto error = apply(chunk, row, created)) return error;
      if (!pass_rows_) continue;
      for (size_t c = 0; c < input_width_; ++c) append_cell(chunk, c, row, builder.columns[c]);
      for (size_t k = 0; k < created.size(); ++k) builder.columns[input_width_ + k].push_value(created[k]);
      finish_row(builder);
    }
    // The last partial builder is flushed per input chunk, so output chunks never mix rows of two
    // input chunks.
    if (pass_rows_ && builder.count > 0) output_.push_back(std::move(builder).finish());
  }
  // An error on any row returns before this, so noted deletions run only once every row's steps
  // have succeeded.
  return delete_noted();
}

OperatorResult UpdateOperator::next() {
  // done_ is already set when write() fails, so a later call skips writing and returns any
  // buffered output or the end.
  if (auto error = write()) return std::move(*error);
  if (next_output_ < output_.size()) return std::move(output_[next_output_++]);
  return OperatorResult::end();
}

void UpdateOperator::reset() {
  child_->reset();
  done_ = false;
  output_.clear();
  next_output_ = 0;
  doomed_nodes_.clear();
  doomed_edges_.clear();
  detach_ = false;
}

}  // namespace tessarn
