#pragma once
// The older values of one property column that some reader may still need: per id, the values
// from before each change not every reader sees, newest first. Kept per block of 64 ids, so that
// a change of every value (a SET over a whole label) fills blocks slot by slot in id order instead
// of hashing a million ids one at a time, and a reader finds an id's priors with one look-up of its
// block and a bit test. No lock of its own: the column's owner guards it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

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

  // The id's priors, newest first, or nullptr when it has none.
  const Priors* find(uint64_t id) const {
    auto it = blocks_.find(id >> 6);
    if (it == blocks_.end() || !(it->second->mask & bit(id))) return nullptr;
    return &it->second->priors[id & 63];
  }
  Priors* find(uint64_t id) { return const_cast<Priors*>(std::as_const(*this).find(id)); }

  // The id's priors, created empty when it has none. The caller adds at least one before the
  // history is next read.
  Priors& slot(uint64_t id) {
    Block& block = block_of(id >> 6);
    if (!(block.mask & bit(id))) {
      block.mask |= bit(id);
      ++ids_;
    }
    return block.priors[id & 63];
  }

  // Drops every prior of the id.
  void erase(uint64_t id) {
    auto it = blocks_.find(id >> 6);
    if (it == blocks_.end() || !(it->second->mask & bit(id))) return;
    it->second->priors[id & 63].clear();
    drop_bit(it, id);
  }
  // Drops the id from the history when its last prior went.
  void erase_if_empty(uint64_t id) {
    auto it = blocks_.find(id >> 6);
    if (it != blocks_.end() && (it->second->mask & bit(id)) && it->second->priors[id & 63].empty()) drop_bit(it, id);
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
      for (uint64_t mask = block.mask; mask; mask &= mask - 1) {
        const unsigned slot = static_cast<unsigned>(__builtin_ctzll(mask));
        Priors& priors = block.priors[slot];
        priors.erase(std::remove_if(priors.begin(), priors.end(), drop), priors.end());
        if (priors.empty()) {
          block.mask &= ~(uint64_t{1} << slot);
          --ids_;
        }
      }
      if (block.mask == 0) {
        if (last_ == it->second.get()) last_ = nullptr;
        blocks_.erase(it++);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Block {
    uint64_t mask = 0;  // slots with priors
    Priors priors[64];
  };
  using Blocks = absl::flat_hash_map<uint64_t, std::unique_ptr<Block>>;

  static uint64_t bit(uint64_t id) { return uint64_t{1} << (id & 63); }

  // Writers come in id order: the block of the last write is kept at hand.
  Block& block_of(uint64_t number) {
    if (last_ && last_number_ == number) return *last_;
    std::unique_ptr<Block>& block = blocks_[number];
    if (!block) block = std::make_unique<Block>();
    last_ = block.get();
    last_number_ = number;
    return *block;
  }
  void drop_bit(Blocks::iterator it, uint64_t id) {
    it->second->mask &= ~bit(id);
    --ids_;
    if (it->second->mask != 0) return;
    if (last_ == it->second.get()) last_ = nullptr;
    blocks_.erase(it);
  }

  Blocks blocks_;
  size_t ids_ = 0;  // ids with priors
  Block* last_ = nullptr;
  uint64_t last_number_ = 0;
};

}  // namespace tessarn
