#include "core/store/adjacency.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/store/node_grouping.h"

namespace tessarn {

void AdjacencyList::add(NodeId neighbour, EdgeId edge, uint32_t type_id) {
  if (size_ == capacity_) reserve(capacity_ < 2 ? 2 : capacity_ + capacity_ / 2);
  entries()[size_] = AdjacencyEntry{neighbour, edge};
  types()[size_] = type_id;
  ++size_;
}

void AdjacencyList::reserve(uint32_t capacity) {
  if (capacity <= capacity_) return;
  static_assert(sizeof(AdjacencyEntry) % alignof(uint32_t) == 0);
  void* buffer = ::operator new(size_t{capacity} * (sizeof(AdjacencyEntry) + sizeof(uint32_t)));
  auto* entries = static_cast<AdjacencyEntry*>(buffer);
  std::uninitialized_copy_n(data(), size_, entries);
  std::copy_n(type_ids(), size_, reinterpret_cast<uint32_t*>(entries + capacity));
  ::operator delete(buffer_);
  buffer_ = buffer;
  capacity_ = capacity;
}

void AdjacencyList::mark_deleted(EdgeId edge) {
  if (!deleted_) deleted_ = std::make_unique<absl::flat_hash_set<uint64_t>>();
  deleted_->insert(edge.value);
}

void ChunkedAdjacency::add_edge(NodeId node, NodeId neighbour, EdgeId edge, uint32_t type_id) {
  std::unique_lock lock(mu_);
  lists_.slot(node.value).add(neighbour, edge, type_id);
}

void ChunkedAdjacency::add_edges(std::span<const NodeId> nodes, std::span<const NodeId> neighbours, EdgeId first,
                                 uint32_t type_id, uint64_t node_bound) {
  // Grouped by node first, so that each list is grown once and filled in one go instead of being
  // visited once per edge in random order.
  const auto [start, order] = group_by_node(nodes, node_bound);
  std::unique_lock lock(mu_);
  for (uint64_t n = 0; n < node_bound; ++n) {
    const uint64_t begin = start[n], end = start[n + 1];
    if (begin == end) continue;
    AdjacencyList& list = lists_.slot(n);
    list.reserve(static_cast<uint32_t>(list.size() + (end - begin)));
    for (uint64_t k = begin; k < end; ++k) list.add(neighbours[order[k]], EdgeId(first.value + order[k]), type_id);
  }
}

std::vector<AdjacencyEntry> ChunkedAdjacency::edges_from(NodeId node) const {
  std::vector<AdjacencyEntry> out;
  append_edges_from(node, out);
  return out;
}

void ChunkedAdjacency::append_edges_from(NodeId node, std::vector<AdjacencyEntry>& out) const {
  std::shared_lock lock(mu_);
  const AdjacencyList* list = lists_.find(node.value);
  if (!list || list->size() == 0) return;
  out.reserve(out.size() + list->size());
  list->for_each([&](NodeId n, EdgeId e) { out.push_back(AdjacencyEntry{n, e}); });
}

void ChunkedAdjacency::mark_deleted(NodeId node, EdgeId edge) {
  std::unique_lock lock(mu_);
  // A slot in an allocated chunk may be untouched; an empty list counts as no list.
  AdjacencyList* list = lists_.find(node.value);
  if (!list || list->size() == 0) return;
  list->mark_deleted(edge);
}

}  // namespace tessarn
