/*
 * Keeps one column's rows in whichever typed array its kind selects, with len_ as the row count
 * and the null flags added only once some row is NULL. Single appends go through grow() or
 * push_null(), which keep the flags, when present, one per row. get_value and the id getters read
 * rows back and give nullopt past the stored data. copy_row_to moves one row between vectors.
 * append_selected copies a chunk's live rows in bulk, or row by row when the kinds differ, and
 * then rebuilds the flags for rows it could not fill.
 */
#include "core/exec/value_vector.h"

#include <algorithm>

#include "core/exec/data_chunk.h"

namespace tessarn {
namespace {

// Built once, on first use, and reused as every String column's placeholder.
const Value& empty_string() {
  static const Value kEmpty = Value::string("");
  return kEmpty;
}

}  // namespace

// All integer widths share Int64 storage and both float widths share Float64; every other type id
// is kept as boxed Values.
VectorKind vector_kind_for(const LogicalType& type) {
  using Id = LogicalType::Id;
  switch (type.id()) {
    case Id::Bool: return VectorKind::Bool;
    case Id::Int8:
    case Id::Int16:
    case Id::Int32:
    case Id::Int64: return VectorKind::Int64;
    case Id::Float32:
    case Id::Float64: return VectorKind::Float64;
    case Id::String: return VectorKind::String;
    case Id::Node: return VectorKind::NodeId;
    case Id::Edge: return VectorKind::EdgeId;
    default: return VectorKind::Generic;
  }
}

ValueVector ValueVector::with_capacity(LogicalType data_type, size_t capacity) {
  VectorKind kind = vector_kind_for(data_type);
  ValueVector v(std::move(data_type), kind);
  v.reserve(capacity);
  return v;
}

// Only the array that this vector's kind uses is reserved; the others stay empty.
void ValueVector::reserve(size_t capacity) {
  switch (kind_) {
    case VectorKind::Bool: bools_.reserve(capacity); break;
    case VectorKind::Int64: ints_.reserve(capacity); break;
    case VectorKind::Float64: floats_.reserve(capacity); break;
    case VectorKind::NodeId:
    case VectorKind::EdgeId: ids_.reserve(capacity); break;
    case VectorKind::String:
    case VectorKind::Generic: values_.reserve(capacity); break;
  }
}

size_t ValueVector::stored() const {
  switch (kind_) {
    case VectorKind::Bool: return bools_.size();
    case VectorKind::Int64: return ints_.size();
    case VectorKind::Float64: return floats_.size();
    case VectorKind::NodeId:
    case VectorKind::EdgeId: return ids_.size();
    case VectorKind::String:
    case VectorKind::Generic: return values_.size();
  }
  // Reached only for a kind value outside the enum's listed members.
  return 0;
}

// A NULL row still takes a slot in the storage array, so a row's index in the array stays equal to
// its row number.
void ValueVector::push_placeholder() {
  switch (kind_) {
    case VectorKind::Bool: bools_.push_back(0); break;
    case VectorKind::Int64: ints_.push_back(0); break;
    case VectorKind::Float64: floats_.push_back(0.0); break;
    case VectorKind::NodeId:
    case VectorKind::EdgeId: ids_.push_back(0); break;
    case VectorKind::String: values_.push_back(empty_string()); break;
    case VectorKind::Generic: values_.emplace_back(); break;
  }
}

void ValueVector::push_null() {
  push_placeholder();
  if (!has_validity_) {
    // Every earlier row held a value.
    validity_.assign(len_, 1);
    has_validity_ = true;
  }
  // For example, after three values the first push_null leaves flags [1,1,1,0] and len_ 4.
  validity_.push_back(0);
  ++len_;
}

void ValueVector::push_value(const Value& value) {
  if (value.is_null()) {
    push_null();
    return;
  }
  ValueKind k = value.kind();
  switch (kind_) {
    case VectorKind::Bool:
      bools_.push_back(k == ValueKind::Bool && value.as_bool() ? 1 : 0);
      break;
    case VectorKind::Int64:
      // A Float64 value such as 2.5 pushed into an Int64 column stores 0, not 2: no numeric
      // conversion is made.
      ints_.push_back(k == ValueKind::Int64 ? value.as_int64() : 0);
      break;
    case VectorKind::Float64:
      floats_.push_back(k == ValueKind::Float64 ? value.as_float64() : 0.0);
      break;
    case VectorKind::String:
      values_.push_back(k == ValueKind::String ? value : empty_string());
      break;
    case VectorKind::NodeId:
    case VectorKind::EdgeId:
      // Identifiers arrive as the Int64 values that get_value hands back, so an id read out and
      // pushed again keeps its number.
      ids_.push_back(k == ValueKind::Int64 ? static_cast<uint64_t>(value.as_int64()) : 0);
      break;
    case VectorKind::Generic:
      values_.push_back(value);
      break;
  }
  grow();
}

void ValueVector::push_node_id(NodeId id) {
  if (kind_ != VectorKind::NodeId) return;
  ids_.push_back(id.value);
  grow();
}

// This bulk path skips grow(), so it extends the flags itself, and only when they already exist,
// keeping one flag per row.
void ValueVector::push_node_ids(std::span<const NodeId> ids) {
  if (kind_ != VectorKind::NodeId) return;
  size_t at = ids_.size();
  ids_.resize(at + ids.size());
  for (size_t i = 0; i < ids.size(); ++i) ids_[at + i] = ids[i].value;
  if (has_validity_) validity_.resize(validity_.size() + ids.size(), 1);
  len_ += ids.size();
}

void ValueVector::push_edge_id(EdgeId id) {
  if (kind_ != VectorKind::EdgeId) return;
  ids_.push_back(id.value);
  grow();
}

// The null flag is checked before the bounds, so a flagged row reads as Null even when its slot
// lies past the storage.
std::optional<Value> ValueVector::get_value(size_t row) const {
  if (is_null(row)) return Value::null();
  if (row >= stored()) return std::nullopt;
  switch (kind_) {
    case VectorKind::Bool: return Value::boolean(bools_[row] != 0);
    case VectorKind::Int64: return Value::integer(ints_[row]);
    case VectorKind::Float64: return Value::floating(floats_[row]);
    case VectorKind::NodeId:
    case VectorKind::EdgeId: return Value::integer(static_cast<int64_t>(ids_[row]));
    case VectorKind::String:
    case VectorKind::Generic: return values_[row];
  }
  return std::nullopt;
}

std::optional<NodeId> ValueVector::get_node_id(size_t row) const {
  if (kind_ != VectorKind::NodeId || is_null(row) || row >= ids_.size()) return std::nullopt;
  return NodeId(ids_[row]);
}

std::optional<EdgeId> ValueVector::get_edge_id(size_t row) const {
  if (kind_ != VectorKind::EdgeId || is_null(row) || row >= ids_.size()) return std::nullopt;
  return EdgeId(ids_[row]);
}

// A NULL source row becomes NULL in the destination whatever the kinds are. A Generic source goes
// through push_value's conversion rules. Otherwise nothing is appended when the kinds differ,
// which append_selected detects from an unchanged len_.
void ValueVector::copy_row_to(size_t row, ValueVector& destination) const {
  if (is_null(row)) {
    destination.push_null();
    return;
  }
  if (kind_ == VectorKind::Generic) {
    if (row < values_.size()) destination.push_value(values_[row]);
    return;
  }
  if (destination.kind_ != kind_ || row >= stored()) return;
  switch (kind_) {
    case VectorKind::Bool: destination.bools_.push_back(bools_[row]); break;
    case VectorKind::Int64: destination.ints_.push_back(ints_[row]); break;
    case VectorKind::Float64: destination.floats_.push_back(floats_[row]); break;
    case VectorKind::NodeId:
    case VectorKind::EdgeId: destination.ids_.push_back(ids_[row]); break;
    case VectorKind::String: destination.values_.push_back(values_[row]); break;
    case VectorKind::Generic: break;
  }
  destination.grow();
}

namespace {

// Appends source[row] for each live row of `chunk` to `out`, for a typed storage array; rows
// beyond the source's data become placeholders the caller flags NULL.
template <typename T>
void append_live(const std::vector<T>& source, const DataChunk& chunk, std::vector<T>& out) {
  const size_t n = source.size();
  // Fast path: with no selection and all count rows stored, the first count elements are appended
  // in one insert.
  if (!chunk.selection && chunk.count <= n) {
    out.insert(out.end(), source.begin(), source.begin() + static_cast<ptrdiff_t>(chunk.count));
    return;
  }
  chunk.for_each_selected([&](size_t row) { out.push_back(row < n ? source[row] : T{}); });
}

}  // namespace

void ValueVector::append_selected(const ValueVector& source, const DataChunk& chunk) {
  if (source.kind_ != kind_) {
    chunk.for_each_selected([&](size_t row) {
      size_t before = len_;
      source.copy_row_to(row, *this);
      // Guarantees exactly one new row per live row even when copy_row_to appended nothing.
      if (len_ == before) push_null();
    });
    return;
  }
  const size_t first = len_;
  const size_t stored = source.stored();
  switch (kind_) {
    case VectorKind::Bool: append_live(source.bools_, chunk, bools_); break;
    case VectorKind::Int64: append_live(source.ints_, chunk, ints_); break;
    case VectorKind::Float64: append_live(source.floats_, chunk, floats_); break;
    case VectorKind::NodeId:
    case VectorKind::EdgeId: append_live(source.ids_, chunk, ids_); break;
    case VectorKind::String:
    case VectorKind::Generic: append_live(source.values_, chunk, values_); break;
  }
  const size_t added = this->stored() - first;
  // True when some live row lies at or past the source's stored data. For example, count 5 over 3
  // stored elements leaves rows 3 and 4 as T{} placeholders that must be flagged NULL.
  const bool beyond = !(chunk.selection ? std::all_of(chunk.selection->begin(), chunk.selection->end(),
                                                      [&](uint16_t row) { return row < stored; })
                                        : chunk.count <= stored);
  // Boxed rows that hold no value (rows beyond the source, or a NULL written without its flag) are
  // NULL too; a String column keeps its placeholder, the empty string, under the flag.
  const bool boxed = kind_ == VectorKind::String || kind_ == VectorKind::Generic;
  // Only the values appended by this call are scanned.
  const bool boxed_null = boxed && std::any_of(values_.begin() + static_cast<ptrdiff_t>(first), values_.end(),
                                               [](const Value& v) { return v.is_null(); });
  // Flags are built only when some appended row could be NULL. Otherwise the vector stays without
  // flags and only len_ moves.
  if (source.has_validity_ || beyond || has_validity_ || boxed_null) {
    if (!has_validity_) {
      validity_.assign(first, 1);
      has_validity_ = true;
    }
    size_t at = first;
    chunk.for_each_selected([&](size_t row) {
      // `at` walks the new elements in the order append_live added them, which is the same order
      // for_each_selected gives here.
      bool value = row < stored && !source.is_null(row) && !(boxed && values_[at].is_null());
      if (!value && kind_ == VectorKind::String) values_[at] = empty_string();
      validity_.push_back(value ? 1 : 0);
      ++at;
    });
  }
  // len_ grows by the elements actually appended, one per live row.
  len_ = first + added;
}

}  // namespace tessarn
