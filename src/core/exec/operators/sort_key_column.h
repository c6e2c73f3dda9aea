#pragma once
// The values of one sort key for every buffered row, extracted once before sorting so that a
// comparison reads a plain array instead of boxing Values. A key whose column has the same typed
// storage in every chunk is kept as integers, doubles or string views; anything else (Generic
// columns, chunks that disagree on the kind) is kept as tagged cells.
//
// Ordering of one key (before `descending` reverses it): NULL is greater than every value when
// `nulls_last` is set, smaller otherwise; booleans false < true; integers and floats numerically,
// mixes included, with NaN greater than every number and equal to NaN; strings byte-wise; every
// other pair of values (different kinds, lists, maps, bytes, timestamps) is equal.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/exec/data_chunk.h"

namespace tessarn {

struct SortKey {
  size_t column = 0;
  bool descending = false;
  bool nulls_last = true;
};

// One buffered input row: a chunk of the sort's buffer and a physical row in it.
struct RowRef {
  uint32_t chunk;
  uint32_t row;
};

class SortKeyColumn {
 public:
  enum class Storage : uint8_t { Int, Float, String, Cells };

  // Extracts `key` for every row of `rows`, in order (the row's ordinal is its position there).
  SortKeyColumn(const SortKey& key, const std::vector<DataChunk>& chunks, const std::vector<RowRef>& rows);

  Storage storage() const { return storage_; }
  bool has_nulls() const { return !nulls_.empty(); }
  bool is_null(size_t ordinal) const { return !nulls_.empty() && nulls_[ordinal] != 0; }
  bool has_nan() const { return has_nan_; }
  const SortKey& key() const { return key_; }
  const std::vector<int64_t>& ints() const { return ints_; }
  const std::vector<double>& floats() const { return floats_; }
  const std::vector<std::string_view>& strings() const { return strings_; }

  // <0, 0 or >0 as row `a` sorts before, with or after row `b` under this key (direction applied).
  int compare(size_t a, size_t b) const;

 private:
  struct Cell {
    enum class Tag : uint8_t { Bool, Int, Float, String, Other };
    Tag tag = Tag::Other;
    int64_t i = 0;  // Bool as 0/1, Int
    double f = 0;
    std::string_view s;
  };

  void mark_null(size_t ordinal);
  void narrow_cells();
  static Cell cell_of(const DataChunk& chunk, size_t column, size_t row, bool& is_null);
  static int compare_cells(const Cell& a, const Cell& b);
  int compare_values(size_t a, size_t b) const;

  SortKey key_;
  Storage storage_ = Storage::Cells;
  size_t size_ = 0;  // rows
  bool has_nan_ = false;
  std::vector<uint8_t> nulls_;  // 1 = NULL; empty while no row is NULL
  std::vector<int64_t> ints_;
  std::vector<double> floats_;
  std::vector<std::string_view> strings_;  // views into Values held by the buffered chunks
  std::vector<Cell> cells_;
};

// Three-way numeric comparison of an integer and a double, exact for every pair (no rounding of
// large integers); a NaN is greater than every integer.
int compare_int_float(int64_t i, double f);

}  // namespace tessarn
