/*
 * Builds row keys for DISTINCT and filters a stream with them. key_part turns a cell into a tagged
 * KeyPart, and RowKey::from_row collects parts over the key columns or all columns.
 * DistinctOperator keeps a hash set of keys seen since the last reset and emits a row only when
 * its key is new.
 */
#include "core/exec/operators/distinct.h"

#include <bit>

#include "core/exec/operators/row_copy.h"

namespace tessarn {
namespace {

// A part with only tag and bits set, and an empty text value.
KeyPart scalar(KeyPart::Tag tag, uint64_t bits) {
  KeyPart part;
  part.tag = tag;
  part.bits = bits;
  return part;
}

// Converts a boxed Value. The default KeyPart has the Null tag, and kinds without their own tag
// fall to Text with their debug text.
KeyPart from_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Bool: return scalar(KeyPart::Tag::Bool, v.as_bool() ? 1 : 0);
    case ValueKind::Int64: return scalar(KeyPart::Tag::Int, static_cast<uint64_t>(v.as_int64()));
    // Floats compare by bit pattern, so two NaNs with the same bits are the same part.
    case ValueKind::Float64: return scalar(KeyPart::Tag::Float, std::bit_cast<uint64_t>(v.as_float64()));
    case ValueKind::String: {
      KeyPart part;
      part.tag = KeyPart::Tag::String;
      part.text = v;
      return part;
    }
    default: {
      KeyPart part;
      part.tag = KeyPart::Tag::Text;
      // The Text tag differs from the String tag, so a string that spells another value's debug
      // text does not match that value.
      part.text = Value::string(v.debug());
      return part;
    }
  }
}

}  // namespace

KeyPart key_part(const DataChunk& chunk, size_t column, size_t row) {
  if (column >= chunk.columns.size()) return {};
  const ValueVector& v = chunk.columns[column];
  if (v.is_null(row) || row >= v.len()) return {};
  // Typed columns are read raw: no Value is built for scalars.
  switch (v.kind()) {
    case VectorKind::Bool: return scalar(KeyPart::Tag::Bool, v.bools()[row]);
    case VectorKind::Int64: return scalar(KeyPart::Tag::Int, static_cast<uint64_t>(v.ints()[row]));
    case VectorKind::Float64: return scalar(KeyPart::Tag::Float, std::bit_cast<uint64_t>(v.floats()[row]));
    case VectorKind::NodeId:
    // Ids take the Int tag, so node id 5 and the integer 5 give equal parts.
    case VectorKind::EdgeId: return scalar(KeyPart::Tag::Int, v.ids()[row]);
    case VectorKind::String:
    case VectorKind::Generic: return from_value(v.values()[row]);
  }
  // Reached only for a kind outside the cases above; such a cell counts as NULL.
  return {};
}

RowKey RowKey::from_row(const DataChunk& chunk, size_t row, std::span<const size_t> key_columns) {
  RowKey key;
  key.parts.reserve(key_columns.size());
  for (size_t column : key_columns) key.parts.push_back(key_part(chunk, column, row));
  return key;
}

RowKey RowKey::from_row(const DataChunk& chunk, size_t row) {
  RowKey key;
  key.parts.reserve(chunk.columns.size());
  for (size_t column = 0; column < chunk.columns.size(); ++column) key.parts.push_back(key_part(chunk, column, row));
  return key;
}

DistinctOperator::DistinctOperator(OperatorPtr child, std::vector<LogicalType> output_types,
                                   std::optional<std::vector<size_t>> key_columns)
    : child_(std::move(child)), output_types_(std::move(output_types)), key_columns_(std::move(key_columns)) {}

// Keeps pulling until a chunk yields at least one new row. A chunk made only of duplicates is
// skipped, so an empty chunk is never returned.
OperatorResult DistinctOperator::next() {
  for (;;) {
    OperatorResult result = child_->next();
    if (!result.has_chunk()) return result;
    const DataChunk& chunk = result.chunk();
    auto builder = DataChunkBuilder::with_capacity(output_types_, kChunkCapacity);
    chunk.for_each_selected([&](size_t row) {
      RowKey key = key_columns_ ? RowKey::from_row(chunk, row, *key_columns_) : RowKey::from_row(chunk, row);
      // insert reports true only for a key not yet in seen_, and the key is moved into the set.
      if (seen_.insert(std::move(key)).second) append_full_row(chunk, row, builder);
    });
    if (builder.count > 0) return std::move(builder).finish();
  }
}

void DistinctOperator::reset() {
  child_->reset();
  // Clearing seen_ with the child lets a rerun emit every first occurrence again.
  seen_.clear();
}

}  // namespace tessarn
