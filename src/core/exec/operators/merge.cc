#include "core/exec/operators/merge.h"

#include <algorithm>

namespace tessarn {

MergeOperator::MergeOperator(std::shared_ptr<LpgStore> store, std::string variable, std::vector<std::string> labels,
                             PropertyValues match_properties, PropertyValues on_create, PropertyValues on_match)
    : store_(std::move(store)),
      variable_(std::move(variable)),
      labels_(std::move(labels)),
      match_properties_(std::move(match_properties)),
      on_create_(std::move(on_create)),
      on_match_(std::move(on_match)) {}

std::optional<NodeId> MergeOperator::find_match() const {
  std::vector<NodeId> candidates = labels_.empty() ? store_->node_ids() : store_->nodes_by_label(labels_[0]);
  std::sort(candidates.begin(), candidates.end());
  const EpochId epoch = store_->current_epoch();
  for (NodeId id : candidates) {
    std::optional<Node> node = store_->get_node_at_epoch(id, epoch);
    if (!node) continue;
    bool matches = std::all_of(labels_.begin(), labels_.end(), [&](const std::string& l) { return node->has_label(l); });
    matches = matches && std::all_of(match_properties_.begin(), match_properties_.end(), [&](const auto& p) {
                const Value* value = node->get_property(p.first);
                return value != nullptr && *value == p.second;
              });
    if (matches) return id;
  }
  return std::nullopt;
}

NodeId MergeOperator::create() const {
  PropertyValues properties = match_properties_;
  for (const auto& [name, value] : on_create_) {
    auto same = std::find_if(properties.begin(), properties.end(), [&](const auto& p) { return p.first == name; });
    if (same != properties.end()) {
      same->second = value;
    } else {
      properties.emplace_back(name, value);
    }
  }
  NodeId id = store_->create_node_versioned(labels_, store_->current_epoch(), kNoTransaction);
  for (const auto& [name, value] : properties) store_->set_node_property(id, name, value);
  return id;
}

OperatorResult MergeOperator::next() {
  if (executed_) return OperatorResult::end();
  executed_ = true;
  std::optional<NodeId> node = find_match();
  if (node) {
    for (const auto& [name, value] : on_match_) store_->set_node_property(*node, name, value);
  } else {
    node = create();
  }
  const LogicalType type = LogicalType::node();
  auto builder = DataChunkBuilder::with_capacity(std::span(&type, 1), 1);
  builder.columns[0].push_node_id(*node);
  builder.count = 1;
  return std::move(builder).finish();
}

}  // namespace tessarn
