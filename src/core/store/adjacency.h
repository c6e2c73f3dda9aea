#pragma once
// The adjacency index: for each node, the (neighbour, edge) pairs of the edges that leave it (or,
// in the backward index, enter it), in insertion order. Append-only: a deleted edge stays listed
// and is hidden through the node's deleted set. One reader/writer lock per index; the store owns
// one forward and optionally one backward instance.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "common/ids.h"
#include "core/store/segmented_array.h"

namespace tessarn {

struct AdjacencyEntry {
  NodeId neighbour;
  EdgeId edge;
  friend bool operator==(const AdjacencyEntry&, const AdjacencyEntry&) = default;
};

// An entry as a list stores it: both ids in 48 bits, 12 bytes instead of 16 (a quarter of the
// adjacency's memory). Ids come from counters that start at 0 and from restored files, whose ids
// are checked to lie below 2^40, so 48 bits hold every id the store can have.
struct PackedAdjacencyEntry {
  static constexpr uint64_t kIdLimit = uint64_t{1} << 48;

  uint32_t neighbour_low;
  uint32_t edge_low;
  uint16_t neighbour_high;
  uint16_t edge_high;

  static PackedAdjacencyEntry of(NodeId neighbour, EdgeId edge) {
    return {static_cast<uint32_t>(neighbour.value), static_cast<uint32_t>(edge.value),
            static_cast<uint16_t>(neighbour.value >> 32), static_cast<uint16_t>(edge.value >> 32)};
  }
  NodeId neighbour() const { return NodeId(uint64_t{neighbour_high} << 32 | neighbour_low); }
  EdgeId edge() const { return EdgeId(uint64_t{edge_high} << 32 | edge_low); }
  AdjacencyEntry unpacked() const { return AdjacencyEntry{neighbour(), edge()}; }
};
static_assert(sizeof(PackedAdjacencyEntry) == 12);

// The edge-type ids of a list's entries, by entry: one per entry, or one standing for them all.
struct AdjacencyTypes {
  const uint32_t* ids;
  uint32_t stride;  // 1, or 0 when every entry has the type ids[0]
  uint32_t operator[](uint32_t i) const { return ids[i * stride]; }
};

// The entries of one node, in one heap buffer: the 12-byte entries, then the entries' edge-type
// ids (walks that ignore types read only the entries; an expansion filtered by type reads the type
// without a record look-up). While every entry has the same type (the usual case) one id stands
// for all; the first entry of another type turns it into an array parallel to the entries, for
// good. The set of deleted entries, which most lists never have, hangs off the end of the buffer.
// The list itself is 16 bytes, so a node costs little in each direction whatever its degree, and a
// bulk import sizes each buffer exactly, cutting the buffers of lists it starts from one block
// (see adopt).
class AdjacencyList {
 public:
  AdjacencyList() : size_(0), borrowed_(0) {}
  AdjacencyList(const AdjacencyList&) = delete;
  AdjacencyList& operator=(const AdjacencyList&) = delete;
  ~AdjacencyList() {
    delete deleted();
    if (!borrowed_) ::operator delete(buffer_);
  }

  void add(NodeId neighbour, EdgeId edge, uint32_t type_id = 0);
  void mark_deleted(EdgeId edge);
  // Room for at least `capacity` entries without a further reallocation.
  void reserve(uint32_t capacity);

  // A list that never had a buffer takes `buffer` (4-byte aligned, buffer_bytes(capacity) long,
  // owned elsewhere and outliving the list) as its buffer: no allocation header and no rounding per
  // list. Growing, a type of another kind or a deletion move it to a heap buffer of its own.
  static size_t buffer_bytes(uint32_t capacity) { return size_t{capacity} * sizeof(PackedAdjacencyEntry) + 4; }
  bool has_buffer() const { return buffer_ != nullptr; }
  void adopt(void* buffer, uint32_t capacity);
  static constexpr uint32_t max_capacity() { return kMaxCapacity; }

  uint32_t size() const { return size_; }
  const PackedAdjacencyEntry* data() const { return static_cast<const PackedAdjacencyEntry*>(buffer_); }
  // The edge-type id of each entry, parallel to data().
  AdjacencyTypes type_ids() const {
    return AdjacencyTypes{reinterpret_cast<const uint32_t*>(data() + capacity()), mixed() ? 1u : 0u};
  }
  bool has_deleted() const { return (capacity_ & kHasDeleted) != 0 && !deleted()->empty(); }
  bool is_deleted(EdgeId edge) const { return (capacity_ & kHasDeleted) != 0 && deleted()->contains(edge.value); }

  // Calls f(neighbour, edge) for each entry not marked deleted, in insertion order. The deleted
  // set is consulted only when it is non-empty.
  template <typename F>
  void for_each(F&& f) const {
    const PackedAdjacencyEntry* entries = data();
    if (!has_deleted()) {
      for (uint32_t i = 0; i < size_; ++i) f(entries[i].neighbour(), entries[i].edge());
      return;
    }
    const DeletedSet& deleted_set = *deleted();
    for (uint32_t i = 0; i < size_; ++i) {
      const EdgeId edge = entries[i].edge();
      if (!deleted_set.contains(edge.value)) f(entries[i].neighbour(), edge);
    }
  }

  // As for_each, with f(neighbour, edge, type_id).
  template <typename F>
  void for_each_typed(F&& f) const {
    const PackedAdjacencyEntry* entries = data();
    const AdjacencyTypes types = type_ids();
    // Found once: the set's place in the buffer is computed from the list's shape.
    const DeletedSet* deleted_set = has_deleted() ? deleted() : nullptr;
    for (uint32_t i = 0; i < size_; ++i) {
      const EdgeId edge = entries[i].edge();
      if (deleted_set && deleted_set->contains(edge.value)) continue;
      f(entries[i].neighbour(), edge, types[i]);
    }
  }

 private:
  using DeletedSet = absl::flat_hash_set<uint64_t>;
  // The high bits of capacity_: the type ids are an array, one per entry; the buffer ends with a
  // pointer to the deleted set.
  static constexpr uint32_t kMixed = uint32_t{1} << 31;
  static constexpr uint32_t kHasDeleted = uint32_t{1} << 30;
  static constexpr uint32_t kMaxCapacity = kHasDeleted - 1;

  uint32_t capacity() const { return capacity_ & kMaxCapacity; }
  bool mixed() const { return (capacity_ & kMixed) != 0; }
  // Where the deleted set's pointer sits in a buffer of that shape: after the type ids, aligned.
  static size_t deleted_offset(uint32_t capacity, bool mixed) {
    const size_t end = size_t{capacity} * sizeof(PackedAdjacencyEntry) + (mixed ? capacity : 1) * sizeof(uint32_t);
    return (end + alignof(DeletedSet*) - 1) & ~(alignof(DeletedSet*) - 1);
  }
  DeletedSet* deleted() const {
    if ((capacity_ & kHasDeleted) == 0) return nullptr;
    return *reinterpret_cast<DeletedSet* const*>(static_cast<const char*>(buffer_) + deleted_offset(capacity(), mixed()));
  }
  PackedAdjacencyEntry* entries() { return static_cast<PackedAdjacencyEntry*>(buffer_); }
  uint32_t* types() { return reinterpret_cast<uint32_t*>(entries() + capacity()); }
  // A buffer of `capacity` entries (the type ids as an array when `mixed`), the entries, type ids
  // and deleted set (`deleted`, or the list's own) carried over.
  void reallocate(uint32_t capacity, bool mixed, DeletedSet* deleted = nullptr);

  void* buffer_ = nullptr;  // capacity() entries, then the type ids (capacity() of them, or one)
  uint32_t size_ : 31;     // at most kMaxCapacity
  uint32_t borrowed_ : 1;  // buffer_ was adopted: not the list's to free
  uint32_t capacity_ = 0;  // entries, kMixed and kHasDeleted
};

class ChunkedAdjacency {
 public:
  // `type_id` is the edge's type, listed beside the entry.
  void add_edge(NodeId node, NodeId neighbour, EdgeId edge, uint32_t type_id = 0);
  // Edges first, first + 1, ... from nodes[i] to neighbours[i], all of one type, under one lock;
  // each list grows once. `node_bound` is above every id in `nodes`.
  void add_edges(std::span<const NodeId> nodes, std::span<const NodeId> neighbours, EdgeId first, uint32_t type_id,
                 uint64_t node_bound);
  // Snapshot of the node's live entries; empty (and nothing created) for a node without a list.
  std::vector<AdjacencyEntry> edges_from(NodeId node) const;
  // Hides `edge` from the node's listing for good; does nothing for a node without a list.
  void mark_deleted(NodeId node, EdgeId edge);

  // Appends the node's live entries to `out` (one lock, no allocation beyond `out`'s growth).
  void append_edges_from(NodeId node, std::vector<AdjacencyEntry>& out) const;

  // Reads under a lock the caller already holds (see LpgStore::AdjacencyReader).
  const AdjacencyList* find_locked(NodeId node) const { return lists_.find(node.value); }
  std::shared_mutex& mutex() const { return mu_; }

 private:
  mutable std::shared_mutex mu_;
  // Blocks that bulk additions cut new lists' buffers from; declared first, so they outlive the lists.
  std::vector<std::unique_ptr<char[]>> blocks_;
  SegmentedArray<AdjacencyList, 9> lists_;
};

}  // namespace tessarn
