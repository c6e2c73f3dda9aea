/*
 * Answers count questions straight from the store, first turning a label or edge-type name into
 * the store's id; a name with no id counts as zero.
 */
#include "engine/query/statistics.h"

#include "core/store/lpg_store.h"

namespace tessarn {

uint64_t PlanStatistics::nodes() const { return store_->live_node_count(); }

uint64_t PlanStatistics::nodes_with(std::string_view label) const {
  std::optional<uint32_t> id = store_->find_label_id(label);
  return id ? store_->label_index_size(*id) : 0;
}

uint64_t PlanStatistics::edges(std::optional<std::string_view> type) const {
  // Without a type, the store is asked for edges of every type.
  if (!type) return store_->linked_edge_count(std::nullopt);
  std::optional<uint32_t> id = store_->find_edge_type_id(*type);
  return id ? store_->linked_edge_count(*id) : 0;
}

bool PlanStatistics::has_index(std::string_view label, std::string_view key) const {
  return store_->has_index(label, key);
}

}  // namespace tessarn
