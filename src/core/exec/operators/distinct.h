#pragma once
// DISTINCT: keeps the first occurrence of each row key, in input order, across the whole stream.
//
// A RowKey has one part per key column. Scalars are compared by kind and bit pattern (so 1 and 1.0
// are different rows, and so are 0.0 and -0.0), strings by their characters, and every other kind
// (bytes, timestamps, lists, maps) by its debug text; NULL, an absent value and a column beyond the
// chunk are all the same NULL part. Parts of different kinds never match.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/operator.h"

namespace tessarn {

struct KeyPart {
  enum class Tag : uint8_t { Null, Bool, Int, Float, String, Text };
  Tag tag = Tag::Null;
  uint64_t bits = 0;  // Bool: 0 or 1; Int, Float: the 64-bit pattern
  Value text;         // String: the value itself (shared); Text: a String holding the debug text

  friend bool operator==(const KeyPart& a, const KeyPart& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == Tag::String || a.tag == Tag::Text) return a.text.as_string() == b.text.as_string();
    return a.bits == b.bits;
  }
  template <typename H>
  friend H AbslHashValue(H h, const KeyPart& p) {
    if (p.tag == Tag::String || p.tag == Tag::Text) return H::combine(std::move(h), p.tag, p.text.as_string());
    return H::combine(std::move(h), p.tag, p.bits);
  }
};

struct RowKey {
  absl::InlinedVector<KeyPart, 4> parts;

  // The key of physical row `row` over `key_columns`, in that order.
  static RowKey from_row(const DataChunk& chunk, size_t row, std::span<const size_t> key_columns);
  // The key over every column of the chunk.
  static RowKey from_row(const DataChunk& chunk, size_t row);

  friend bool operator==(const RowKey&, const RowKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const RowKey& k) {
    return H::combine_contiguous(std::move(h), k.parts.data(), k.parts.size());
  }
};

// The key part of one cell.
KeyPart key_part(const DataChunk& chunk, size_t column, size_t row);

class DistinctOperator : public Operator {
 public:
  // `key_columns` absent: every column is part of the key.
  DistinctOperator(OperatorPtr child, std::vector<LogicalType> output_types,
                   std::optional<std::vector<size_t>> key_columns = std::nullopt);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Distinct"; }

 private:
  OperatorPtr child_;
  std::vector<LogicalType> output_types_;
  std::optional<std::vector<size_t>> key_columns_;
  absl::flat_hash_set<RowKey> seen_;
};

}  // namespace tessarn
