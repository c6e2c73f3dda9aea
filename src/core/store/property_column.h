#pragma once
// id -> Value for one property key. A column starts as a hash map, which costs what its values
// need whatever their ids; once the map holds enough ids close together that blocks of 64 slots
// would be smaller, it turns into those blocks for good (dense columns such as an edge weight set
// on every edge: a lookup is then two array reads). A stored Null differs from no value.
// While every value of a dense column has one kind whose payload is a single word (integers,
// floats, booleans, timestamps), the blocks hold bare 64-bit words and the column the kind: half
// the memory of boxed values, and a scan reads them as a plain array. The first value of another
// kind turns the column boxed for good. Equal strings share one stored copy while the column keeps
// finding repeats (a city, a status), so such a column costs a slot per value, not an allocation.
// No lock of its own: the PropertyStorage that owns it guards it.
//
// The column holds the newest value of each id, uncommitted ones included. Where a reader may still
// need an older value (a change committed after its snapshot, or not committed yet), the value from
// before the change is kept in the column's history; get_visible() applies it. With no history, a
// read is what it always was.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "common/property_key.h"
#include "common/read_view.h"
#include "common/value.h"
#include "core/store/property_history.h"
#include "core/store/property_index.h"
#include "core/store/segmented_array.h"

namespace tessarn {

template <typename IdT>
class PropertyColumn {
  struct Block;

 public:
  explicit PropertyColumn(PropertyKey key) : key_(std::move(key)) {}

  const PropertyKey& key() const { return key_; }
  bool is_dense() const { return boxed_ != nullptr || words_ != nullptr; }
  // The kind of every value when the column keeps bare words (see word_block), else Null.
  ValueKind word_kind() const { return words_ ? word_kind_ : ValueKind::Null; }

  // The newest value of the id, or nullptr. A value kept as a bare word is rebuilt in `scratch`,
  // and the pointer then points there.
  const Value* get(IdT id, Value& scratch) const {
    if (words_) {
      const WordBlock* block = words_->find(id.value >> 6);
      if (!block || !(block->present & bit(id))) return nullptr;
      scratch = Value::from_word(word_kind_, block->words[id.value & 63]);
      return &scratch;
    }
    if (boxed_) {
      const Block* block = boxed_->find(id.value >> 6);
      return block && (block->present & bit(id)) ? &block->values[id.value & 63] : nullptr;
    }
    auto it = sparse_.find(id.value);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  bool contains(IdT id) const {
    Value scratch;
    return get(id, scratch) != nullptr;
  }

  // The value a reader at `view` sees: the newest value with every change it does not see undone.
  const Value* get_visible(IdT id, const ReadView& view, Value& scratch) const {
    const Value* value = get(id, scratch);
    if (history_.empty()) return value;
    const Priors* priors = history_.find(id.value);
    if (!priors) return value;
    for (const Prior& prior : *priors) {
      if (view.sees(prior.epoch, prior.tx)) break;
      value = prior.value ? &*prior.value : nullptr;
    }
    return value;
  }
  bool has_history() const { return !history_.empty(); }

  using Prior = PropertyHistory::Prior;
  using Priors = PropertyHistory::Priors;
  // The open transaction with an uncommitted change of the id, or 0.
  uint64_t pending_writer(IdT id) const {
    if (history_.empty()) return 0;
    const Priors* priors = history_.find(id.value);
    if (!priors || priors->empty()) return 0;
    const Prior& newest = priors->front();
    return newest.epoch == kPendingEpoch ? newest.tx : 0;
  }
  // Records the value from before a change that is about to be made, unless another open
  // transaction has an uncommitted change of the id (one look-up of the history for both): returns
  // that transaction (0: recorded) and whether the id had a value.
  std::pair<uint64_t, bool> remember_unless_pending(IdT id, uint64_t epoch, uint64_t tx) {
    Priors& priors = history_.slot(id.value);
    if (!priors.empty() && priors.front().epoch == kPendingEpoch && priors.front().tx != tx)
      return {priors.front().tx, false};
    Value scratch;
    const Value* old = get(id, scratch);
    priors.insert(priors.begin(), Prior{epoch, tx, old ? std::optional<Value>(*old) : std::nullopt});
    return {0, old != nullptr};
  }
  // The uncommitted change of `tx` to the id becomes committed at `epoch`.
  void commit_change(IdT id, uint64_t tx, uint64_t epoch) {
    Priors* priors = history_.find(id.value);
    if (!priors) return;
    for (Prior& prior : *priors) {
      if (prior.epoch == kPendingEpoch && prior.tx == tx) prior.epoch = epoch;
    }
  }
  // Undoes the change of `tx` to the id, uncommitted or made at `epoch`: the value goes back to what
  // it was. Returns whether the id now has a value (so the owner can keep its per-entity index right).
  std::optional<bool> undo_change(IdT id, uint64_t tx, uint64_t epoch = kPendingEpoch) {
    Priors* priors = history_.find(id.value);
    if (!priors) return std::nullopt;
    auto prior = std::find_if(priors->begin(), priors->end(),
                              [tx, epoch](const Prior& p) { return p.epoch == epoch && p.tx == tx; });
    if (prior == priors->end()) return std::nullopt;
    std::optional<Value> value = std::move(prior->value);
    priors->erase(prior);
    history_.erase_if_empty(id.value);
    if (value) {
      set(id, std::move(*value));
      return true;
    }
    remove(id);
    return false;
  }
  // Drops the id's history (the entity is gone for every reader).
  void forget(IdT id) {
    if (!history_.empty()) history_.erase(id.value);
  }
  // Forgets what no reader can need any more: values from before changes committed at or before
  // `oldest` (the oldest snapshot still in use; every reader sees those changes).
  void forget_before(uint64_t oldest) {
    history_.erase_priors_if(
        [oldest](const Prior& p) { return p.epoch != kPendingEpoch && p.epoch <= oldest; });
  }

  // The 64 value slots of ids number*64 .. number*64 + 63 of a dense boxed column, with the mask of
  // the slots that hold a value in `present`; nullptr when the column is not dense and boxed or has
  // no such block. The newest values: callers read blocks only when has_history() is false.
  const Value* block_values(uint64_t number, uint64_t& present) const {
    const Block* block = boxed_ ? boxed_->find(number) : nullptr;
    present = block ? block->present : 0;
    return block ? block->values : nullptr;
  }
  // The same for a column of bare words (word_kind() is not Null): the words of the block.
  const uint64_t* word_block(uint64_t number, uint64_t& present) const {
    const WordBlock* block = words_ ? words_->find(number) : nullptr;
    present = block ? block->present : 0;
    return block ? block->words : nullptr;
  }

  // Reads many ids in a row: remembers the last block, so ids that come in runs (a scan's output)
  // skip the block directory. Valid while the column is unchanged; a returned pointer is valid
  // until the next get().
  class Cursor {
   public:
    Cursor(const PropertyColumn& column, const ReadView& view) : column_(column), view_(view) {}
    const Value* get(IdT id) {
      if (column_.has_history() || !column_.is_dense()) return column_.get_visible(id, view_, scratch_);
      uint64_t number = id.value >> 6;
      if (number != number_) {
        number_ = number;
        words_ = column_.word_block(number, present_);
        if (!words_) values_ = column_.block_values(number, present_);
      }
      if (!(present_ & bit(id))) return nullptr;
      if (words_) {
        scratch_ = Value::from_word(column_.word_kind_, words_[id.value & 63]);
        return &scratch_;
      }
      return &values_[id.value & 63];
    }

   private:
    const PropertyColumn& column_;
    ReadView view_;
    uint64_t number_ = ~uint64_t{0};
    uint64_t present_ = 0;
    const uint64_t* words_ = nullptr;
    const Value* values_ = nullptr;
    Value scratch_;
  };

  // Calls f(id) for every id with a value (the newest values), in no particular order.
  template <typename F>
  void for_each_id(F&& f) const {
    auto blocks = [&f](uint64_t number, uint64_t present) {
      for (; present; present &= present - 1) f(IdT((number << 6) | static_cast<uint64_t>(__builtin_ctzll(present))));
    };
    if (words_) {
      words_->for_each([&](uint64_t number, const WordBlock& block) { blocks(number, block.present); });
    } else if (boxed_) {
      boxed_->for_each([&](uint64_t number, const Block& block) { blocks(number, block.present); });
    } else {
      for (const auto& entry : sparse_) f(IdT(entry.first));
    }
  }

  // --- The column's value index (kept exact by set() and remove()) ---
  const PropertyIndex* index() const { return index_.get(); }
  void build_index() {
    if (index_) return;
    index_ = std::make_unique<PropertyIndex>();
    Value scratch;
    for_each_id([&](IdT id) { index_->add(*get(id, scratch), id.value); });
  }
  void drop_index() { index_.reset(); }
  // Calls f(id) for every id with an older value kept for some reader: the index holds only the
  // newest values, so a reader that may see an older one must also consider these ids.
  template <typename F>
  void for_each_id_with_history(F&& f) const {
    history_.for_each_id([&f](uint64_t id) { f(IdT(id)); });
  }

  // Stores or replaces the value; true when the id had no value before.
  bool set(IdT id, Value value) {
    if (value.kind() == ValueKind::String) intern(value);
    if (words_ && value.kind() != word_kind_) box_words();
    if (words_) {
      WordBlock& block = words_->slot(id.value >> 6);
      uint64_t& slot = block.words[id.value & 63];
      bool added = !(block.present & bit(id));
      if (index_ && !added) index_->remove(Value::from_word(word_kind_, slot), id.value);
      block.present |= bit(id);
      slot = value.word();
      if (index_) index_->add(value, id.value);
      return added;
    }
    if (boxed_) {
      Block& block = boxed_->slot(id.value >> 6);
      Value& slot = block.values[id.value & 63];
      bool added = !(block.present & bit(id));
      if (index_ && !added) index_->remove(slot, id.value);
      block.present |= bit(id);
      slot = std::move(value);
      if (index_) index_->add(slot, id.value);
      return added;
    }
    auto [it, added] = sparse_.try_emplace(id.value, std::move(value));
    if (index_) {
      if (!added) index_->remove(it->second, id.value);
      index_->add(added ? it->second : value, id.value);
    }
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
    if (words_) {
      WordBlock* block = words_->find(id.value >> 6);
      if (!block || !(block->present & bit(id))) return std::nullopt;
      block->present &= ~bit(id);
      Value old = Value::from_word(word_kind_, std::exchange(block->words[id.value & 63], 0));
      if (index_) index_->remove(old, id.value);
      return old;
    }
    if (boxed_) {
      Block* block = boxed_->find(id.value >> 6);
      if (!block || !(block->present & bit(id))) return std::nullopt;
      block->present &= ~bit(id);
      Value old = std::exchange(block->values[id.value & 63], Value());
      if (index_) index_->remove(old, id.value);
      return old;
    }
    auto it = sparse_.find(id.value);
    if (it == sparse_.end()) return std::nullopt;
    Value old = std::move(it->second);
    if (index_) index_->remove(old, id.value);
    sparse_.erase(it);
    return old;
  }

 private:
  struct Block {
    uint64_t present = 0;
    Value values[64];
  };
  struct WordBlock {
    uint64_t present = 0;
    uint64_t words[64];
  };
  static constexpr unsigned kChunkBits = 3;  // eight blocks (512 ids) per allocation: long runs to read
  using Blocks = SegmentedArray<Block, kChunkBits>;
  using WordBlocks = SegmentedArray<WordBlock, kChunkBits>;
  static constexpr size_t kDensityCheckFrom = 64;
  // What a hash-map entry costs on average (slot, control byte, load factor and growth slack).
  static constexpr size_t kSparseBytesPerValue = 40;
  // Distinct strings seen before interning is judged: past this, it stops unless at least every
  // other string was a repeat.
  static constexpr size_t kInternJudgedFrom = 1024;

  static uint64_t bit(IdT id) { return uint64_t{1} << (id.value & 63); }

  void densify_if_smaller() {
    constexpr uint64_t kIdsPerChunk = uint64_t{64} << kChunkBits;
    absl::flat_hash_set<uint64_t> chunks;
    uint64_t directory = 0;  // entries of the chunk directory up to the largest dense id
    const ValueKind first_kind = sparse_.begin()->second.kind();
    bool words = Value::is_word_kind(first_kind);
    for (const auto& [id, value] : sparse_) {
      chunks.insert(id / kIdsPerChunk);
      if (id / 64 < Blocks::kDenseLimit) directory = std::max(directory, id / kIdsPerChunk + 1);
      words = words && value.kind() == first_kind;
    }
    const size_t block_bytes = words ? sizeof(WordBlock) : sizeof(Block);
    size_t dense_bytes = chunks.size() * kIdsPerChunk / 64 * block_bytes + directory * sizeof(void*);
    if (dense_bytes > sparse_.size() * kSparseBytesPerValue) return;
    if (words) {
      auto blocks = std::make_unique<WordBlocks>();
      for (const auto& [id, value] : sparse_) {
        WordBlock& block = blocks->slot(id >> 6);
        block.present |= uint64_t{1} << (id & 63);
        block.words[id & 63] = value.word();
      }
      words_ = std::move(blocks);
      word_kind_ = first_kind;
    } else {
      auto blocks = std::make_unique<Blocks>();
      for (auto& [id, value] : sparse_) {
        Block& block = blocks->slot(id >> 6);
        block.present |= uint64_t{1} << (id & 63);
        block.values[id & 63] = std::move(value);
      }
      boxed_ = std::move(blocks);
    }
    sparse_ = {};
  }

  // A value of another kind arrived: the words become boxed values, for good.
  void box_words() {
    auto blocks = std::make_unique<Blocks>();
    words_->for_each([&](uint64_t number, const WordBlock& words) {
      if (!words.present) return;
      Block& block = blocks->slot(number);
      block.present = words.present;
      for (uint64_t present = words.present; present; present &= present - 1) {
        unsigned slot = static_cast<unsigned>(__builtin_ctzll(present));
        block.values[slot] = Value::from_word(word_kind_, words.words[slot]);
      }
    });
    boxed_ = std::move(blocks);
    words_.reset();
  }

  // Replaces a string by the equal one already stored, when there is one.
  void intern(Value& value) {
    // A short string is held in the value itself: nothing to share (and no bytes for a key to view).
    if (interning_stopped_ || !value.payload_identity()) return;
    ++strings_seen_;
    auto [it, added] = interned_.try_emplace(value.as_string(), value);  // the key views the kept copy
    if (!added) {
      value = it->second;
      return;
    }
    if (interned_.size() > kInternJudgedFrom && interned_.size() * 2 > strings_seen_) {
      interning_stopped_ = true;  // mostly distinct strings: the table would only cost memory
      interned_ = {};
    }
  }

  PropertyKey key_;
  absl::flat_hash_map<uint64_t, Value> sparse_;  // used until the column is dense
  size_t next_check_ = kDensityCheckFrom;
  std::unique_ptr<Blocks> boxed_;      // dense, values of mixed or non-word kinds
  std::unique_ptr<WordBlocks> words_;  // dense, every value of kind word_kind_
  ValueKind word_kind_ = ValueKind::Null;
  absl::flat_hash_map<std::string_view, Value> interned_;  // keys view their values' bytes
  size_t strings_seen_ = 0;
  bool interning_stopped_ = false;
  std::unique_ptr<PropertyIndex> index_;  // absent unless an index was asked for
  PropertyHistory history_;  // older values some reader may need
};

}  // namespace tessarn
