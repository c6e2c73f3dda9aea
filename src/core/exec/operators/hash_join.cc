#include "core/exec/operators/hash_join.h"

#include <string>

namespace tessarn {
namespace {

// Appends row `row` of `src` to `dst` as get_value + push_value would (absent becomes NULL),
// copying the raw element when both columns have the same storage kind.
inline void append_cell(const ValueVector& src, size_t row, ValueVector& dst) {
  if (src.kind() == dst.kind() && row < src.len()) {
    src.copy_row_to(row, dst);
    return;
  }
  std::optional<Value> v = src.get_value(row);
  dst.push_value(v ? *v : Value::null());
}

}  // namespace

HashJoinOperator::HashJoinOperator(OperatorPtr probe_child, OperatorPtr build_child, std::vector<size_t> probe_keys,
                                   std::vector<size_t> build_keys, JoinType join_type,
                                   std::vector<LogicalType> output_types)
    : probe_child_(std::move(probe_child)),
      build_child_(std::move(build_child)),
      probe_keys_(std::move(probe_keys)),
      build_keys_(std::move(build_keys)),
      join_type_(join_type),
      output_types_(std::move(output_types)) {}

std::optional<OperatorError> HashJoinOperator::extract_key(const DataChunk& chunk, size_t row,
                                                           std::span<const size_t> key_columns, HashKey& out) {
  if (key_columns.size() == 1) {
    const size_t c = key_columns[0];
    if (c >= chunk.columns.size()) return OperatorError::column_not_found("column " + std::to_string(c));
    out = HashKey::from_cell(chunk.columns[c], row);
    return std::nullopt;
  }
  std::vector<HashKey>& parts = out.mutable_parts();
  parts.resize(key_columns.size());
  for (size_t k = 0; k < key_columns.size(); ++k) {
    const size_t c = key_columns[k];
    parts[k] = c < chunk.columns.size() ? HashKey::from_cell(chunk.columns[c], row) : HashKey::null();
  }
  return std::nullopt;
}

std::optional<OperatorError> HashJoinOperator::compute_key(const DataChunk& chunk, size_t row,
                                                           std::span<const size_t> key_columns, bool& is_scalar,
                                                           ScalarHashKey& scalar) {
  if (key_columns.size() == 1 && key_columns[0] < chunk.columns.size() &&
      HashKey::scalar_from_cell(chunk.columns[key_columns[0]], row, scalar)) {
    is_scalar = true;
    return std::nullopt;
  }
  is_scalar = false;
  return extract_key(chunk, row, key_columns, scratch_);
}

void HashJoinOperator::insert(bool is_scalar, const ScalarHashKey& scalar, uint32_t chunk, uint32_t row) {
  const auto entry = static_cast<uint32_t>(entries_.size());
  entries_.push_back({chunk, row, kNone});
  // Chains keep arrival order: new rows go behind the key's tail.
  auto link = [&](Chain& chain, bool inserted) {
    if (inserted) return;
    entries_[chain.tail].next = entry;
    chain.tail = entry;
  };
  if (is_scalar) {
    auto [it, inserted] = scalar_table_.try_emplace(scalar, Chain{entry, entry});
    link(it->second, inserted);
  } else {
    auto [it, inserted] = table_.try_emplace(scratch_, Chain{entry, entry});
    link(it->second, inserted);
  }
}

uint32_t HashJoinOperator::lookup(bool is_scalar, const ScalarHashKey& scalar) const {
  if (is_scalar) {
    auto it = scalar_table_.find(scalar);
    return it == scalar_table_.end() ? kNone : it->second.head;
  }
  auto it = table_.find(scratch_);
  return it == table_.end() ? kNone : it->second.head;
}

std::optional<OperatorError> HashJoinOperator::build() {
  // A NULL single-column key can never match in these joins, so it is not indexed.
  const bool skip_null_keys = build_keys_.size() == 1 &&
                              (join_type_ == JoinType::Inner || join_type_ == JoinType::Cross ||
                               join_type_ == JoinType::Semi || join_type_ == JoinType::Anti);
  const auto null_kind = static_cast<uint8_t>(HashKey::Kind::Null);
  for (;;) {
    OperatorResult r = build_child_->next();
    if (r.is_error()) return r.take_error();
    if (r.is_end()) return std::nullopt;
    const auto index = static_cast<uint32_t>(build_chunks_.size());
    build_chunks_.push_back(r.take_chunk());
    const DataChunk& chunk = build_chunks_.back();
    if (marks_build()) build_matched_.emplace_back(chunk.count, 0);
    const size_t n = chunk.row_count();
    for (size_t i = 0; i < n; ++i) {
      const size_t row = chunk.selected_row(i);
      bool is_scalar;
      ScalarHashKey scalar;
      if (auto error = compute_key(chunk, row, build_keys_, is_scalar, scalar)) return error;
      if (skip_null_keys && is_scalar && scalar.kind == null_kind) continue;
      insert(is_scalar, scalar, index, static_cast<uint32_t>(row));
    }
  }
}

std::optional<OperatorError> HashJoinOperator::push_row(const DataChunk& probe, uint32_t probe_row,
                                                        uint32_t build_chunk, uint32_t build_row) {
  size_t needed = probe.columns.size();
  if (build_chunk != kNone) needed += build_chunks_[build_chunk].columns.size();
  if (needed > output_types_.size())
    return OperatorError::column_not_found("output column " + std::to_string(output_types_.size()));
  out_rows_.push_back({probe_row, build_chunk, build_row});
  return std::nullopt;
}

DataChunk HashJoinOperator::materialize(const DataChunk* probe, size_t probe_width) {
  DataChunk out = DataChunk::with_capacity(output_types_, out_rows_.size());
  for (size_t c = 0; c < out.columns.size(); ++c) {
    ValueVector& dst = out.columns[c];
    if (c < probe_width) {
      if (probe == nullptr) {
        for (size_t i = 0; i < out_rows_.size(); ++i) dst.push_null();
      } else {
        const ValueVector& src = probe->columns[c];
        for (const OutRow& r : out_rows_) append_cell(src, r.probe_row, dst);
      }
      continue;
    }
    const size_t bc = c - probe_width;
    for (const OutRow& r : out_rows_) {
      if (r.build_chunk == kNone || bc >= build_chunks_[r.build_chunk].columns.size()) {
        dst.push_null();
      } else {
        append_cell(build_chunks_[r.build_chunk].columns[bc], r.build_row, dst);
      }
    }
  }
  out.count = out_rows_.size();
  out_rows_.clear();
  return out;
}

OperatorResult HashJoinOperator::emit_unmatched_build() {
  const size_t build_width = build_chunks_.empty() ? 0 : build_chunks_.front().columns.size();
  if (build_width > output_types_.size()) {
    return OperatorError::column_not_found("output column " + std::to_string(output_types_.size()));
  }
  out_rows_.clear();
  while (unmatched_chunk_ < build_chunks_.size()) {
    const DataChunk& chunk = build_chunks_[unmatched_chunk_];
    const std::vector<uint8_t>& matched = build_matched_[unmatched_chunk_];
    const size_t n = chunk.row_count();
    while (unmatched_row_ < n) {
      const size_t row = chunk.selected_row(unmatched_row_++);
      if (matched[row]) continue;
      out_rows_.push_back({kNone, static_cast<uint32_t>(unmatched_chunk_), static_cast<uint32_t>(row)});
      if (output_full()) return materialize(nullptr, output_types_.size() - build_width);
    }
    ++unmatched_chunk_;
    unmatched_row_ = 0;
  }
  if (out_rows_.empty()) {
    ended_ = true;
    return OperatorResult::end();
  }
  return materialize(nullptr, output_types_.size() - build_width);
}

OperatorResult HashJoinOperator::next() {
  if (ended_) return OperatorResult::end();
  if (!build_done_) {
    if (auto error = build()) return *error;
    build_done_ = true;
  }
  if (emitting_unmatched_) return emit_unmatched_build();
  const bool semi = join_type_ == JoinType::Semi;
  const bool anti = join_type_ == JoinType::Anti;
  const bool keep_unmatched_probe = join_type_ == JoinType::Left || join_type_ == JoinType::Full;
  out_rows_.clear();
  for (;;) {
    if (!probe_chunk_) {
      OperatorResult r = probe_child_->next();
      if (r.is_error()) return r;
      if (r.is_end()) {
        if (marks_build()) {
          emitting_unmatched_ = true;
          return emit_unmatched_build();
        }
        ended_ = true;
        return OperatorResult::end();
      }
      probe_chunk_ = r.take_chunk();
      probe_position_ = 0;
      match_ = kNone;
      matches_pending_ = false;
    }
    const DataChunk& chunk = *probe_chunk_;
    const size_t width = chunk.columns.size();
    const size_t n = chunk.row_count();
    while (probe_position_ < n) {
      const auto row = static_cast<uint32_t>(chunk.selected_row(probe_position_));
      if (!matches_pending_) {
        bool is_scalar;
        ScalarHashKey scalar;
        if (auto error = compute_key(chunk, row, probe_keys_, is_scalar, scalar)) return *error;
        const uint32_t head = lookup(is_scalar, scalar);
        if (head == kNone || semi || anti) {
          // Semi and Anti emit the probe row alone; the others get here only without partners.
          ++probe_position_;
          const bool emit = semi ? head != kNone : anti ? head == kNone : keep_unmatched_probe;
          if (emit) {
            if (auto error = push_row(chunk, row, kNone, 0)) return *error;
            if (output_full()) return materialize(&chunk, width);
          }
          continue;
        }
        match_ = head;
        matches_pending_ = true;
      }
      while (match_ != kNone) {
        const Entry e = entries_[match_];
        match_ = e.next;
        if (marks_build()) build_matched_[e.chunk][e.row] = 1;
        if (auto error = push_row(chunk, row, e.chunk, e.row)) return *error;
        if (output_full()) {
          if (match_ == kNone) {
            matches_pending_ = false;
            ++probe_position_;
          }
          return materialize(&chunk, width);
        }
      }
      matches_pending_ = false;
      ++probe_position_;
    }
    if (!out_rows_.empty()) {
      DataChunk out = materialize(&chunk, width);
      probe_chunk_.reset();
      return out;
    }
    probe_chunk_.reset();
  }
}

void HashJoinOperator::reset() {
  probe_child_->reset();
  build_child_->reset();
  build_chunks_.clear();
  scalar_table_.clear();
  table_.clear();
  entries_.clear();
  build_matched_.clear();
  probe_chunk_.reset();
  out_rows_.clear();
  probe_position_ = 0;
  match_ = kNone;
  matches_pending_ = false;
  build_done_ = false;
  emitting_unmatched_ = false;
  ended_ = false;
  unmatched_chunk_ = 0;
  unmatched_row_ = 0;
}

}  // namespace tessarn
