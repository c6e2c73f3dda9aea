#pragma once
// id -> Value for one property key. A column starts as a hash map, which costs what its values
// need whatever their ids; once the map holds enough ids close together that blocks of 64 slots
// would be smaller, it turns into those blocks for good (dense columns such as an edge weight set
// on every edge: a lookup is then two array reads). A stored Null differs from no value.
// No lock of its own: the PropertyStorage that owns it guards it.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "common/property_key.h"
#include "common/value.h"
#include "core/store/segmented_array.h"

namespace tessarn {

template <typename IdT>
class PropertyColumn {
  struct Block;

 public:
  explicit PropertyColumn(PropertyKey key) : key_(std::move(key)) {}

  const PropertyKey& key() const { return key_; }
  bool is_dense() const { return dense_ != nullptr; }

  const Value* get(IdT id) const {
    if (dense_) {
      const Block* block = dense_->find(id.value >> 6);
      return block && (block->present & bit(id)) ? &block->values[id.value & 63] : nullptr;
    }
    auto it = sparse_.find(id.value);
    return it == sparse_.end() ? nullptr : &it->second;
  }

  // The 64 value slots of ids number*64 .. number*64 + 63 of a dense column, with the mask of the
  // slots that hold a value in `present`; nullptr when the column is not dense or has no such block.
  const Value* block_values(uint64_t number, uint64_t& present) const {
    const Block* block = dense_ ? dense_->find(number) : nullptr;
    present = block ? block->present : 0;
    return block ? block->values : nullptr;
  }

  // Reads many ids in a row: remembers the last block, so ids that come in runs (a scan's output)
  // skip the block directory. Valid while the column is unchanged.
  class Cursor {
   public:
    explicit Cursor(const PropertyColumn& column) : column_(column) {}
    const Value* get(IdT id) {
      if (!column_.dense_) return column_.get(id);
      uint64_t number = id.value >> 6;
      if (number != number_) {
        number_ = number;
        block_ = column_.dense_->find(number);
      }
      return block_ && (block_->present & bit(id)) ? &block_->values[id.value & 63] : nullptr;
    }

   private:
    const PropertyColumn& column_;
    uint64_t number_ = ~uint64_t{0};
    const Block* block_ = nullptr;
  };

  // Stores or replaces the value; true when the id had no value before.
  bool set(IdT id, Value value) {
    if (dense_) {
      Block& block = dense_->slot(id.value >> 6);
      bool added = !(block.present & bit(id));
      block.present |= bit(id);
      block.values[id.value & 63] = std::move(value);
      return added;
    }
    auto [it, added] = sparse_.try_emplace(id.value, std::move(value));
    if (!added) {
      it->second = std::move(value);
    } else if (sparse_.size() >= next_check_) {
      // Checked again only once the map has doubled since the last check, so the scan costs O(1)
      // per insertion even when values come and go around one size.
      next_check_ = sparse_.size() * 2;
      densify_if_smaller();
    }
    return added;
  }

  std::optional<Value> remove(IdT id) {
    if (dense_) {
      Block* block = dense_->find(id.value >> 6);
      if (!block || !(block->present & bit(id))) return std::nullopt;
      block->present &= ~bit(id);
      return std::exchange(block->values[id.value & 63], Value());
    }
    auto it = sparse_.find(id.value);
    if (it == sparse_.end()) return std::nullopt;
    Value old = std::move(it->second);
    sparse_.erase(it);
    return old;
  }

 private:
  struct Block {
    uint64_t present = 0;
    Value values[64];
  };
  static constexpr unsigned kChunkBits = 3;  // eight blocks (512 ids, ~8 KB) per allocation: long runs to read
  using Blocks = SegmentedArray<Block, kChunkBits>;
  static constexpr size_t kDensityCheckFrom = 64;
  // What a hash-map entry costs on average (slot, control byte, load factor and growth slack).
  static constexpr size_t kSparseBytesPerValue = 40;

  static uint64_t bit(IdT id) { return uint64_t{1} << (id.value & 63); }

  void densify_if_smaller() {
    constexpr uint64_t kIdsPerChunk = uint64_t{64} << kChunkBits;
    absl::flat_hash_set<uint64_t> chunks;
    uint64_t directory = 0;  // entries of the chunk directory up to the largest dense id
    for (const auto& [id, value] : sparse_) {
      chunks.insert(id / kIdsPerChunk);
      if (id / 64 < Blocks::kDenseLimit) directory = std::max(directory, id / kIdsPerChunk + 1);
    }
    size_t dense_bytes = chunks.size() * kIdsPerChunk / 64 * sizeof(Block) + directory * sizeof(void*);
    if (dense_bytes > sparse_.size() * kSparseBytesPerValue) return;
    auto blocks = std::make_unique<Blocks>();
    for (auto& [id, value] : sparse_) {
      Block& block = blocks->slot(id >> 6);
      block.present |= uint64_t{1} << (id & 63);
      block.values[id & 63] = std::move(value);
    }
    dense_ = std::move(blocks);
    sparse_ = {};
  }

  PropertyKey key_;
  absl::flat_hash_map<uint64_t, Value> sparse_;  // used until dense_ exists
  size_t next_check_ = kDensityCheckFrom;
  std::unique_ptr<Blocks> dense_;
};

}  // namespace tessarn
