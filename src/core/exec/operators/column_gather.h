#pragma once
// Copies one column of a set of buffered chunks into an output vector, rows in any order (a sort
// emits its buffer this way). When every chunk stores the column with the output's kind, cells are
// copied raw in a loop specialised for that kind, reading from a compact per-chunk table of data
// pointers; otherwise cell by cell with conversion. A chunk lacking the column, a NULL cell and a
// row beyond the column give NULL.

#include <cstddef>
#include <span>
#include <vector>

#include "core/exec/data_chunk.h"
#include "core/exec/operators/row_copy.h"
#include "core/exec/operators/sort_key_column.h"

namespace tessarn {

class ColumnGather {
 public:
  ColumnGather(const std::vector<DataChunk>& chunks, size_t column, VectorKind output_kind);

  // `chunks` are the chunks given to the constructor, unchanged since.
  void append(const std::vector<DataChunk>& chunks, std::span<const RowRef> refs, ValueVector& out) const;

 private:
  // Where one chunk keeps the column. The pointers address the chunk's heap storage, so they stay
  // valid when the vector of chunks itself is moved.
  struct Source {
    const ValueVector* vector = nullptr;
    const void* data = nullptr;
    uint64_t len = 0;
    bool has_validity = false;
  };

  template <typename T, typename Push>
  void gather(std::span<const RowRef> refs, ValueVector& out, Push&& push) const {
    constexpr size_t kAhead = 16;  // rows are in random order: start the cache misses early
    for (size_t i = 0; i < refs.size(); ++i) {
      if (i + kAhead < refs.size()) {
        const RowRef ahead = refs[i + kAhead];
        const Source& a = sources_[ahead.chunk];
        if (ahead.row < a.len) __builtin_prefetch(static_cast<const T*>(a.data) + ahead.row);
      }
      const RowRef r = refs[i];
      const Source& s = sources_[r.chunk];
      if (r.row >= s.len || (s.has_validity && s.vector->is_null(r.row))) {
        out.push_null();
      } else {
        push(static_cast<const T*>(s.data)[r.row]);
      }
    }
  }

  size_t column_;
  VectorKind kind_;
  std::vector<Source> sources_;
  bool raw_ = true;
};

}  // namespace tessarn
