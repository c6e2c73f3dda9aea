#pragma once
// A set of 64-bit ids (the nodes carrying one label, the live nodes). It starts as a hash set,
// which costs what its members need wherever they are; once a bitmap over the ids would be
// smaller, it turns into one for good, kept in chunks of 65,536 ids that are allocated on first
// touch. A bitmap hands out its members in ascending order a 64-bit word at a time, which is what a
// scan wants. No lock of its own: the owner guards it.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/store/segmented_array.h"

namespace tessarn {

class IdSet {
 public:
  size_t size() const { return size_; }
  bool is_bitmap() const { return bits_ != nullptr; }

  bool contains(uint64_t id) const {
    if (bits_) {
      const uint64_t* word = bits_->find(id >> 6);
      return word && (*word & bit(id));
    }
    return sparse_.contains(id);
  }

  // False when `id` was already a member.
  bool insert(uint64_t id) {
    if (bits_) {
      uint64_t& word = bits_->slot(id >> 6);
      if (word & bit(id)) return false;
      word |= bit(id);
      ++size_;
      return true;
    }
    if (!sparse_.insert(id).second) return false;
    ++size_;
    // Checked again only once the set has doubled since the last check, so the density scan costs
    // O(1) per insertion even when members come and go around one size.
    if (size_ >= next_check_) {
      next_check_ = size_ * 2;
      to_bitmap_if_smaller();
    }
    return true;
  }

  // False when `id` was not a member.
  bool erase(uint64_t id) {
    if (bits_) {
      uint64_t* word = bits_->find(id >> 6);
      if (!word || !(*word & bit(id))) return false;
      *word &= ~bit(id);
      --size_;
      return true;
    }
    if (!sparse_.erase(id)) return false;
    --size_;
    return true;
  }

  // Calls f(id) for every member: ascending for a bitmap, in hash order otherwise.
  template <typename F>
  void for_each(F&& f) const {
    if (!bits_) {
      for (uint64_t id : sparse_) f(id);
      return;
    }
    for_each_word([&](uint64_t base, uint64_t word) {
      for (; word; word &= word - 1) f(base + static_cast<uint64_t>(std::countr_zero(word)));
    });
  }

  // Calls f(base, word) for each run of 64 ids that holds a member (bit i of `word` stands for id
  // base + i), ascending by base.
  template <typename F>
  void for_each_word(F&& f) const {
    if (bits_) {
      std::vector<std::pair<uint64_t, uint64_t>> far;  // words kept beyond the dense chunks
      bits_->for_each([&](uint64_t index, uint64_t word) {
        if (!word) return;
        if (index < Bits::kDenseLimit) f(index << 6, word);
        else far.emplace_back(index << 6, word);
      });
      std::sort(far.begin(), far.end());
      for (auto [base, word] : far) f(base, word);
      return;
    }
    std::vector<uint64_t> ids(sparse_.begin(), sparse_.end());
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size();) {
      uint64_t base = ids[i] & ~uint64_t{63};
      uint64_t word = 0;
      for (; i < ids.size() && (ids[i] & ~uint64_t{63}) == base; ++i) word |= bit(ids[i]);
      f(base, word);
    }
  }

  // The members among ids base .. base + 63 (base a multiple of 64), as a word.
  uint64_t word_at(uint64_t base) const {
    if (bits_) {
      const uint64_t* word = bits_->find(base >> 6);
      return word ? *word : 0;
    }
    uint64_t word = 0;
    if (sparse_.empty()) return 0;
    for (unsigned i = 0; i < 64; ++i) word |= sparse_.contains(base + i) ? uint64_t{1} << i : 0;
    return word;
  }

 private:
  static constexpr unsigned kChunkBits = 10;  // 1,024 words: 65,536 ids per chunk
  using Bits = SegmentedArray<uint64_t, kChunkBits>;
  static constexpr size_t kDensityCheckFrom = 1024;
  // What a hash-set member costs on average (slot, control byte, load factor and growth slack).
  static constexpr size_t kSparseBytesPerId = 16;

  static uint64_t bit(uint64_t id) { return uint64_t{1} << (id & 63); }

  void to_bitmap_if_smaller() {
    constexpr uint64_t kIdsPerChunk = uint64_t{64} << kChunkBits;
    absl::flat_hash_set<uint64_t> chunks;
    uint64_t directory = 0;
    for (uint64_t id : sparse_) {
      chunks.insert(id / kIdsPerChunk);
      if ((id >> 6) < Bits::kDenseLimit) directory = std::max(directory, id / kIdsPerChunk + 1);
    }
    size_t bitmap_bytes = chunks.size() * (kIdsPerChunk / 8) + directory * sizeof(void*);
    if (bitmap_bytes > sparse_.size() * kSparseBytesPerId) return;
    auto bits = std::make_unique<Bits>();
    for (uint64_t id : sparse_) bits->slot(id >> 6) |= bit(id);
    bits_ = std::move(bits);
    sparse_ = {};
  }

  size_t size_ = 0;
  size_t next_check_ = kDensityCheckFrom;
  absl::flat_hash_set<uint64_t> sparse_;  // used until bits_ exists
  std::unique_ptr<Bits> bits_;
};

}  // namespace tessarn
