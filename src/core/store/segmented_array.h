#pragma once
// An array indexed by dense 64-bit ids (node ids, edge ids, block numbers), kept in fixed-size
// chunks that are allocated on first touch and never move afterwards: a slot's address stays valid
// while the array grows. Ids are handed out densely from 0, so a chunked array beats a hash map in
// both memory and lookup time. Ids at or above kDenseLimit (say a replayed or user-given id far
// beyond the others) live in a hash map instead, so one stray id cannot make the directory huge.
// No lock of its own: the owner guards it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace tessarn {

template <typename T, unsigned kChunkBits>
class SegmentedArray {
 public:
  static constexpr uint64_t kChunkSize = uint64_t{1} << kChunkBits;
  static constexpr uint64_t kDenseLimit = uint64_t{1} << (kChunkBits + 20);

  // The slot of `id`, or nullptr when no slot was ever allocated for it. A slot of an allocated
  // chunk that was never written holds a default-constructed T.
  const T* find(uint64_t id) const {
    uint64_t c = id >> kChunkBits;
    if (c < chunks_.size()) {
      const Chunk* chunk = chunks_[c].get();
      return chunk ? &chunk->items[id & (kChunkSize - 1)] : nullptr;
    }
    if (id < kDenseLimit || overflow_.empty()) return nullptr;
    auto it = overflow_.find(id);
    return it == overflow_.end() ? nullptr : it->second.get();
  }
  T* find(uint64_t id) { return const_cast<T*>(static_cast<const SegmentedArray*>(this)->find(id)); }

  // The slot of `id`, allocating its chunk (or overflow entry) when needed.
  T& slot(uint64_t id) {
    if (id >= kDenseLimit) {
      auto& p = overflow_[id];
      if (!p) p = std::make_unique<T>();
      return *p;
    }
    uint64_t c = id >> kChunkBits;
    if (c >= chunks_.size()) chunks_.resize(c + 1);
    if (!chunks_[c]) chunks_[c] = std::make_unique<Chunk>();
    if (id >= dense_end_) dense_end_ = id + 1;
    return chunks_[c]->items[id & (kChunkSize - 1)];
  }

  // Calls f(id, slot) for every slot that slot() ever handed out and for the never-written slots
  // below the largest such id: the dense ids ascending, then the overflow ids in hash-map order.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t c = 0; c < chunks_.size(); ++c) {
      const Chunk* chunk = chunks_[c].get();
      if (!chunk) continue;
      uint64_t end = std::min(kChunkSize, dense_end_ - (c << kChunkBits));
      for (uint64_t i = 0; i < end; ++i) f((c << kChunkBits) | i, chunk->items[i]);
    }
    for (const auto& [id, p] : overflow_) f(id, *p);
  }
  template <typename F>
  void for_each_mut(F&& f) {
    static_cast<const SegmentedArray*>(this)->for_each(
        [&](uint64_t id, const T& slot) { f(id, const_cast<T&>(slot)); });
  }

 private:
  struct Chunk {
    T items[kChunkSize]{};
  };
  std::vector<std::unique_ptr<Chunk>> chunks_;
  uint64_t dense_end_ = 0;  // one past the largest dense id handed out by slot()
  absl::flat_hash_map<uint64_t, std::unique_ptr<T>> overflow_;
};

}  // namespace tessarn
