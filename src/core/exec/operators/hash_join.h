#pragma once
// HashJoinOperator: joins a probe (left) input with a build (right) input on equal keys. The build
// input is read completely on the first next() and indexed by key; the probe input is streamed and
// each row looks up its partners. Output rows hold the probe columns, then the build columns
// (Semi and Anti: probe columns only), in chunks of at most 2048 rows: probe rows in input order,
// each with its partners in build arrival order, then (Right, Full) the build rows that found no
// partner, with NULL probe columns.
//
// A single key column that is NULL is not indexed for Inner, Cross, Semi and Anti joins, so NULL
// finds no partner there; Left, Right and Full joins index it, so NULL keys match each other.
// With no key columns every row has the same empty key, which makes a Cross join.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/logical_type.h"
#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/exec/operators/hash_key.h"

namespace tessarn {

// The join types, in the order of the logical plan's join types.
enum class JoinType : uint8_t { Inner, Left, Right, Full, Cross, Semi, Anti };

class HashJoinOperator : public Operator {
 public:
  HashJoinOperator(OperatorPtr probe_child, OperatorPtr build_child, std::vector<size_t> probe_keys,
                   std::vector<size_t> build_keys, JoinType join_type, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "HashJoin"; }
  // Polled per output chunk (a cross product can emit many from one input chunk).
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }

  // The key of physical row `row`: one column gives that column's key (an error when the column is
  // not in the chunk); several or no columns give a Composite (a missing column gives a Null part).
  static std::optional<OperatorError> extract_key(const DataChunk& chunk, size_t row,
                                                  std::span<const size_t> key_columns, HashKey& out);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kFirst = UINT32_MAX - 1;  // a key's inline row

  // The build rows of one key in arrival order: the first inline (most keys have one row), the
  // rest chained through entries_.
  struct Slot {
    uint32_t chunk = kNone;  // kNone: no row yet
    uint32_t row = 0;
    uint32_t more_head = kNone;
    uint32_t more_tail = kNone;
  };
  struct Entry {
    uint32_t chunk;
    uint32_t row;
    uint32_t next;
  };
  // A pending output row: a probe row and a build row (chunk kNone: no build row) or, while
  // emitting unmatched build rows, no probe row.
  struct OutRow {
    uint32_t probe_row;
    uint32_t build_chunk;
    uint32_t build_row;
  };

  std::optional<OperatorError> build();
  // The slot holding the key of `row`; `create` makes it when missing (otherwise nullptr).
  std::optional<OperatorError> find_slot(const DataChunk& chunk, size_t row, std::span<const size_t> key_columns,
                                         bool create, Slot*& slot);
  void append(Slot& slot, uint32_t chunk, uint32_t row);
  // Looks up every live row of the new probe chunk at once: the independent look-ups overlap their
  // cache misses, which a look-up interleaved with emitting rows cannot.
  std::optional<OperatorError> look_up_probe_chunk();
  std::optional<OperatorError> push_row(const DataChunk& probe, uint32_t probe_row, uint32_t build_chunk,
                                        uint32_t build_row);
  // Builds the output chunk from out_rows_ (and clears them): columns below `probe_width` from
  // `probe` (NULL without one), the rest from the build rows (NULL without one).
  DataChunk materialize(const DataChunk* probe, size_t probe_width);
  OperatorResult emit_unmatched_build();
  bool output_full() const { return out_rows_.size() >= kChunkCapacity; }
  bool marks_build() const { return join_type_ == JoinType::Right || join_type_ == JoinType::Full; }

  OperatorPtr probe_child_;
  OperatorPtr build_child_;
  std::vector<size_t> probe_keys_;
  std::vector<size_t> build_keys_;
  JoinType join_type_;
  std::vector<LogicalType> output_types_;

  // The build index. Keys of the Int64 variant (identifiers, integers, floats, timestamps) sit in
  // a table keyed by the bare 64 bits, Null and Bool keys in three fixed slots, every other key in
  // a table keyed by HashKey; the variants never equal each other, so the split changes nothing.
  std::vector<DataChunk> build_chunks_;
  absl::flat_hash_map<uint64_t, Slot> int_slots_;
  Slot null_slot_;
  Slot bool_slots_[2];
  absl::flat_hash_map<HashKey, Slot> other_slots_;
  std::vector<Entry> entries_;
  std::vector<std::vector<uint8_t>> build_matched_;  // Right, Full: per build chunk, per physical row
  HashKey scratch_;                                  // reused for keys of the general form

  std::optional<DataChunk> probe_chunk_;
  std::vector<const Slot*> probe_slots_;  // per live row of probe_chunk_: its partners, or nullptr
  size_t probe_position_ = 0;    // ordinal of the current probe row among the chunk's live rows
  uint32_t match_ = kNone;       // next partner of the current row: kFirst, an entry, or kNone
  bool matches_pending_ = false;  // the current probe row's partners are being emitted
  std::vector<OutRow> out_rows_;  // rows of the output chunk being assembled
  Interrupt* interrupt_ = nullptr;

  bool build_done_ = false;
  bool emitting_unmatched_ = false;
  bool ended_ = false;
  size_t unmatched_chunk_ = 0;
  size_t unmatched_row_ = 0;  // ordinal among the live rows of build chunk `unmatched_chunk_`
};

}  // namespace tessarn
