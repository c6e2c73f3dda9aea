#pragma once
// The older values of one property column that some reader may still need: per id, the values
// from before each change not every reader sees, newest first. Kept per block of 64 ids, so that
// a change of every value (a SET over a whole label) fills blocks slot by slot in id order instead
// of hashing a million ids one at a time, and a reader finds an id's priors with one look-up of its
// block and a bit test. No lock of its own: the column's owner guards it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "common/value.h"

namespace tessarn {

class PropertyHistory {
 public:
  // What the value of an id was before a change: the change was committed at `epoch`, or made by
  // the open transaction `tx` (epoch kPendingEpoch).
  struct Prior {
    uint64_t epoch;
    uint64_t tx;
    std::optional<Value> value;
  };
  using Priors = absl::InlinedVector<Prior, 1>;

  bool empty() const { return ids_ == 0; }

  // The id's priors, newest first, or nullptr when it has none. Valid until the next change of
  // the history.
  const Priors* find(uint64_t id) const {
    auto it = blocks_.find(id >> 6);
    if (it == blocks_.end() || !(it->second->mask & bit(id))) return nullptr;
    return &it->second->priors[rank(it->second->mask, id)];
  }
  Priors* find(uint64_t id) { return const_cast<Priors*>(std::as_const(*this).find(id)); }

  // The id's priors, created empty when it has none. The caller adds at least one before the
  // history is next read.
  Priors& slot(uint64_t id) {
    Block& block = block_of(id >> 6);
    const size_t at = rank(block.mask, id);
    if (!(block.mask & bit(id))) {
      block.mask |= bit(id);
      block.priors.emplace(block.priors.begin() + static_cast<std::ptrdiff_t>(at));
      ++ids_;
    }
    return block.priors[at];
  }

  // Drops every prior of the id.
  void erase(uint64_t id) {
    auto it = blocks_.find(id >> 6);
    if (it != blocks_.end() && (it->second->mask & bit(id))) drop(it, id);
  }
  // Drops the id from the history when its last prior went.
  void erase_if_empty(uint64_t id) {
    auto it = blocks_.find(id >> 6);
    if (it != blocks_.end() && (it->second->mask & bit(id)) && it->second->priors[rank(it->second->mask, id)].empty())
      drop(it, id);
  }

  // Calls f(id) for every id with priors, in no particular order.
  template <typename F>
  void for_each_id(F&& f) const {
    for (const auto& [number, block] : blocks_) {
      for (uint64_t mask = block->mask; mask; mask &= mask - 1)
        f((number << 6) | static_cast<uint64_t>(__builtin_ctzll(mask)));
    }
  }

  // Removes every prior for which drop(prior) holds.
  template <typename Drop>
  void erase_priors_if(Drop&& drop) {
    for (auto it = blocks_.begin(); it != blocks_.end();) {
      Block& block = *it->second;
      uint64_t kept_mask = 0;
      size_t kept = 0, at = 0;
      for (uint64_t mask = block.mask; mask; mask &= mask - 1, ++at) {
        Priors& priors = block.priors[at];
        priors.erase(std::remove_if(priors.begin(), priors.end(), drop), priors.end());
        if (priors.empty()) continue;
        kept_mask |= mask & ~(mask - 1);
        if (kept != at) block.priors[kept] = std::move(priors);
        ++kept;
      }
      ids_ -= block.priors.size() - kept;
      block.priors.resize(kept);
      block.mask = kept_mask;
      if (block.mask == 0) {
        if (last_ == it->second.get()) last_ = nullptr;
        blocks_.erase(it++);
      } else {
        ++it;
      }
    }
  }

 private:
  // The priors of the ids of one block of 64 that have any, in id order: an id's place is the
  // number of ids below it in the mask, so a block costs what its changed ids need.
  struct Block {
    uint64_t mask = 0;
    std::vector<Priors> priors;
  };
  using Blocks = absl::flat_hash_map<uint64_t, std::unique_ptr<Block>>;

  static uint64_t bit(uint64_t id) { return uint64_t{1} << (id & 63); }
  static size_t rank(uint64_t mask, uint64_t id) {
    return static_cast<size_t>(__builtin_popcountll(mask & (bit(id) - 1)));
  }

  // Writers come in id order: the block of the last write is kept at hand.
  Block& block_of(uint64_t number) {
    if (last_ && last_number_ == number) return *last_;
    std::unique_ptr<Block>& block = blocks_[number];
    if (!block) block = std::make_unique<Block>();
    last_ = block.get();
    last_number_ = number;
    return *block;
  }
  void drop(Blocks::iterator it, uint64_t id) {
    Block& block = *it->second;
    block.priors.erase(block.priors.begin() + static_cast<std::ptrdiff_t>(rank(block.mask, id)));
    block.mask &= ~bit(id);
    --ids_;
    if (block.mask != 0) return;
    if (last_ == &block) last_ = nullptr;
    blocks_.erase(it);
  }

  Blocks blocks_;
  size_t ids_ = 0;  // ids with priors
  Block* last_ = nullptr;
  uint64_t last_number_ = 0;
};

}  // namespace tessarn
