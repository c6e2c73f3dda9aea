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

  // The key of physical row `row`: one column gives that column's key (an error when the column is
  // not in the chunk); several or no columns give a Composite (a missing column gives a Null part).
  static std::optional<OperatorError> extract_key(const DataChunk& chunk, size_t row,
                                                  std::span<const size_t> key_columns, HashKey& out);

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // One indexed build row; `next` chains the rows of one key in arrival order.
  struct Entry {
    uint32_t chunk;
    uint32_t row;
    uint32_t next;
  };
  struct Chain {
    uint32_t head;
    uint32_t tail;
  };
  // A pending output row: a probe row and a build row (chunk kNone: no build row) or, while
  // emitting unmatched build rows, no probe row.
  struct OutRow {
    uint32_t probe_row;
    uint32_t build_chunk;
    uint32_t build_row;
  };

  std::optional<OperatorError> build();
  // The key of `row`: its scalar form in `scalar` (is_scalar true) or the general form in scratch_.
  std::optional<OperatorError> compute_key(const DataChunk& chunk, size_t row, std::span<const size_t> key_columns,
                                           bool& is_scalar, ScalarHashKey& scalar);
  void insert(bool is_scalar, const ScalarHashKey& scalar, uint32_t chunk, uint32_t row);
  // The first indexed entry with the key just computed, or kNone.
  uint32_t lookup(bool is_scalar, const ScalarHashKey& scalar) const;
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

  // The build index: keys of the scalar variants in a compact table, the others by HashKey.
  std::vector<DataChunk> build_chunks_;
  absl::flat_hash_map<ScalarHashKey, Chain> scalar_table_;
  absl::flat_hash_map<HashKey, Chain> table_;
  std::vector<Entry> entries_;
  std::vector<std::vector<uint8_t>> build_matched_;  // Right, Full: per build chunk, per physical row
  HashKey scratch_;                                  // reused for keys of the general form
  size_t build_width_ = 0;                           // columns of the build input

  std::optional<DataChunk> probe_chunk_;
  size_t probe_position_ = 0;    // ordinal of the current probe row among the chunk's live rows
  uint32_t match_ = kNone;       // next partner of the current probe row to emit
  bool matches_pending_ = false;  // the current probe row's partners are being emitted
  std::vector<OutRow> out_rows_;  // rows of the output chunk being assembled

  bool build_done_ = false;
  bool emitting_unmatched_ = false;
  bool ended_ = false;
  size_t unmatched_chunk_ = 0;
  size_t unmatched_row_ = 0;  // ordinal among the live rows of build chunk `unmatched_chunk_`
};

}  // namespace tessarn
