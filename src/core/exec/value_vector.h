#pragma once
// ValueVector: one column of a DataChunk. The storage kind is fixed by the declared type when the
// vector is created: scalars and identifiers are kept unboxed so scans, expansions and filters work
// on plain arrays; strings and composite values are kept as shared Values (copying a row never
// copies text). Null flags are created lazily, at the first NULL.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/ids.h"
#include "common/logical_type.h"
#include "common/value.h"

namespace tessarn {

struct DataChunk;

enum class VectorKind : uint8_t { Bool, Int64, Float64, String, NodeId, EdgeId, Generic };

// The storage kind a column of `type` uses.
VectorKind vector_kind_for(const LogicalType& type);

class ValueVector {
 public:
  static ValueVector with_capacity(LogicalType data_type, size_t capacity);

  ValueVector(ValueVector&&) noexcept = default;
  ValueVector& operator=(ValueVector&&) noexcept = default;
  ValueVector(const ValueVector&) = delete;
  ValueVector& operator=(const ValueVector&) = delete;

  VectorKind kind() const { return kind_; }
  const LogicalType& data_type() const { return data_type_; }
  uint64_t len() const { return len_; }
  bool has_validity() const { return has_validity_; }
  // True when the row is flagged NULL (rows beyond the flags are not NULL).
  bool is_null(size_t row) const { return has_validity_ && row < validity_.size() && validity_[row] == 0; }

  // Appends one row by the conversion rules: NULL sets the null flag; a value of the wrong variant
  // stores the kind's placeholder (not NULL); NodeId/EdgeId columns take Int64 identifiers.
  void push_value(const Value& value);
  void push_null();
  // Identifiers into NodeId / EdgeId columns; ignored on a column of another kind.
  void push_node_id(NodeId id);
  void push_edge_id(EdgeId id);
  // Appends many identifiers at once (a scan's chunk); ignored on a column of another kind.
  void push_node_ids(std::span<const NodeId> ids);
  // Typed appends for operators that know the column kind; the caller guarantees the kind.
  void push_int64(int64_t v) { ints_.push_back(v); grow(); }
  void push_float64(double v) { floats_.push_back(v); grow(); }
  void push_bool(bool v) { bools_.push_back(v ? 1 : 0); grow(); }
  void push_id(uint64_t id) { ids_.push_back(id); grow(); }  // NodeId and EdgeId columns
  void push_boxed(const Value& v) { values_.push_back(v); grow(); }  // Generic columns; v not NULL
  // Appends `n` identifiers for the caller to write through the returned pointer (a scan decoding
  // its bitmap); NodeId and EdgeId columns.
  uint64_t* extend_ids(size_t n) {
    const size_t at = ids_.size();
    ids_.resize(at + n);
    if (has_validity_) validity_.resize(validity_.size() + n, 1);
    len_ += n;
    return ids_.data() + at;
  }

  // The row's value (identifiers read back as Int64), Null for a NULL row, nullopt past the end.
  std::optional<Value> get_value(size_t row) const;
  std::optional<NodeId> get_node_id(size_t row) const;
  std::optional<EdgeId> get_edge_id(size_t row) const;

  // Appends row `row` of this vector to `destination`: raw elements between vectors of the same
  // typed kind (nothing when the kinds differ), converted values from a Generic source.
  void copy_row_to(size_t row, ValueVector& destination) const;
  // Appends the live rows of `chunk` (its selection, or rows 0..count-1) from `source`, a vector of
  // the same kind: raw elements and NULL flags are copied, a row beyond the source's data is NULL.
  void append_selected(const ValueVector& source, const DataChunk& chunk);

  // Raw storage for tight loops; which one is populated depends on kind().
  std::span<const uint8_t> bools() const { return bools_; }
  std::span<const int64_t> ints() const { return ints_; }
  std::span<const double> floats() const { return floats_; }
  std::span<const uint64_t> ids() const { return ids_; }  // NodeId and EdgeId columns
  std::span<const Value> values() const { return values_; }  // String and Generic columns

  void reserve(size_t capacity);

  // Records that every id now in this NodeId/EdgeId column was found visible at `epoch` by the
  // operator that wrote it (a scan), so that a reader at the same epoch may skip its own check.
  // Any later append drops the mark.
  void mark_visible_at(EpochId epoch) {
    visible_epoch_ = epoch.value;
    visible_len_ = len_;
  }
  bool known_visible_at(EpochId epoch) const { return visible_len_ == len_ && visible_epoch_ == epoch.value; }

 private:
  ValueVector(LogicalType data_type, VectorKind kind) : data_type_(std::move(data_type)), kind_(kind) {}
  void grow() {
    if (has_validity_) validity_.push_back(1);
    ++len_;
  }
  void push_placeholder();
  size_t stored() const;  // rows held by the kind's storage

  LogicalType data_type_;
  VectorKind kind_;
  bool has_validity_ = false;
  uint64_t len_ = 0;
  std::vector<uint8_t> validity_;  // 1 = value, 0 = NULL; one per row once present
  std::vector<uint8_t> bools_;
  std::vector<int64_t> ints_;
  std::vector<double> floats_;
  std::vector<uint64_t> ids_;
  std::vector<Value> values_;
  uint64_t visible_epoch_ = 0;
  uint64_t visible_len_ = ~uint64_t{0};  // len_ when marked; never equal while unmarked
};

}  // namespace tessarn
