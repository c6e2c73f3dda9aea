// Batched reads for query operators: the record reader and the existence walk over adjacency.

#include <mutex>

#include "core/store/lpg_store.h"

namespace tessarn {

namespace {

std::shared_lock<std::shared_mutex> lock_if(bool wanted, std::shared_mutex& mu) {
  return wanted ? std::shared_lock(mu) : std::shared_lock<std::shared_mutex>();
}

}  // namespace

// Members are initialised in declaration order, which is the store's lock order.
LpgStore::RecordReader::RecordReader(const LpgStore* store, uint8_t what, const ReadView& view)
    : store_(store),
      view_(view),
      nodes_(lock_if(what & kNodes, store->nodes_mu_)),
      edges_(lock_if(what & kEdges, store->edges_mu_)),
      label_names_(lock_if(what & kLabelNames, store->labels_.names_mutex())),
      type_names_(lock_if(what & kEdgeTypeNames, store->edge_types_.names_mutex())),
      label_index_(lock_if(what & kLabelIndex, store->label_index_mu_)),
      node_labels_(lock_if(what & kNodeLabels, store->node_labels_mu_)),
      node_props_(lock_if(what & kNodeProperties, store->node_props_.mutex())),
      edge_props_(lock_if(what & kEdgeProperties, store->edge_props_.mutex())) {}

bool LpgStore::has_matching_edge(NodeId node, Direction direction, std::optional<std::string_view> type,
                                 std::span<const std::string> end_labels, const ReadView& view) const {
  std::optional<uint32_t> type_id;
  if (type) {
    type_id = edge_types_.find(*type);
    if (!type_id) return false;  // no edge ever had this type
  }
  // Unless every adjacency entry is an edge `view` sees, every entry's version is checked.
  uint8_t what = RecordReader::kEdges |
                 (end_labels.empty() ? 0 : RecordReader::kLabelNames | RecordReader::kNodeLabels);

  auto carries_all = [&](const RecordReader& reader, NodeId n) {
    const LabelSet* set = reader.label_set(n);
    for (const std::string& wanted : end_labels) {
      bool found = false;
      if (set) {
        for (uint32_t lid : *set) {
          if (reader.label_name(lid) == std::string_view(wanted)) {
            found = true;
            break;
          }
        }
      }
      if (!found) return false;
    }
    return true;
  };

  // Candidates are gathered under the adjacency lock a block at a time and checked against the
  // records afterwards: adjacency is never locked together with another store structure.
  constexpr uint32_t kBlock = 64;
  AdjacencyEntry block[kBlock];
  auto walk = [&](const ChunkedAdjacency* index) {
    if (!index) return false;
    uint32_t position = 0;
    while (true) {
      uint32_t found = 0;
      bool more = false;
      bool check_versions = true;
      {
        std::shared_lock lock(index->mutex());
        check_versions = !adjacency_settled_for(view);  // asked under the lock, as it requires
        const bool check_records = type_id.has_value() || !end_labels.empty() || check_versions;
        const AdjacencyList* list = index->find_locked(node);
        if (!list) return false;
        const PackedAdjacencyEntry* entries = list->data();
        const AdjacencyTypes types = list->type_ids();
        uint32_t size = list->size();
        for (; position < size && found < kBlock; ++position) {
          if (type_id && types[position] != *type_id) continue;
          if (list->is_deleted(entries[position].edge())) continue;
          if (!check_records) return true;
          block[found++] = entries[position].unpacked();
        }
        more = position < size;
      }
      if (found > 0) {
        RecordReader reader(this, what, view);
        for (uint32_t i = 0; i < found; ++i) {
          if ((type_id || check_versions) && !reader.edge_visible(block[i].edge)) continue;
          if (!end_labels.empty() && !carries_all(reader, block[i].neighbour)) continue;
          return true;
        }
      }
      if (!more) return false;
    }
  };
  if (direction != Direction::Incoming && walk(&forward_)) return true;
  if (direction != Direction::Outgoing && walk(backward_.get())) return true;
  return false;
}

}  // namespace tessarn
