/*
 * Implements variable-length expansion and shortest-path search over the store's adjacency lists.
 * PathSteps::lock opens readers for the view and resolves the edge-type and property filters,
 * for_each yields the allowed neighbours of a node, and unlock drops the readers; each operator
 * locks only around one walk or one row's search. VarLengthExpandOperator walks paths depth first,
 * keeping explicit stacks that survive between next calls, and ShortestPathOperator runs either a
 * bidirectional breadth-first search for one shortest path or a level-by-level search with parent
 * links for all of them. Each output chunk's rows come from one input chunk.
 */
#include "core/exec/operators/path_expand.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "core/exec/expression/value_ops.h"

namespace tessarn {

namespace {

// Extensions between interrupt polls.
constexpr uint64_t kPollEvery = 1 << 16;

// Raised only for a pattern without max_hops, once the expansion count passes the limit, and it is
// a refused error rather than an execution error.
OperatorError too_many_paths(uint64_t limit) {
  return OperatorError::refused("A variable-length pattern without an upper bound explored more than " +
                                  std::to_string(limit) +
                                  " paths; give it an upper bound (as in -[*..5]->) or raise max_path_expansions");
}

// Output layout: the input's columns, then the edge list, then the inner-node list (each only when
// requested), then the end node, but only when no target column already holds it.
std::vector<LogicalType> output_types(const DataChunk& input, const PathStepOptions& options) {
  std::vector<LogicalType> types = input.column_types();
  if (options.emit_edges) types.push_back(LogicalType::list(LogicalType::edge()));
  if (options.emit_inner_nodes) types.push_back(LogicalType::list(LogicalType::node()));
  if (!options.target_column) types.push_back(LogicalType::node());
  return types;
}

// A column past the chunk and a cell holding no node id both give nothing, and each caller decides
// how to treat that.
std::optional<NodeId> node_at(const DataChunk& chunk, size_t column, size_t row) {
  return column < chunk.columns.size() ? chunk.columns[column].get_node_id(row) : std::nullopt;
}

}  // namespace

// --- PathSteps ---

void PathSteps::lock(bool reversible) {
  // All filter state is rebuilt on every lock, so nothing from an earlier lock carries over.
  type_ids_.clear();
  matches_nothing_ = false;
  for (const std::string& type : options_.edge_types) {
    if (std::optional<uint32_t> id = store_->find_edge_type_id(type)) type_ids_.push_back(*id);
  }
  // Types were requested but none of them exists in the store, so no edge can match and for_each
  // returns at once; an empty type list allows any type.
  matches_nothing_ = !options_.edge_types.empty() && type_ids_.empty();
  uint8_t what = LpgStore::RecordReader::kNodes | LpgStore::RecordReader::kEdges;
  // Edge property values are read only when a property filter needs them.
  if (!options_.edge_properties.empty()) what |= LpgStore::RecordReader::kEdgeProperties;
  records_.emplace(store_->read_records(what, view_));
  property_columns_.clear();
  for (const auto& [key, value] : options_.edge_properties) {
    const PropertyColumn<EdgeId>* column = records_->edge_column(key);
    // The null column is still pushed so that indices stay aligned with edge_properties, and
    // because matches_nothing_ is set, for_each never reaches allowed to read it.
    if (!column) matches_nothing_ = true;  // no edge ever had the key
    property_columns_.push_back(column);
  }
  // A reversible lock opens both directions, because a reversed walk (the backward half of the
  // bidirectional search) reads the list opposite to the pattern's direction.
  if (reversible || options_.direction != Direction::Incoming) out_.emplace(store_->read_adjacency(Direction::Outgoing));
  if (reversible || options_.direction != Direction::Outgoing) in_.emplace(store_->read_adjacency(Direction::Incoming));
  // Asked under the adjacency locks (see LpgStore::adjacency_settled_for).
  check_versions_ = !store_->adjacency_settled_for(view_);
}

// for_each dereferences these readers, so lock must run again before the next for_each.
void PathSteps::unlock() {
  out_.reset();
  in_.reset();
  records_.reset();
}

bool PathSteps::allowed(NodeId neighbour, EdgeId edge, uint32_t type) const {
  // Checks run in this order: type membership, then edge and neighbour visibility (only when the
  // store says the adjacency may not be settled for this view), then each property equality.
  if (!type_ids_.empty() && std::find(type_ids_.begin(), type_ids_.end(), type) == type_ids_.end()) return false;
  if (check_versions_ && (!records_->edge_visible(edge) || !records_->node_visible(neighbour))) return false;
  for (size_t i = 0; i < property_columns_.size(); ++i) {
    Value scratch;
    // value may fill scratch and point into it, so scratch must live through the comparison; a
    // missing value fails the filter.
    const Value* stored = records_->value(property_columns_[i], edge, scratch);
    if (!stored || !values_equal(*stored, options_.edge_properties[i].second)) return false;
  }
  return true;
}

template <typename F>
void PathSteps::for_each(NodeId node, F&& f, bool reverse) const {
  if (matches_nothing_) return;
  auto walk = [&](const LpgStore::AdjacencyReader& reader, bool skip_loops) {
    const AdjacencyList* list = reader.list(node);
    if (!list) return;
    const PackedAdjacencyEntry* entries = list->data();
    const AdjacencyTypes types = list->type_ids();
    // Per-entry deletion checks are paid only when the list reports deleted entries.
    const bool check_deleted = list->has_deleted();
    for (uint32_t i = 0; i < list->size(); ++i) {
      const AdjacencyEntry e = entries[i].unpacked();
      if (check_deleted && list->is_deleted(e.edge)) continue;
      // Undirected, a self-loop is in both lists of its node: it counts once.
      if (skip_loops && e.neighbour == node) continue;
      if (allowed(e.neighbour, e.edge, types[i])) f(e.neighbour, e.edge);
    }
  };
  const Direction d = options_.direction;
  // reverse swaps the sides, e.g. an Outgoing pattern walked in reverse reads only the incoming
  // list; any direction other than Outgoing or Incoming reads both lists either way.
  const bool outgoing = reverse ? d != Direction::Outgoing : d != Direction::Incoming;
  const bool incoming = reverse ? d != Direction::Incoming : d != Direction::Outgoing;
  if (outgoing) walk(*out_, false);
  // Self-loops are skipped on the incoming side only when the outgoing list was also read.
  if (incoming) walk(*in_, outgoing);
}

// --- VarLengthExpandOperator ---

VarLengthExpandOperator::VarLengthExpandOperator(std::shared_ptr<LpgStore> store, ReadView view, OperatorPtr child,
                                                 size_t source_column, PathStepOptions options,
                                                 size_t chunk_capacity)
    : options_(std::move(options)),
      steps_filter_(std::move(store), view, options_),
      child_(std::move(child)),
      source_column_(source_column),
      chunk_capacity_(chunk_capacity) {}

// Frame 0 is the source and has no edge, so the scan starts at 1; paths never repeat an edge,
// though they may revisit a node.
bool VarLengthExpandOperator::on_path(EdgeId edge) const {
  for (size_t i = 1; i < frames_.size(); ++i) {
    if (frames_[i].via == edge) return true;
  }
  return false;
}

// The row is built from frames_: for frames [s, a, b] reached by edges e1 and e2, the edges column
// is [e1, e2], the inner nodes are [a] (both ends excluded), and b goes in the end column when
// there is no target column.
void VarLengthExpandOperator::emit(DataChunk& output, size_t row, NodeId end) {
  const DataChunk& input = *input_;
  const size_t width = input.columns.size();
  for (size_t c = 0; c < width; ++c) input.columns[c].copy_row_to(row, output.columns[c]);
  size_t column = width;
  if (options_.emit_edges) {
    scratch_.clear();
    for (size_t i = 1; i < frames_.size(); ++i) scratch_.push_back(Value::integer(static_cast<int64_t>(frames_[i].via.value)));
    output.columns[column++].push_value(Value::list(std::span<const Value>(scratch_)));
  }
  if (options_.emit_inner_nodes) {
    scratch_.clear();
    for (size_t i = 1; i + 1 < frames_.size(); ++i) {
      scratch_.push_back(Value::integer(static_cast<int64_t>(frames_[i].node.value)));
    }
    output.columns[column++].push_value(Value::list(std::span<const Value>(scratch_)));
  }
  if (!options_.target_column) output.columns[column].push_node_id(end);
}

// Depth-first search in which frames_ is the current path and steps_ holds the untried neighbours
// of every frame, each frame owning steps_ from its first index on. Both persist across calls, so
// a walk stopped by a full chunk resumes exactly where it left off.
std::optional<OperatorError> VarLengthExpandOperator::walk(DataChunk& output, size_t& count) {
  const DataChunk& input = *input_;
  const uint32_t max_hops = options_.max_hops.value_or(UINT32_MAX);
  const bool bounded = options_.max_hops.has_value();
  auto reaches = [this](NodeId node) { return !target_ || node == *target_; };
  auto push = [&](NodeId node, EdgeId via) {
    frames_.push_back(Frame{node, via, steps_.size()});
    // A frame already max_hops hops from the source gets no steps, so no path grows past the
    // bound.
    if (frames_.size() - 1 >= max_hops) return;
    const size_t first = steps_.size();
    steps_filter_.for_each(node, [this](NodeId neighbour, EdgeId edge) { steps_.emplace_back(neighbour, edge); });
    // Taken from the back: reversed, the store's order is kept.
    std::reverse(steps_.begin() + static_cast<ptrdiff_t>(first), steps_.end());
  };
  while (count < chunk_capacity_) {
    if (frames_.empty()) {
      // With no path in progress, the next selected input row starts one, and the walk returns
      // once the chunk's rows are used up.
      if (row_ >= input.row_count()) return std::nullopt;
      current_row_ = input.selected_row(row_++);
      std::optional<NodeId> source = node_at(input, source_column_, current_row_);
      if (!source) {
        // A NULL source yields no rows; any other non-node value is an error.
        if (source_column_ < input.columns.size() && input.columns[source_column_].is_null(current_row_)) continue;
        return OperatorError::execution("Expected node ID in source column");
      }
      target_.reset();
      if (options_.target_column) {
        target_ = node_at(input, *options_.target_column, current_row_);
        if (!target_) continue;  // a NULL end matches nothing
      }
      push(*source, EdgeId(0));
      // With min_hops 0 the source alone is a path of length zero.
      if (options_.min_hops == 0 && reaches(*source)) {
        emit(output, current_row_, *source);
        ++count;
      }
      continue;
    }
    Frame& top = frames_.back();
    // This frame's steps are all tried, so the walk backtracks.
    if (steps_.size() == top.first) {
      frames_.pop_back();
      continue;
    }
    auto [neighbour, edge] = steps_.back();
    steps_.pop_back();
    // An edge already on the path is skipped before it counts as an expansion.
    if (on_path(edge)) continue;
    // expansions_ is cleared only by reset, so the poll period and the limit below count across
    // all rows and calls.
    if (++expansions_ % kPollEvery == 0 && poll(interrupt_)) return OperatorError::execution("Interrupted");
    if (!bounded && expansions_ > options_.max_expansions) return too_many_paths(options_.max_expansions);
    push(neighbour, edge);
    // frames_.size() - 1 is the hop count of the node just pushed.
    if (frames_.size() - 1 >= options_.min_hops && reaches(neighbour)) {
      emit(output, current_row_, neighbour);
      ++count;
    }
  }
  return std::nullopt;
}

OperatorResult VarLengthExpandOperator::next() {
  if (exhausted_ || chunk_capacity_ == 0) return OperatorResult::end();
  if (poll(interrupt_)) return OperatorError::execution("Interrupted");
  std::optional<DataChunk> output;
  size_t count = 0;
  while (count < chunk_capacity_) {
    // A new input chunk is pulled only when no path is in progress and every row of the current
    // one has been used.
    if (!input_ || (frames_.empty() && row_ >= input_->row_count())) {
      OperatorResult pulled = child_->next();
      if (pulled.is_error()) return pulled;
      if (pulled.is_end()) {
        exhausted_ = true;
        break;
      }
      input_ = pulled.take_chunk();
      row_ = 0;
      continue;
    }
    // Output types come from the input chunk in use, which is why a chunk ends at that input
    // chunk's end.
    if (!output) output = DataChunk::with_capacity(output_types(*input_, options_), chunk_capacity_);
    // The readers are held only for the duration of one walk call and are released before next
    // returns.
    steps_filter_.lock();
    std::optional<OperatorError> failed = walk(*output, count);
    steps_filter_.unlock();
    if (failed) return *failed;
    // A chunk's rows all come from one input chunk (its column types).
    if (count > 0 && frames_.empty() && row_ >= input_->row_count()) break;
  }
  if (!output || count == 0) return OperatorResult::end();
  output->count = count;
  return std::move(*output);
}

void VarLengthExpandOperator::reset() {
  child_->reset();
  input_.reset();
  frames_.clear();
  steps_.clear();
  row_ = 0;
  expansions_ = 0;
  exhausted_ = false;
}

// --- ShortestPathOperator ---

ShortestPathOperator::ShortestPathOperator(std::shared_ptr<LpgStore> store, ReadView view, OperatorPtr child,
                                           size_t source_column, PathStepOptions options, bool all_shortest,
                                           size_t chunk_capacity)
    : options_(std::move(options)),
      steps_filter_(std::move(store), view, options_),
      child_(std::move(child)),
      source_column_(source_column),
      all_shortest_(all_shortest),
      chunk_capacity_(chunk_capacity) {}

// Bidirectional breadth-first search: each round grows the smaller frontier by one level,
// recording in forward_ or backward_ the level, predecessor and edge of each node first reached. A
// neighbour already reached from the other side is a meeting; the round still finishes, then the
// loop stops and keeps the meeting with the smallest summed level.
std::optional<OperatorError> ShortestPathOperator::search_both_ends(NodeId source, NodeId target) {
  forward_.clear();
  backward_.clear();
  frontier_.assign(1, source);
  back_frontier_.assign(1, target);
  forward_.emplace(source.value, Link{0, source, EdgeId(0)});
  backward_.emplace(target.value, Link{0, target, EdgeId(0)});
  const uint32_t max_hops = options_.max_hops.value_or(UINT32_MAX);
  uint32_t forward_level = 0, backward_level = 0;
  uint64_t steps = 0;
  // The best meeting found: the forward node, the edge, the backward node.
  std::optional<std::tuple<NodeId, EdgeId, NodeId>> meet;
  uint32_t best = UINT32_MAX;
  // The summed levels are the hops covered so far, so max_hops bounds them; e.g. max_hops 3 allows
  // at most three rounds in total.
  while (!meet && !frontier_.empty() && !back_frontier_.empty() && forward_level + backward_level < max_hops) {
    const bool forward = frontier_.size() <= back_frontier_.size();
    auto& own = forward ? forward_ : backward_;
    auto& other = forward ? backward_ : forward_;
    std::vector<NodeId>& current = forward ? frontier_ : back_frontier_;
    const uint32_t level = (forward ? forward_level : backward_level) + 1;
    next_frontier_.clear();
    for (NodeId node : current) {
      if (++steps % 1024 == 0 && poll(interrupt_)) return OperatorError::execution("Interrupted");
      steps_filter_.for_each(
          node,
          [&](NodeId neighbour, EdgeId edge) {
            // A meeting's length is this side's new level plus the level at which the other side
            // reached the neighbour.
            if (auto it = other.find(neighbour.value); it != other.end()) {
              const uint32_t length = level + it->second.level;
              if (length < best) {
                best = length;
                meet = forward ? std::tuple{node, edge, neighbour} : std::tuple{neighbour, edge, node};
              }
            }
            // Only the first reach of a node keeps its link, so each link lies on a shortest route
            // from its own end.
            if (own.try_emplace(neighbour.value, Link{level, node, edge}).second) next_frontier_.push_back(neighbour);
          },
          !forward);
    }
    // The expanded frontier is replaced by its next level, and the level counter for that side is
    // advanced.
    current.swap(next_frontier_);
    (forward ? forward_level : backward_level) = level;
  }
  if (!meet) return std::nullopt;
  // The path is rebuilt from the links: for source s, meeting edge a–b and target t, inner becomes
  // [a, b] and edges become [s–a, a–b, b–t]; the forward half is collected backwards and then
  // reversed.
  auto [from, edge, to] = *meet;
  std::vector<Value> edges, inner;
  // Source to the meeting point (collected backwards, then turned), the meeting edge, then on to
  // the target.
  for (NodeId at = from; at != source;) {
    const Link& link = forward_.at(at.value);
    inner.push_back(Value::integer(static_cast<int64_t>(at.value)));
    edges.push_back(Value::integer(static_cast<int64_t>(link.edge.value)));
    at = link.node;
  }
  std::reverse(inner.begin(), inner.end());
  std::reverse(edges.begin(), edges.end());
  edges.push_back(Value::integer(static_cast<int64_t>(edge.value)));
  for (NodeId at = to; at != target;) {
    const Link& link = backward_.at(at.value);
    inner.push_back(Value::integer(static_cast<int64_t>(at.value)));
    edges.push_back(Value::integer(static_cast<int64_t>(link.edge.value)));
    at = link.node;
  }
  pending_.push_back(Found{Value::list(std::move(edges)), Value::list(std::move(inner))});
  return std::nullopt;
}

// Finds the paths for one row into pending_. One shortest path uses the bidirectional search; all
// shortest paths use a level-by-level search where reached_ holds each node's level and the head
// of its parent links in parents_, chained through next.
std::optional<OperatorError> ShortestPathOperator::search(NodeId source, NodeId target) {
  pending_.clear();
  if (source == target) {
    // The path of no edges exists only when zero hops are allowed.
    if (options_.min_hops == 0) pending_.push_back(Found{Value::list({}), Value::list({})});
    return std::nullopt;
  }
  if (!all_shortest_) return search_both_ends(source, target);
  reached_.clear();
  parents_.clear();
  frontier_.clear();
  // A head of -1 means no parent link.
  reached_.emplace(source.value, Reached{0, -1});
  frontier_.push_back(source);
  const uint32_t max_hops = options_.max_hops.value_or(UINT32_MAX);
  uint64_t steps = 0;
  bool found = false;
  for (uint32_t level = 1; level <= max_hops && !frontier_.empty() && !found; ++level) {
    next_frontier_.clear();
    for (NodeId node : frontier_) {
      if (++steps % 1024 == 0 && poll(interrupt_)) return OperatorError::execution("Interrupted");
      steps_filter_.for_each(node, [&](NodeId neighbour, EdgeId edge) {
        auto [it, inserted] = reached_.try_emplace(neighbour.value, Reached{level, -1});
        // A node first reached at an earlier level is not linked again, while one reached at this
        // same level gains another parent link.
        if (!inserted && (it->second.level != level || !all_shortest_)) return;
        parents_.push_back(Parent{node, edge, it->second.head});
        it->second.head = static_cast<int32_t>(parents_.size() - 1);
        if (inserted) next_frontier_.push_back(neighbour);
        // Finding the target lets the current level finish, so every same-length parent is linked,
        // and then stops the search.
        if (neighbour == target) found = true;
      });
      if (found && !all_shortest_) break;
    }
    frontier_.swap(next_frontier_);
  }
  if (!found) return std::nullopt;
  // Every path from the target back to the source over the parent links, depth first; each is
  // written in source-to-target order.
  struct Step {
    NodeId node;
    int32_t link;  // the next parent link of `node` to follow
  };
  // Each Step keeps the next parent link to try, so this depth-first walk from the target
  // enumerates every combination of parents.
  std::vector<Step> stack{{target, reached_.at(target.value).head}};
  std::vector<EdgeId> edges;  // edges[i] leaves stack[i] towards the source
  while (!stack.empty()) {
    Step& top = stack.back();
    // The stack now runs from the target to the source, so edges are read back to front and inner
    // nodes are taken from stack[size-2] down to stack[1], which gives source-to-target order.
    if (top.node == source) {
      std::vector<Value> edge_values, inner;
      for (size_t i = edges.size(); i-- > 0;) edge_values.push_back(Value::integer(static_cast<int64_t>(edges[i].value)));
      for (size_t i = stack.size() - 1; i-- > 1;) inner.push_back(Value::integer(static_cast<int64_t>(stack[i].node.value)));
      pending_.push_back(Found{Value::list(std::move(edge_values)), Value::list(std::move(inner))});
      stack.pop_back();
      if (!edges.empty()) edges.pop_back();
      if (!all_shortest_) break;
      continue;
    }
    // This node has no links left, so the walk backtracks and drops the edge that led to it.
    if (top.link < 0) {
      stack.pop_back();
      if (!edges.empty()) edges.pop_back();
      continue;
    }
    const Parent parent = parents_[static_cast<size_t>(top.link)];
    // Advancing to the sibling link sets up the next alternative for this node.
    top.link = all_shortest_ ? parent.next : -1;
    edges.push_back(parent.edge);
    // The source's link field is never followed, because the source is handled at the top of the
    // loop, and 0 only fills the field.
    stack.push_back(Step{parent.node, parent.node == source ? 0 : reached_.at(parent.node.value).head});
  }
  return std::nullopt;
}

// The paths of one input row are gathered in pending_ and copied out one output row per path,
// continuing across calls; output stops at an input chunk boundary.
OperatorResult ShortestPathOperator::next() {
  if (exhausted_ || chunk_capacity_ == 0) return OperatorResult::end();
  if (poll(interrupt_)) return OperatorError::execution("Interrupted");
  std::optional<DataChunk> output;
  size_t count = 0;
  while (count < chunk_capacity_) {
    if (pending_index_ < pending_.size()) {
      if (!output) output = DataChunk::with_capacity(output_types(*input_, options_), chunk_capacity_);
      const DataChunk& input = *input_;
      const Found& path = pending_[pending_index_++];
      for (size_t c = 0; c < input.columns.size(); ++c) input.columns[c].copy_row_to(pending_row_, output->columns[c]);
      size_t column = input.columns.size();
      if (options_.emit_edges) output->columns[column++].push_value(path.edges);
      if (options_.emit_inner_nodes) output->columns[column++].push_value(path.inner);
      ++count;
      continue;
    }
    if (!input_ || row_ >= input_->row_count()) {
      if (count > 0) break;  // a chunk's rows all come from one input chunk
      OperatorResult pulled = child_->next();
      if (pulled.is_error()) return pulled;
      if (pulled.is_end()) {
        exhausted_ = true;
        break;
      }
      input_ = pulled.take_chunk();
      row_ = 0;
      continue;
    }
    const DataChunk& input = *input_;
    pending_row_ = input.selected_row(row_++);
    pending_.clear();
    pending_index_ = 0;
    std::optional<NodeId> source = node_at(input, source_column_, pending_row_);
    // target_column is dereferenced unchecked, so this operator expects it to be set.
    std::optional<NodeId> target = node_at(input, *options_.target_column, pending_row_);
    // A NULL end has no path.
    if (source && target) {
      // Both adjacency directions are opened only for the bidirectional single-path search.
      steps_filter_.lock(!all_shortest_);
      std::optional<OperatorError> failed = search(*source, *target);
      steps_filter_.unlock();
      if (failed) return *failed;
    }
    // With optional set, a row with no path still comes out once, with NULL edge and node lists.
    if (pending_.empty() && options_.optional) pending_.push_back(Found{Value::null(), Value::null()});
  }
  if (!output || count == 0) return OperatorResult::end();
  output->count = count;
  return std::move(*output);
}

void ShortestPathOperator::reset() {
  child_->reset();
  input_.reset();
  pending_.clear();
  pending_index_ = 0;
  row_ = 0;
  exhausted_ = false;
}

}  // namespace tessarn
