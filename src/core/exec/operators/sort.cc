#include "core/exec/operators/sort.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "core/exec/operators/row_copy.h"

namespace tessarn {
namespace {

// Sorts [begin, end) stably by `less`, or, when only the first `keep` positions are wanted, puts
// exactly those there (the stable order's prefix: ties fall back to the position in the input,
// which `ordinal` reads) and leaves the rest unordered. A small `keep` then costs one pass with a
// heap of `keep` entries instead of sorting every row.
template <typename It, typename Less, typename Ordinal>
void stable_prefix(It begin, It end, size_t keep, Less&& less, Ordinal&& ordinal) {
  const auto size = static_cast<size_t>(end - begin);
  if (keep >= size) {
    std::stable_sort(begin, end, less);
    return;
  }
  std::partial_sort(begin, begin + static_cast<ptrdiff_t>(keep), end, [&](const auto& a, const auto& b) {
    if (less(a, b)) return true;
    if (less(b, a)) return false;
    return ordinal(a) < ordinal(b);
  });
}

// Sorts by a first key held in a typed array: (key, ordinal) pairs are sorted directly, so the
// common single-key sort compares plain numbers or string views next to each other in memory.
// `key_less` orders the keys ascending; NULLs form one block at either end; `rest_less` orders rows
// that tie on the first key.
template <typename T, typename KeyLess, typename RestLess>
std::vector<size_t> sort_by_first_key(const SortKeyColumn& first, const std::vector<T>& keys, KeyLess key_less,
                                      bool has_rest, RestLess&& rest_less, size_t keep) {
  struct Entry {
    T key;
    size_t ordinal;
  };
  std::vector<Entry> entries;
  std::vector<size_t> nulls;
  entries.reserve(keys.size());
  for (size_t ordinal = 0; ordinal < keys.size(); ++ordinal) {
    if (first.is_null(ordinal)) {
      nulls.push_back(ordinal);
    } else {
      entries.push_back({keys[ordinal], ordinal});
    }
  }
  const bool descending = first.key().descending;
  // NULL is the greatest value under nulls_last; descending order then puts it first.
  const bool nulls_at_end = first.key().nulls_last != descending;
  // Only the rows that can reach the first `keep` positions need ordering.
  const size_t keep_nulls = nulls_at_end ? keep - std::min(keep, entries.size()) : keep;
  const size_t keep_entries = nulls_at_end ? keep : keep - std::min(keep, nulls.size());
  auto entry_ordinal = [](const Entry& e) { return e.ordinal; };
  if (!has_rest) {
    if (descending) {
      stable_prefix(
          entries.begin(), entries.end(), keep_entries,
          [key_less](const Entry& a, const Entry& b) { return key_less(b.key, a.key); }, entry_ordinal);
    } else {
      stable_prefix(
          entries.begin(), entries.end(), keep_entries,
          [key_less](const Entry& a, const Entry& b) { return key_less(a.key, b.key); }, entry_ordinal);
    }
  } else {
    stable_prefix(
        entries.begin(), entries.end(), keep_entries,
        [&](const Entry& a, const Entry& b) {
          if (key_less(a.key, b.key)) return !descending;
          if (key_less(b.key, a.key)) return descending;
          return rest_less(a.ordinal, b.ordinal);
        },
        entry_ordinal);
    stable_prefix(nulls.begin(), nulls.end(), keep_nulls, rest_less, [](size_t o) { return o; });
  }
  entries.resize(std::min(entries.size(), keep_entries));
  nulls.resize(std::min(nulls.size(), keep_nulls));

  std::vector<size_t> order;
  order.reserve(entries.size() + nulls.size());
  if (!nulls_at_end) order.insert(order.end(), nulls.begin(), nulls.end());
  for (const Entry& e : entries) order.push_back(e.ordinal);
  if (nulls_at_end) order.insert(order.end(), nulls.begin(), nulls.end());
  return order;
}

}  // namespace

std::vector<size_t> sorted_order(const std::vector<SortKey>& keys, const std::vector<DataChunk>& chunks,
                                 const std::vector<RowRef>& rows, size_t keep) {
  std::vector<SortKeyColumn> columns;
  columns.reserve(keys.size());
  for (const SortKey& key : keys) columns.emplace_back(key, chunks, rows);

  auto less_from = [&columns](size_t first_key) {
    return [&columns, first_key](size_t a, size_t b) {
      for (size_t k = first_key; k < columns.size(); ++k) {
        if (int r = columns[k].compare(a, b)) return r < 0;
      }
      return false;
    };
  };

  if (!columns.empty()) {
    const SortKeyColumn& first = columns[0];
    const bool has_rest = columns.size() > 1;
    constexpr std::less<> plain{};
    switch (first.storage()) {
      case SortKeyColumn::Storage::Int:
        return sort_by_first_key(first, first.ints(), plain, has_rest, less_from(1), keep);
      case SortKeyColumn::Storage::String:
        return sort_by_first_key(first, first.strings(), plain, has_rest, less_from(1), keep);
      case SortKeyColumn::Storage::Float:
        if (!first.has_nan())
          return sort_by_first_key(first, first.floats(), plain, has_rest, less_from(1), keep);
        // Plain < would leave NaN "equal" to every number: NaN goes after all of them instead.
        return sort_by_first_key(
            first, first.floats(),
            [](double a, double b) { return a < b || (std::isnan(b) && !std::isnan(a)); }, has_rest,
            less_from(1), keep);
      case SortKeyColumn::Storage::Cells: break;
    }
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  stable_prefix(order.begin(), order.end(), keep, less_from(0), [](size_t o) { return o; });
  order.resize(std::min(order.size(), keep));
  return order;
}

SortOperator::SortOperator(OperatorPtr child, std::vector<SortKey> sort_keys, std::vector<LogicalType> output_types,
                           size_t keep)
    : child_(std::move(child)), sort_keys_(std::move(sort_keys)), output_types_(std::move(output_types)), keep_(keep) {}

void SortOperator::sort_rows() {
  std::vector<size_t> order = sorted_order(sort_keys_, chunks_, rows_, keep_);
  std::vector<RowRef> sorted;
  sorted.reserve(order.size());
  for (size_t ordinal : order) sorted.push_back(rows_[ordinal]);
  rows_ = std::move(sorted);
}

bool SortOperator::can_cut() const {
  // A cut copies the output columns only: every key must be one of them.
  if (keep_ == kKeepAll || keep_ > (size_t{1} << 24)) return false;
  for (const SortKey& key : sort_keys_) {
    if (key.column >= output_types_.size()) return false;
  }
  return true;
}

void SortOperator::keep_only_best() {
  std::vector<size_t> order = sorted_order(sort_keys_, chunks_, rows_, keep_);
  std::vector<RowRef> best;
  best.reserve(order.size());
  for (size_t ordinal : order) best.push_back(rows_[ordinal]);
  auto builder = DataChunkBuilder::with_capacity(output_types_, best.size());
  for (size_t c = 0; c < builder.columns.size(); ++c)
    ColumnGather(chunks_, c, vector_kind_for(output_types_[c])).append(chunks_, best, builder.columns[c]);
  builder.count = best.size();
  DataChunk kept = std::move(builder).finish();
  // The kept rows come first, in order: a later row that ties with one of them still sorts after
  // it, as it did in the input.
  chunks_.clear();
  rows_.clear();
  for (uint32_t row = 0; row < best.size(); ++row) rows_.push_back({0, row});
  chunks_.push_back(std::move(kept));
  bar_.reset();
  if (rows_.size() < keep_) return;
  std::optional<Value> worst = chunks_[0].columns[sort_keys_[0].column].get_value(rows_.back().row);
  if (worst && worst->kind() == ValueKind::Int64) bar_ = Bar{true, worst->as_int64(), 0.0};
  if (worst && worst->kind() == ValueKind::Float64 && !std::isnan(worst->as_float64()))
    bar_ = Bar{false, 0, worst->as_float64()};
}

void SortOperator::buffer_above_bar(const DataChunk& chunk, uint32_t index) {
  const SortKey& key = sort_keys_[0];
  const ValueVector* column = key.column < chunk.columns.size() ? &chunk.columns[key.column] : nullptr;
  const Bar bar = *bar_;
  // The row's key against the bar in ascending order, numbers exactly and NaN after every number;
  // 0 also for what is not a number (left to the sort).
  auto of_int = [&bar](int64_t v) { return bar.is_int ? (v > bar.i) - (v < bar.i) : compare_int_float(v, bar.f); };
  auto of_float = [&bar](double v) {
    if (bar.is_int) return -compare_int_float(bar.i, v);
    return std::isnan(v) ? 1 : (v > bar.f) - (v < bar.f);
  };
  const int worse = key.descending ? -1 : 1;
  auto keep_if = [&](auto&& order_of) {
    chunk.for_each_selected([&](size_t row) {
      if (row >= column->len() || column->is_null(row) || order_of(row) != worse)
        rows_.push_back({index, static_cast<uint32_t>(row)});
    });
  };
  if (!column) {
    keep_if([](size_t) { return 0; });
  } else if (column->kind() == VectorKind::Int64) {
    std::span<const int64_t> ints = column->ints();
    keep_if([&](size_t row) { return of_int(ints[row]); });
  } else if (column->kind() == VectorKind::Float64) {
    std::span<const double> floats = column->floats();
    keep_if([&](size_t row) { return of_float(floats[row]); });
  } else if (column->kind() == VectorKind::Generic) {
    std::span<const Value> values = column->values();
    keep_if([&](size_t row) {
      const Value& v = values[row];
      if (v.kind() == ValueKind::Float64) return of_float(v.as_float64());
      return v.kind() == ValueKind::Int64 ? of_int(v.as_int64()) : 0;
    });
  } else {
    keep_if([](size_t) { return 0; });
  }
}

OperatorResult SortOperator::next() {
  if (!sorted_) {
    // Rows past keep_ before a cut: each cut's cost (a selection, a copy of keep_ rows) is spread
    // over them, and they bound what is held between cuts.
    constexpr size_t kCutSlack = 65536;
    constexpr size_t kFirstCutSlack = 4096;
    constexpr size_t kMaxChunks = 64;
    const bool cuts = can_cut();
    for (;;) {
      OperatorResult result = child_->next();
      if (result.is_error()) return result;  // rows buffered so far stay
      if (result.is_end()) break;
      DataChunk chunk = result.take_chunk();
      if (chunk.row_count() == 0) continue;
      auto index = static_cast<uint32_t>(chunks_.size());
      const size_t before = rows_.size();
      if (bar_) {
        buffer_above_bar(chunk, index);
        if (rows_.size() == before) continue;  // nothing can reach the kept rows
      } else {
        chunk.for_each_selected([&](size_t row) { rows_.push_back({index, static_cast<uint32_t>(row)}); });
      }
      chunks_.push_back(std::move(chunk));
      // The first cut comes early: from then on the bar keeps most rows out.
      const size_t slack = bar_ ? kCutSlack : kFirstCutSlack;
      // Chunks of which a few rows passed the bar would hold the input: they count too.
      if (cuts && (rows_.size() >= keep_ + std::max(3 * keep_, slack) || chunks_.size() > kMaxChunks)) keep_only_best();
    }
    sort_rows();
    sorted_ = true;
    gathers_.clear();
    for (size_t c = 0; c < output_types_.size(); ++c)
      gathers_.emplace_back(chunks_, c, vector_kind_for(output_types_[c]));
  }
  if (position_ >= rows_.size()) return OperatorResult::end();

  const size_t end = std::min(position_ + kChunkCapacity, rows_.size());
  auto builder = DataChunkBuilder::with_capacity(output_types_, end - position_);
  const std::span<const RowRef> refs(rows_.data() + position_, end - position_);
  for (size_t c = 0; c < builder.columns.size(); ++c) gathers_[c].append(chunks_, refs, builder.columns[c]);
  builder.count = end - position_;
  position_ = end;
  return std::move(builder).finish();
}

void SortOperator::reset() {
  child_->reset();
  gathers_.clear();
  chunks_.clear();
  rows_.clear();
  bar_.reset();
  position_ = 0;
  sorted_ = false;
}

}  // namespace tessarn
