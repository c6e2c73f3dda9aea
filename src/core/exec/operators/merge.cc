/*
 * Implements node MERGE. find_match searches candidates in id order; next applies ON MATCH to the
 * first match, searching again if that node was deleted, or calls create when there is none. It
 * then returns a one-column node chunk, all within the single call that sets executed_.
 */
#include "core/exec/operators/merge.h"

#include <algorithm>

namespace tessarn {

MergeOperator::MergeOperator(WriteContext context, std::string variable, std::vector<std::string> labels,
                             PropertyValues match_properties, PropertyValues on_create, PropertyValues on_match)
    : context_(std::move(context)),
      variable_(std::move(variable)),
      labels_(std::move(labels)),
      match_properties_(std::move(match_properties)),
      on_create_(std::move(on_create)),
      on_match_(std::move(on_match)) {}

std::optional<NodeId> MergeOperator::find_match() const {
  const LpgStore& store = *context_.store;
  const ReadView view = context_.view();
  std::vector<NodeId> candidates;
  if (labels_.empty()) {
    // With no labels, every node's version stamp is read and only nodes visible to the view are
    // kept.
    LpgStore::RecordReader reader = store.read_records(LpgStore::RecordReader::kNodes, view);
    reader.for_each_node([&](NodeId id, const VersionStamp& v) {
      if (v.visible_to(view)) candidates.push_back(id);
    });
  } else {
    // nodes_by_label is not given the view, so get_node below decides each candidate's visibility.
    candidates = store.nodes_by_label(labels_[0]);
  }
  // Sorting makes the pick deterministic: the lowest matching id wins, whatever order the store
  // returned.
  std::sort(candidates.begin(), candidates.end());
  for (NodeId id : candidates) {
    std::optional<Node> node = store.get_node(id, view);
    if (!node) continue;
    bool matches = std::all_of(labels_.begin(), labels_.end(), [&](const std::string& l) { return node->has_label(l); });
    matches = matches && std::all_of(match_properties_.begin(), match_properties_.end(), [&](const auto& p) {
                const Value* value = node->get_property(p.first);
                // A missing property fails the match; Value equality decides the rest.
                return value != nullptr && *value == p.second;
              });
    if (matches) return id;
  }
  return std::nullopt;
}

Result<NodeId> MergeOperator::create() const {
  PropertyValues properties = match_properties_;
  for (const auto& [name, value] : on_create_) {
    // An on_create entry replaces a match property of the same name in place; new names are
    // appended after the match properties.
    auto same = std::find_if(properties.begin(), properties.end(), [&](const auto& p) { return p.first == name; });
    if (same != properties.end()) {
      same->second = value;
    } else {
      properties.emplace_back(name, value);
    }
  }
  std::vector<std::string_view> labels(labels_.begin(), labels_.end());
  std::vector<PropertyEntry> entries;
  for (const auto& [name, value] : properties) entries.push_back(PropertyEntry{name, value});
  return context_.writer->create_node(GraphWriter::Labels(labels.data(), labels.size()), entries);
}

OperatorResult MergeOperator::next() {
  if (executed_) return OperatorResult::end();
  executed_ = true;
  // executed_ is already set, so after a read-only refusal later calls return the end.
  if (!context_.writer) return read_only();
  std::optional<NodeId> node;
  // A match deleted by someone else before ON MATCH is applied refuses the write; the search then
  // runs again (each retry follows a deletion, so it ends) rather than writing to a deleted node.
  while ((node = find_match())) {
    bool applied = true;
    for (const auto& [name, value] : on_match_) {
      Status written = context_.writer->set_node_property(*node, name, value);
      if (written.ok()) continue;
      // Only a match that vanished is searched again; any other refusal (a conflict) is the
      // query's error.
      if (written.error().kind() != Error::Kind::NodeNotFound) return refused(written.error());
      applied = false;
      break;
    }
    if (applied) break;
  }
  if (!node) {
    // Reached when nothing matched, or when every match was deleted during ON MATCH and the search
    // came back empty.
    Result<NodeId> created = create();
    if (!created.ok()) return refused(created.error());
    node = *created;
  }
  const LogicalType type = LogicalType::node();
  auto builder = DataChunkBuilder::with_capacity(std::span(&type, 1), 1);
  builder.columns[0].push_node_id(*node);
  builder.count = 1;
  return std::move(builder).finish();
}

}  // namespace tessarn
