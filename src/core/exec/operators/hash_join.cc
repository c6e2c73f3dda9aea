/*
 * Joins a probe input against a build input on key columns. The first next() drains the build
 * input, keeps its chunks, and indexes each row by key into a slot. Single keys accepted by
 * scalar_from_cell go to fixed NULL and Bool slots or to int_slots_ by their bits; other keys go
 * to other_slots_ by HashKey. A slot holds its first row inline, and later rows chain through
 * entries_. Each probe chunk has its slots looked up once into probe_slots_, and pairs are
 * recorded as OutRow positions, then materialized column by column once the output fills. When
 * marks_build() holds, matched build rows are flagged, and the unflagged ones are emitted after
 * the probe input ends.
 */
#include "core/exec/operators/hash_join.h"

#include <string>

namespace tessarn {
namespace {

// Appends row `row` of `src` to `dst` as get_value + push_value would (absent becomes NULL),
// copying the raw element when both columns have the same storage kind.
inline void append_cell(const ValueVector& src, size_t row, ValueVector& dst) {
  const VectorKind kind = src.kind();
  // The fast paths need a non-NULL cell inside the column. NULL cells of a matching kind go
  // through copy_row_to; a kind mismatch or a row past the column goes through get_value, where an
  // absent value pushes NULL.
  if (kind == dst.kind() && row < src.len() && !src.is_null(row)) {
    // The identifier and integer columns of join keys and scans, without a call per cell.
    if (kind == VectorKind::NodeId || kind == VectorKind::EdgeId) {
      dst.push_id(src.ids()[row]);
      return;
    }
    if (kind == VectorKind::Int64) {
      dst.push_int64(src.ints()[row]);
      return;
    }
  }
  if (kind == dst.kind() && row < src.len()) {
    src.copy_row_to(row, dst);
    return;
  }
  std::optional<Value> v = src.get_value(row);
  dst.push_value(v ? *v : Value::null());
}

// The raw 64-bit keys of a single key column of identifiers or integers without NULLs (the
// common join on node ids), or nullptr when keys must be read cell by cell.
const uint64_t* plain_int_keys(const DataChunk& chunk, std::span<const size_t> key_columns, size_t& len) {
  // Only a single key column present in the chunk qualifies.
  if (key_columns.size() != 1 || key_columns[0] >= chunk.columns.size()) return nullptr;
  const ValueVector& column = chunk.columns[key_columns[0]];
  // A validity mask means the column may hold NULLs, which must take the general path.
  if (column.has_validity()) return nullptr;
  // len bounds the physical rows a caller may read from the returned array.
  len = column.len();
  switch (column.kind()) {
    case VectorKind::NodeId:
    case VectorKind::EdgeId: return column.ids().data();
    // An Int64 key is its two's-complement bits; uint64_t may alias int64_t.
    case VectorKind::Int64: return reinterpret_cast<const uint64_t*>(column.ints().data());
    default: return nullptr;
  }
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
  // A single column yields its cell's key directly, and a missing column is an error. With several
  // columns each becomes one part, and a missing column reads as NULL, so a multi-column key never
  // fails here.
  if (key_columns.size() == 1) {
    const size_t c = key_columns[0];
    if (c >= chunk.columns.size()) return OperatorError::column_not_found("column " + std::to_string(c));
    out = HashKey::from_cell(chunk.columns[c], row);
    return std::nullopt;
  }
  std::vector<HashKey>& parts = out.mutable_parts();
  // Every part is overwritten below, so reusing out across rows leaves no stale part.
  parts.resize(key_columns.size());
  for (size_t k = 0; k < key_columns.size(); ++k) {
    const size_t c = key_columns[k];
    parts[k] = c < chunk.columns.size() ? HashKey::from_cell(chunk.columns[c], row) : HashKey::null();
  }
  return std::nullopt;
}

std::optional<OperatorError> HashJoinOperator::find_slot(const DataChunk& chunk, size_t row,
                                                         std::span<const size_t> key_columns, bool create,
                                                         Slot*& slot) {
  ScalarHashKey scalar;
  // NULL and Bool land in fixed slots, which exist even when no row was added, so probe callers
  // must check slot->chunk.
  if (key_columns.size() == 1 && key_columns[0] < chunk.columns.size() &&
      HashKey::scalar_from_cell(chunk.columns[key_columns[0]], row, scalar)) {
    switch (static_cast<HashKey::Kind>(scalar.kind)) {
      case HashKey::Kind::Null: slot = &null_slot_; return std::nullopt;
      case HashKey::Kind::Bool: slot = &bool_slots_[scalar.bits]; return std::nullopt;
      default: break;
    }
    if (create) {
      // operator[] inserts an empty slot when the key is new.
      slot = &int_slots_[scalar.bits];
    } else {
      // Lookups never insert, so probing cannot grow the tables.
      auto it = int_slots_.find(scalar.bits);
      slot = it == int_slots_.end() ? nullptr : &it->second;
    }
    return std::nullopt;
  }
  if (auto error = extract_key(chunk, row, key_columns, scratch_)) return error;
  if (create) {
    slot = &other_slots_[scratch_];
  } else {
    auto it = other_slots_.find(scratch_);
    slot = it == other_slots_.end() ? nullptr : &it->second;
  }
  return std::nullopt;
}

void HashJoinOperator::append(Slot& slot, uint32_t chunk, uint32_t row) {
  // kNone marks an empty slot; only the second and later rows of a key cost an entry.
  if (slot.chunk == kNone) {
    slot.chunk = chunk;
    slot.row = row;
    return;
  }
  // Later rows of the key go behind the chain's tail, keeping arrival order.
  const auto entry = static_cast<uint32_t>(entries_.size());
  entries_.push_back({chunk, row, kNone});
  if (slot.more_head == kNone) {
    slot.more_head = entry;
  } else {
    entries_[slot.more_tail].next = entry;
  }
  slot.more_tail = entry;
}

std::optional<OperatorError> HashJoinOperator::build() {
  // Read the whole input first so the key table is sized once instead of growing step by step.
  // A key column missing from a chunk with rows is still reported before reading further chunks.
  size_t rows = 0;
  for (;;) {
    OperatorResult r = build_child_->next();
    if (r.is_error()) return r.take_error();
    if (r.is_end()) break;
    DataChunk& chunk = r.chunk();
    // Only the single-column case is checked here, since multi-column keys read missing columns as
    // NULL in extract_key.
    if (build_keys_.size() == 1 && build_keys_[0] >= chunk.columns.size() && chunk.row_count() > 0) {
      return OperatorError::column_not_found("column " + std::to_string(build_keys_[0]));
    }
    rows += chunk.row_count();
    // One flag per physical row (chunk.count), because next() and emit_unmatched_build index the
    // flags by physical row, not by selection position.
    if (marks_build()) build_matched_.emplace_back(chunk.count, 0);
    build_chunks_.push_back(r.take_chunk());
  }
  if (build_keys_.size() == 1 && !build_chunks_.empty()) {
    const VectorKind kind = build_chunks_.front().columns[build_keys_[0]].kind();
    if (kind == VectorKind::Int64 || kind == VectorKind::NodeId || kind == VectorKind::EdgeId ||
        kind == VectorKind::Float64) {
      // Reserving for every build row, duplicates included, avoids rehashing while indexing; the
      // kind is judged from the first chunk only.
      int_slots_.reserve(rows);
    }
  }
  // A NULL single-column key can never match in these joins, so it is not indexed.
  const bool skip_null_keys = build_keys_.size() == 1 &&
                              (join_type_ == JoinType::Inner || join_type_ == JoinType::Cross ||
                               join_type_ == JoinType::Semi || join_type_ == JoinType::Anti);
  for (size_t index = 0; index < build_chunks_.size(); ++index) {
    const DataChunk& chunk = build_chunks_[index];
    const size_t n = chunk.row_count();
    // Plain integer keys go straight in; the general path takes over at a row beyond the column
    // (read as NULL) or for any other key.
    size_t i = 0, len = 0;
    // The fast loop stops at the first selected row at or beyond len, and the general loop
    // continues from that same i, so no row is indexed twice.
    if (const uint64_t* keys = plain_int_keys(chunk, build_keys_, len)) {
      for (; i < n && chunk.selected_row(i) < len; ++i) {
        const size_t row = chunk.selected_row(i);
        append(int_slots_[keys[row]], static_cast<uint32_t>(index), static_cast<uint32_t>(row));
      }
    }
    for (; i < n; ++i) {
      const size_t row = chunk.selected_row(i);
      Slot* slot;
      if (auto error = find_slot(chunk, row, build_keys_, true, slot)) return error;
      if (skip_null_keys && slot == &null_slot_) continue;
      append(*slot, static_cast<uint32_t>(index), static_cast<uint32_t>(row));
    }
  }
  return std::nullopt;
}

std::optional<OperatorError> HashJoinOperator::look_up_probe_chunk() {
  const DataChunk& chunk = *probe_chunk_;
  const size_t n = chunk.row_count();
  // probe_slots_ is indexed by selection position, matching probe_position_ in next().
  probe_slots_.resize(n);
  size_t i = 0, len = 0;
  if (const uint64_t* keys = plain_int_keys(chunk, probe_keys_, len)) {
    for (; i < n && chunk.selected_row(i) < len; ++i) {
      auto it = int_slots_.find(keys[chunk.selected_row(i)]);
      probe_slots_[i] = it == int_slots_.end() ? nullptr : &it->second;
    }
  }
  for (; i < n; ++i) {
    Slot* slot;
    if (auto error = find_slot(chunk, chunk.selected_row(i), probe_keys_, false, slot)) return error;
    // A slot without rows (NULL or Bool never inserted) is no partner.
    probe_slots_[i] = slot != nullptr && slot->chunk != kNone ? slot : nullptr;
  }
  return std::nullopt;
}

std::optional<OperatorError> HashJoinOperator::push_row(const DataChunk& probe, uint32_t probe_row,
                                                        uint32_t build_chunk, uint32_t build_row) {
  // A row is recorded only when the output has a column for every probe column and every column of
  // the build chunk paired with it.
  size_t needed = probe.columns.size();
  if (build_chunk != kNone) needed += build_chunks_[build_chunk].columns.size();
  if (needed > output_types_.size())
    return OperatorError::column_not_found("output column " + std::to_string(output_types_.size()));
  // Only positions are stored; cells are copied in materialize, one column at a time for the whole
  // batch.
  out_rows_.push_back({probe_row, build_chunk, build_row});
  return std::nullopt;
}

DataChunk HashJoinOperator::materialize(const DataChunk* probe, size_t probe_width) {
  DataChunk out = DataChunk::with_capacity(output_types_, out_rows_.size());
  for (size_t c = 0; c < out.columns.size(); ++c) {
    ValueVector& dst = out.columns[c];
    // The first probe_width output columns come from the probe row, and the rest come from the
    // build row at offset c - probe_width.
    if (c < probe_width) {
      if (probe == nullptr) {
        // Unmatched build rows have no probe chunk, so their probe columns are all NULL.
        for (size_t i = 0; i < out_rows_.size(); ++i) dst.push_null();
      } else {
        const ValueVector& src = probe->columns[c];
        for (const OutRow& r : out_rows_) append_cell(src, r.probe_row, dst);
      }
      continue;
    }
    const size_t bc = c - probe_width;
    for (const OutRow& r : out_rows_) {
      // A probe row without a partner, or a build chunk narrower than the output, reads as NULL.
      if (r.build_chunk == kNone || bc >= build_chunks_[r.build_chunk].columns.size()) {
        dst.push_null();
      } else {
        append_cell(build_chunks_[r.build_chunk].columns[bc], r.build_row, dst);
      }
    }
  }
  out.count = out_rows_.size();
  out.capacity = kChunkCapacity;  // the standard output size; only the rows present were reserved
  // Cleared so the next batch starts empty.
  out_rows_.clear();
  return out;
}

OperatorResult HashJoinOperator::emit_unmatched_build() {
  // The build width comes from the first chunk; the output columns before it are the probe's.
  const size_t build_width = build_chunks_.empty() ? 0 : build_chunks_.front().columns.size();
  if (build_width > output_types_.size()) {
    return OperatorError::column_not_found("output column " + std::to_string(output_types_.size()));
  }
  out_rows_.clear();
  // unmatched_chunk_ and unmatched_row_ keep the position across calls, so after a full batch the
  // next call resumes at the following row.
  while (unmatched_chunk_ < build_chunks_.size()) {
    const DataChunk& chunk = build_chunks_[unmatched_chunk_];
    const std::vector<uint8_t>& matched = build_matched_[unmatched_chunk_];
    const size_t n = chunk.row_count();
    while (unmatched_row_ < n) {
      const size_t row = chunk.selected_row(unmatched_row_++);
      // matched is indexed by physical row, as next() sets it.
      if (matched[row]) continue;
      out_rows_.push_back({kNone, static_cast<uint32_t>(unmatched_chunk_), static_cast<uint32_t>(row)});
      if (output_full()) return materialize(nullptr, output_types_.size() - build_width);
    }
    ++unmatched_chunk_;
    unmatched_row_ = 0;
  }
  // The last partial batch is returned first; only a call that finds nothing left ends the stream.
  if (out_rows_.empty()) {
    ended_ = true;
    return OperatorResult::end();
  }
  return materialize(nullptr, output_types_.size() - build_width);
}

OperatorResult HashJoinOperator::next() {
  if (ended_) return OperatorResult::end();
  if (poll(interrupt_)) return OperatorError::execution("Interrupted");
  // The build side is read in full before any probe row is pulled.
  if (!build_done_) {
    if (auto error = build()) return *error;
    build_done_ = true;
  }
  if (emitting_unmatched_) return emit_unmatched_build();
  const bool semi = join_type_ == JoinType::Semi;
  const bool anti = join_type_ == JoinType::Anti;
  // Left and Full emit an unmatched probe row with NULL build columns.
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
      if (auto error = look_up_probe_chunk()) {
        probe_chunk_.reset();  // never half looked up
        return *error;
      }
      probe_position_ = 0;
      match_ = kNone;
      matches_pending_ = false;
    }
    const DataChunk& chunk = *probe_chunk_;
    const size_t width = chunk.columns.size();
    const size_t n = chunk.row_count();
    // probe_position_ counts selection positions, and row is the physical row one maps to.
    while (probe_position_ < n) {
      const auto row = static_cast<uint32_t>(chunk.selected_row(probe_position_));
      const Slot* slot = probe_slots_[probe_position_];
      if (!matches_pending_) {
        if (slot == nullptr || semi || anti) {
          // Semi and Anti emit the probe row alone; the others get here only without partners.
          ++probe_position_;
          // Semi and Anti emit each probe row at most once, however many build rows share its key.
          const bool emit = semi ? slot != nullptr : anti ? slot == nullptr : keep_unmatched_probe;
          if (emit) {
            if (auto error = push_row(chunk, row, kNone, 0)) return *error;
            if (output_full()) return materialize(&chunk, width);
          }
          continue;
        }
        // kFirst means the slot's inline row comes next; match_ then follows more_head and each
        // entry's next until kNone.
        match_ = kFirst;
        matches_pending_ = true;
      }
      while (match_ != kNone) {
        uint32_t build_chunk, build_row;
        if (match_ == kFirst) {
          build_chunk = slot->chunk;
          build_row = slot->row;
          match_ = slot->more_head;
        } else {
          const Entry& e = entries_[match_];
          build_chunk = e.chunk;
          build_row = e.row;
          match_ = e.next;
        }
        if (marks_build()) build_matched_[build_chunk][build_row] = 1;
        if (auto error = push_row(chunk, row, build_chunk, build_row)) return *error;
        // When the output fills mid-chain, match_ and matches_pending_ keep the place, so the next
        // call resumes with this probe row's next partner. If that was its last partner, the row
        // is finished now so it is not revisited.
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
    // A chunk that produced rows returns them and is dropped. One that produced none is dropped
    // and the next probe chunk is pulled, so the probe phase never returns an empty chunk.
    if (!out_rows_.empty()) {
      DataChunk out = materialize(&chunk, width);
      probe_chunk_.reset();
      return out;
    }
    probe_chunk_.reset();
  }
}

void HashJoinOperator::reset() {
  // Returns the operator to its unbuilt state, so the next call rebuilds the table from the reset
  // build input; the interrupt pointer is kept.
  probe_child_->reset();
  build_child_->reset();
  build_chunks_.clear();
  int_slots_.clear();
  null_slot_ = Slot();
  bool_slots_[0] = bool_slots_[1] = Slot();
  other_slots_.clear();
  entries_.clear();
  build_matched_.clear();
  probe_chunk_.reset();
  probe_slots_.clear();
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
