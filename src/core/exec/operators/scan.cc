#include "core/exec/operators/scan.h"

#include "common/cpu_features.h"
#include "core/exec/operators/best_rows.h"
#include "core/exec/operators/block_flags.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

namespace tessarn {

ScanOperator::ScanOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch,
                           std::optional<std::string> label, std::shared_ptr<LpgStore> store, size_t chunk_capacity)
    : view_{viewing_epoch.value_or(EpochId(kPendingEpoch - 1)), tx_id.value_or(kNoTransaction)},
      label_(std::move(label)),
      store_(std::move(store)),
      chunk_capacity_(chunk_capacity) {}

bool ScanOperator::load_settled(std::optional<uint32_t> label_id) {
  // The transaction's own uncommitted nodes are not live, and what it deleted still is.
  if (store_->has_pending_node_changes(view_.tx)) return false;
  std::vector<std::pair<uint64_t, uint64_t>> words;
  if (!store_->for_each_settled_node_word(label_id, view_.epoch, [&](uint64_t base, uint64_t word) {
        words.emplace_back(base, word);
      })) {
    return false;
  }
  words_ = std::move(words);
  checked_at_ = view_.epoch;
  if (words_.empty()) exhausted_ = true;
  return true;
}

void ScanOperator::load() {
  if (morsels_) return load_morsel();
  load_ids();
  if (!tests_.empty() && !exhausted_) apply_tests();
  if (best_ && !exhausted_) apply_best();
}

void ScanOperator::apply_best() {
  // Runs of ids all checked visible at the view's epoch: what keep_best_words needs.
  if (words_.empty() || !checked_at_ || *checked_at_ != view_.epoch) return;
  using Reader = LpgStore::RecordReader;
  Reader reader = store_->read_records(Reader::kNodeProperties, view_);
  const PropertyColumn<NodeId>* column = reader.node_column(best_->key);
  if (!column) return;  // no node has the key: all NULL, all tied
  if (!keep_best_words(words_, *column, best_->count, best_->descending)) return;
  std::erase_if(words_, [](const auto& w) { return w.second == 0; });
  if (words_.empty()) exhausted_ = true;
}

void ScanOperator::load_morsel() {
  loaded_ = true;
  checked_at_ = morsels_->checked_at;
  if (!morsels_->words.empty()) {
    words_ = morsels_->words[morsel_];
  } else {
    const size_t first = std::min(morsel_ * morsels_->capacity, morsels_->ids.size());
    const size_t end = std::min(first + morsels_->capacity, morsels_->ids.size());
    node_ids_.assign(morsels_->ids.begin() + static_cast<ptrdiff_t>(first),
                     morsels_->ids.begin() + static_cast<ptrdiff_t>(end));
  }
  if (words_.empty() && node_ids_.empty()) exhausted_ = true;
}

std::shared_ptr<const ScanMorsels> ScanOperator::load_morsels() {
  read_morsel(nullptr, 0);
  reset();
  load();
  auto morsels = std::make_shared<ScanMorsels>();
  if (chunk_capacity_ == 0) {  // a scan that produces nothing has no morsels
    reset();
    return morsels;
  }
  morsels->capacity = chunk_capacity_;
  morsels->checked_at = checked_at_;
  if (!words_.empty()) {
    // next() emits exactly `capacity` ids per chunk, so a word may straddle two morsels.
    std::vector<std::pair<uint64_t, uint64_t>> current;
    size_t held = 0;
    for (auto [base, word] : words_) {
      while (word) {
        const size_t bits = static_cast<size_t>(std::popcount(word));
        uint64_t rest = 0;
        if (held + bits > morsels->capacity) {
          rest = word;
          for (size_t i = held; i < morsels->capacity; ++i) rest &= rest - 1;  // drop the lowest bits
        }
        current.emplace_back(base, word ^ rest);
        held += static_cast<size_t>(std::popcount(word ^ rest));
        word = rest;
        if (held == morsels->capacity) {
          morsels->words.push_back(std::move(current));
          current.clear();
          held = 0;
        }
      }
    }
    if (!current.empty()) morsels->words.push_back(std::move(current));
  } else if (!exhausted_) {
    morsels->ids = std::move(node_ids_);
  }
  reset();
  return morsels;
}

void ScanOperator::load_ids() {
  loaded_ = true;
  if (!store_) {
    exhausted_ = true;
    return;
  }
  using Reader = LpgStore::RecordReader;
  if (label_) {
    std::optional<uint32_t> label_id = store_->find_label_id(*label_);
    if (!label_id) {
      exhausted_ = true;
      return;
    }
    if (load_settled(label_id)) return;
    // A label carried by a good share of the nodes is cheaper to find by one ascending pass over
    // the node records (no copy of the hash-ordered index, no sort, and the visibility test the
    // filter above would repeat); a rare label is read from its index and sorted.
    size_t carriers = store_->label_index_size(*label_id);
    if (carriers * 8 >= store_->node_id_bound()) {
      Reader reader = store_->read_records(Reader::kNodes | Reader::kNodeLabels, view_);
      node_ids_.reserve(carriers);
      reader.for_each_node([&](NodeId id, const VersionStamp& v) {
        if (!v.visible_to(view_)) return;
        const LabelSet* labels = reader.label_set(id);
        if (labels == nullptr || !labels->contains(*label_id)) return;
        node_ids_.push_back(id);
      });
      if (!std::is_sorted(node_ids_.begin(), node_ids_.end())) std::sort(node_ids_.begin(), node_ids_.end());
    } else {
      node_ids_ = store_->nodes_by_label(*label_);
      // The label index's set order is arbitrary: sort once per stream so the same data always
      // scans in the same order.
      std::sort(node_ids_.begin(), node_ids_.end());
      Reader reader = store_->read_records(Reader::kNodes, view_);
      std::erase_if(node_ids_, [&](NodeId id) { return !reader.node_visible(id); });
    }
  } else {
    if (load_settled(std::nullopt)) return;
    Reader reader = store_->read_records(Reader::kNodes, view_);
    // The id bound may be far above the node count (a replayed far id): reserve within reason.
    node_ids_.reserve(std::min<uint64_t>(store_->node_id_bound(), uint64_t{1} << 22));
    reader.for_each_node([&](NodeId id, const VersionStamp& v) {
      if (v.visible_to(view_)) node_ids_.push_back(id);
    });
    // Ids far beyond the others come in hash order.
    if (!std::is_sorted(node_ids_.begin(), node_ids_.end())) std::sort(node_ids_.begin(), node_ids_.end());
  }
  checked_at_ = view_.epoch;
  if (node_ids_.empty()) exhausted_ = true;
}

namespace {

// Whether a node passes: visible unless that is known, and its value passes the test.
template <typename Cursor>
bool node_passes(const LpgStore::RecordReader& reader, Cursor& cursor, const PropertyTest& test, NodeId id,
                 bool known_visible) {
  if (!known_visible && !reader.node_visible(id)) return false;
  const Value* v = cursor.get(id);
  return v && test.passes(*v);
}

// Narrows each word to its passing ids; `passes` decides a stored value. A dense column is read
// block by block: a word's 64 ids are one block of value slots (bare words in a typed column).
template <typename Passes>
void test_words_with(std::span<std::pair<uint64_t, uint64_t>> words, const LpgStore::RecordReader& reader,
                     const PropertyColumn<NodeId>& column, bool known_visible, Passes passes) {
  // slot(i) is the stored value of id base + i, for the ids in `present`.
  auto narrow = [&](uint64_t base, uint64_t& word, uint64_t present, auto slot) {
    uint64_t kept = 0;
    for (uint64_t bits = word & present; bits; bits &= bits - 1) {
      const int i = std::countr_zero(bits);
      const bool ok = (known_visible || reader.node_visible(NodeId(base + i))) && passes(slot(i));
      kept |= static_cast<uint64_t>(ok) << i;
    }
    word = kept;
  };
  if (column.is_dense() && !column.has_history()) {
    if (column.word_kind() != ValueKind::Null) {
      with_word_kind(column.word_kind(), [&](auto kind) {
        for (auto& [base, word] : words) {
          uint64_t present = 0;
          const uint64_t* slots = column.word_block(base >> 6, present);
          narrow(base, word, present, [slots](int i) { return Value::from_word(decltype(kind)::value, slots[i]); });
        }
      });
    } else {
      for (auto& [base, word] : words) {
        uint64_t present = 0;
        const Value* slots = column.block_values(base >> 6, present);
        narrow(base, word, present, [slots](int i) -> const Value& { return slots[i]; });
      }
    }
    return;
  }
  // Older values some reader needs live beside the blocks: then every id goes through the cursor.
  PropertyColumn<NodeId>::Cursor cursor(column, reader.view());
  for (auto& [base, word] : words) {
    uint64_t kept = 0;
    for (uint64_t bits = word; bits; bits &= bits - 1) {
      const int i = std::countr_zero(bits);
      const NodeId id(base + i);
      const Value* v = known_visible || reader.node_visible(id) ? cursor.get(id) : nullptr;
      kept |= static_cast<uint64_t>(v && passes(*v)) << i;
    }
    word = kept;
  }
}

// The ids of a block of bare words whose value holds `x <op> y`, as a mask: one branch-free pass
// over all 64 slots into a byte per slot, then packed (see block_flags.h).
template <typename T, typename Holds>
inline __attribute__((always_inline)) uint64_t block_mask_with(const uint64_t* slots, Holds holds) {
  alignas(32) uint8_t flags[64];
  for (unsigned i = 0; i < 64; ++i) flags[i] = holds(std::bit_cast<T>(slots[i]));
  return pack_block_flags(flags);
}

#define TESSARN_BLOCK_MASK_BODY                                                        \
  switch (op) {                                                                        \
    case BinaryOp::Eq: return block_mask_with<T>(slots, [y](T x) { return x == y; }); \
    case BinaryOp::Ne: return block_mask_with<T>(slots, [y](T x) { return x != y; }); \
    case BinaryOp::Lt: return block_mask_with<T>(slots, [y](T x) { return x < y; });  \
    case BinaryOp::Le: return block_mask_with<T>(slots, [y](T x) { return x <= y; }); \
    case BinaryOp::Gt: return block_mask_with<T>(slots, [y](T x) { return x > y; });  \
    default: return block_mask_with<T>(slots, [y](T x) { return x >= y; });           \
  }

template <typename T>
uint64_t block_mask_portable(const uint64_t* slots, BinaryOp op, T y) {
  TESSARN_BLOCK_MASK_BODY
}

#if TESSARN_AVX2_BUILD
// The same loop built for AVX2 (four 64-bit compares per instruction; the baseline instruction set
// has no 64-bit integer compare, so the portable build compares one slot at a time), used where the
// processor has it.
template <typename T>
TESSARN_TARGET_AVX2 uint64_t block_mask_avx2(const uint64_t* slots, BinaryOp op, T y) {
  TESSARN_BLOCK_MASK_BODY
}
#endif

#undef TESSARN_BLOCK_MASK_BODY

template <typename T>
uint64_t block_mask(const uint64_t* slots, BinaryOp op, T y) {
#if TESSARN_AVX2_BUILD
  if (has_avx2()) return block_mask_avx2<T>(slots, op, y);
#endif
  return block_mask_portable<T>(slots, op, y);
}

// The comparisons whose answer on a typed column is the plain operator on the words, as
// compare_stored decides it: integers against an integer (every operator), floats ordered against
// a number (the constant as a double, as the general path converts it; NaN fails, as there).
// Float equality is not here: it allows a small tolerance.
template <typename Narrow>
bool with_word_test(const PropertyColumn<NodeId>& column, const PropertyTest& test, Narrow narrow) {
  const ValueKind kind = column.word_kind();
  const ValueKind literal = test.literal.kind();
  if (kind == ValueKind::Int64 && literal == ValueKind::Int64) {
    const int64_t y = test.literal.as_int64();
    narrow([&](const uint64_t* slots) { return block_mask<int64_t>(slots, test.op, y); });
    return true;
  }
  const bool ordering = test.op != BinaryOp::Eq && test.op != BinaryOp::Ne;
  if (kind == ValueKind::Float64 && ordering && (literal == ValueKind::Int64 || literal == ValueKind::Float64)) {
    const double y = literal == ValueKind::Int64 ? static_cast<double>(test.literal.as_int64()) : test.literal.as_float64();
    narrow([&](const uint64_t* slots) { return block_mask<double>(slots, test.op, y); });
    return true;
  }
  return false;
}

void test_words(std::span<std::pair<uint64_t, uint64_t>> words, const LpgStore::RecordReader& reader,
                const PropertyColumn<NodeId>& column, const PropertyTest& test, bool known_visible) {
  if (column.is_dense() && !column.has_history()) {
    const bool done = with_word_test(column, test, [&](auto block_passes) {
      for (auto& [base, word] : words) {
        if (word == 0) continue;  // emptied by an earlier test
        uint64_t present = 0;
        const uint64_t* slots = column.word_block(base >> 6, present);
        uint64_t kept = slots ? word & present & block_passes(slots) : 0;
        if (!known_visible) {
          for (uint64_t bits = kept; bits; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            if (!reader.node_visible(NodeId(base + i))) kept &= ~(uint64_t{1} << i);
          }
        }
        word = kept;
      }
    });
    if (done) return;
  }
  with_specialised_test(test.literal, test.op, [&](auto passes) {
    test_words_with(words, reader, column, known_visible, passes);
  });
}

}  // namespace

// The values are read under the store's read locks, held by this thread until every word is
// tested; a large scan splits its words between this thread and one helper, which only reads.
// Words are tested a batch at a time by every test in turn, so tests on the same property (a range)
// read its values while they are still in cache, and a batch emptied by the first tests is not
// read again.
void ScanOperator::apply_tests() {
  using Reader = LpgStore::RecordReader;
  const bool known_visible = checked_at_ && *checked_at_ == view_.epoch;
  Reader reader = store_->read_records(Reader::kNodes | Reader::kNodeProperties, view_);
  std::vector<const PropertyColumn<NodeId>*> columns;
  for (const PropertyTest& test : tests_) {
    columns.push_back(reader.node_column(test.key));
    if (!columns.back()) {
      words_.clear();  // no node has the key: none passes
      node_ids_.clear();
      exhausted_ = true;
      return;
    }
  }
  if (!words_.empty()) {
    auto test_all = [&](std::span<std::pair<uint64_t, uint64_t>> words) {
      constexpr size_t kBatch = 256;  // words: 16,384 ids, whose values stay in cache between tests
      for (size_t first = 0; first < words.size(); first += kBatch) {
        std::span<std::pair<uint64_t, uint64_t>> batch = words.subspan(first, std::min(kBatch, words.size() - first));
        for (size_t t = 0; t < tests_.size(); ++t)
          test_words(batch, reader, *columns[t], tests_[t], known_visible || t > 0);
      }
    };
    std::span<std::pair<uint64_t, uint64_t>> all(words_);
    constexpr size_t kSplitFrom = 4096;  // words (262,144 ids): below this a thread costs more than it saves
    std::optional<std::thread> helper;
    size_t mine = all.size();
    if (all.size() >= kSplitFrom && threads_ > 1) {
      mine = all.size() / 2;
      try {
        helper.emplace([&, mine] { test_all(all.subspan(mine)); });
      } catch (const std::system_error&) {
        mine = all.size();  // no thread to be had: this one does all of it
      }
    }
    test_all(all.first(mine));
    if (helper) helper->join();
    std::erase_if(words_, [](const auto& w) { return w.second == 0; });
  } else {
    for (size_t t = 0; t < tests_.size(); ++t) {
      PropertyColumn<NodeId>::Cursor cursor(*columns[t], view_);
      const bool visible = known_visible || t > 0;
      std::erase_if(node_ids_, [&](NodeId id) { return !node_passes(reader, cursor, tests_[t], id, visible); });
    }
  }
  checked_at_ = view_.epoch;  // every id left was found visible
  if (words_.empty() && node_ids_.empty()) exhausted_ = true;
}

OperatorResult ScanOperator::next() {
  if (poll(interrupt_)) return OperatorError::execution("Interrupted");
  if (!loaded_) load();
  const LogicalType types[] = {LogicalType::node()};
  if (!words_.empty()) {
    if (word_position_ >= words_.size() || chunk_capacity_ == 0) return OperatorResult::end();
    // This chunk's size first, so the ids are decoded straight into its column.
    size_t count = 0;
    for (size_t w = word_position_; w < words_.size() && count < chunk_capacity_; ++w)
      count += static_cast<size_t>(std::popcount(words_[w].second));
    count = std::min(count, chunk_capacity_);
    if (count == 0) return OperatorResult::end();  // only empty words were left
    DataChunk chunk = DataChunk::with_capacity(types, count);
    uint64_t* out = chunk.columns[0].extend_ids(count);
    size_t written = 0;
    while (written < count) {
      // Locals, so the loop keeps them in registers instead of storing the word back per id.
      auto [base, word] = words_[word_position_];
      for (; word && written < count; word &= word - 1) out[written++] = base + static_cast<uint64_t>(std::countr_zero(word));
      words_[word_position_].second = word;
      if (!word) ++word_position_;
    }
    chunk.count = count;
    if (checked_at_) chunk.columns[0].mark_visible_at(*checked_at_);
    return chunk;
  }
  if (exhausted_ || position_ >= node_ids_.size() || chunk_capacity_ == 0) return OperatorResult::end();
  size_t end = std::min(position_ + chunk_capacity_, node_ids_.size());
  DataChunk chunk = DataChunk::with_capacity(types, chunk_capacity_);
  chunk.columns[0].push_node_ids(std::span<const NodeId>(node_ids_).subspan(position_, end - position_));
  chunk.count = end - position_;
  if (checked_at_) chunk.columns[0].mark_visible_at(*checked_at_);
  position_ = end;
  return chunk;
}

void ScanOperator::reset() {
  position_ = 0;
  node_ids_.clear();
  words_.clear();
  word_position_ = 0;
  exhausted_ = false;
  loaded_ = false;
  checked_at_.reset();
}

}  // namespace tessarn
