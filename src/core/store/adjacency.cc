/*
 * Grows per-node adjacency lists, fills them in bulk and marks edges deleted, and wraps them in a
 * locked index. Every change to a list's buffer layout goes through reallocate, which copies the
 * entries, the type ids and the deleted-set pointer into a newly laid-out buffer. ChunkedAdjacency
 * writes under the exclusive lock and reads under the shared one. add_edges groups its edges by
 * node and gives each new list an exactly sized buffer cut from one shared block before appending.
 */
#include "core/store/adjacency.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/store/node_grouping.h"

namespace tessarn {

void AdjacencyList::add(NodeId neighbour, EdgeId edge, uint32_t type_id) {
  if (size_ == capacity()) {
    if (size_ == kMaxCapacity) throw std::length_error("An adjacency list holds at most 2^30 - 1 edges");
    // Capacity grows by half, with a minimum of 2: capacities go 0→2, 2→3, 3→4, 4→6.
    reserve(static_cast<uint32_t>(std::min<uint64_t>(size_ < 2 ? 2 : size_ + size_ / 2, kMaxCapacity)));
  }
  // The first entry of another type switches the list to per-entry type ids at the same capacity.
  // reallocate fills every existing slot with the single old id, because that id is read with
  // stride 0.
  if (!mixed() && size_ > 0 && types()[0] != type_id) reallocate(capacity(), true);
  entries()[size_] = PackedAdjacencyEntry::of(neighbour, edge);
  // In the single-type form this rewrites slot 0 with the same id, or sets it for the first entry.
  types()[mixed() ? size_ : 0] = type_id;
  ++size_;
}

// The flags in capacity_ are cleared and size_ is left untouched, so adopt expects a list that has
// never had a buffer. Slot 0 is set because the block's bytes are uninitialised.
void AdjacencyList::adopt(void* buffer, uint32_t capacity) {
  buffer_ = buffer;
  borrowed_ = 1;
  capacity_ = capacity;
  types()[0] = 0;
}

void AdjacencyList::reserve(uint32_t entries) {
  if (entries > capacity()) reallocate(std::min(entries, kMaxCapacity), mixed());
}

void AdjacencyList::reallocate(uint32_t capacity, bool mixed, DeletedSet* deleted_set) {
  static_assert(sizeof(PackedAdjacencyEntry) % alignof(uint32_t) == 0);
  if (deleted_set == nullptr) deleted_set = deleted();
  const size_t type_count = mixed ? capacity : 1;
  // With a deleted set, the size is padded to pointer alignment and a pointer slot is added. For
  // example, capacity 3 with one type gives 36+4=40, already aligned, so 48 bytes; without the set
  // it is 40, as buffer_bytes(3).
  const size_t bytes = deleted_set ? deleted_offset(capacity, mixed) + sizeof(DeletedSet*)
                                   : size_t{capacity} * sizeof(PackedAdjacencyEntry) + type_count * sizeof(uint32_t);
  void* buffer = ::operator new(bytes);
  auto* entries = static_cast<PackedAdjacencyEntry*>(buffer);
  auto* types = reinterpret_cast<uint32_t*>(entries + capacity);
  std::uninitialized_copy_n(data(), size_, entries);
  const AdjacencyTypes old = type_ids();
  if (mixed) {
    for (uint32_t i = 0; i < size_; ++i) types[i] = old[i];
  } else {
    types[0] = size_ > 0 ? old[0] : 0;
  }
  if (deleted_set)
    *reinterpret_cast<DeletedSet**>(static_cast<char*>(buffer) + deleted_offset(capacity, mixed)) = deleted_set;
  // Only an owned buffer is freed; an adopted one stays with its block. The deleted set is kept,
  // because its pointer now lives in the new buffer.
  if (!borrowed_) ::operator delete(buffer_);
  borrowed_ = 0;
  buffer_ = buffer;
  capacity_ = capacity | (mixed ? kMixed : 0) | (deleted_set ? kHasDeleted : 0);
}

void AdjacencyList::mark_deleted(EdgeId edge) {
  if (DeletedSet* set = deleted()) {
    set->insert(edge.value);
    return;
  }
  // The set is released only after reallocate succeeds, so a failed allocation still frees it.
  auto set = std::make_unique<DeletedSet>();
  set->insert(edge.value);
  reallocate(capacity(), mixed(), set.get());
  set.release();  // owned by the list now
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
  // A node counts as fresh when its list has no buffer yet and its edges fit in one list.
  auto fresh = [&](uint64_t n, uint64_t count) {
    const AdjacencyList* list = lists_.find(n);
    return count <= AdjacencyList::max_capacity() && (!list || !list->has_buffer());
  };
  // The lists this addition starts get their buffers from one block.
  size_t block_bytes = 0;
  for (uint64_t n = 0; n < node_bound; ++n) {
    const uint64_t count = start[n + 1] - start[n];
    if (count > 0 && fresh(n, count)) block_bytes += AdjacencyList::buffer_bytes(static_cast<uint32_t>(count));
  }
  char* next = nullptr;
  if (block_bytes > 0) {
    // The block is left uninitialised: adopt sets the type slot and add writes every entry that is
    // later read.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_bytes));
    next = blocks_.back().get();
  }
  for (uint64_t n = 0; n < node_bound; ++n) {
    const uint64_t begin = start[n], end = start[n + 1];
    if (begin == end) continue;
    // Clamped because buffer_bytes takes a 32-bit capacity. A node with more edges than a list can
    // hold is not fresh, so its list grows through reserve and add, and add throws at the limit.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(end - begin, AdjacencyList::max_capacity()));
    if (fresh(n, end - begin)) {
      lists_.slot(n).adopt(next, count);
      next += AdjacencyList::buffer_bytes(count);
    }
    AdjacencyList& list = lists_.slot(n);
    // For a list just adopted at exact size this reserve does nothing, since size 0 plus the count
    // equals its capacity.
    list.reserve(static_cast<uint32_t>(list.size() + (end - begin)));
    // Edge i of the input keeps the id first+i, whatever order grouping gives it.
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
  // The reserve uses size(), which still counts deleted entries, so it is an upper bound.
  out.reserve(out.size() + list->size());
  list->for_each([&](NodeId n, EdgeId e) { out.push_back(AdjacencyEntry{n, e}); });
}

void ChunkedAdjacency::mark_deleted(NodeId node, EdgeId edge) {
  // Exclusive lock, since marking the first deletion reallocates the list's buffer.
  std::unique_lock lock(mu_);
  // A slot in an allocated chunk may be untouched; an empty list counts as no list.
  AdjacencyList* list = lists_.find(node.value);
  if (!list || list->size() == 0) return;
  list->mark_deleted(edge);
}

}  // namespace tessarn
