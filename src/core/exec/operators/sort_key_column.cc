/*
 * Builds, once per sort key, a flat per-row array of key values from the buffered chunks, so the
 * sort's comparisons index arrays instead of reading Values. The constructor picks a storage from
 * the chunks' vector kinds (choose_storage). If that gives Cells, it retries from the boxed value
 * kinds when every chunk holds a Generic column (uniform_storage). It then fills the chosen array
 * row by row and, if still on Cells, tries narrow_cells. NULL rows go into a byte mask that is
 * allocated lazily, and compare applies NULL placement, then compare_values, then the direction.
 */
#include "core/exec/operators/sort_key_column.h"

#include <cmath>
#include <optional>

namespace tessarn {
namespace {

template <typename T>
int three_way(T a, T b) {
  // Branch-free sign: 5 vs 3 gives 1 - 0 = 1, 3 vs 5 gives 0 - 1 = -1, and equal values give 0;
  // used against 0 to clamp a string compare result to -1, 0 or 1.
  return (a > b) - (a < b);
}

// Doubles in a total order: NaN after every number and equal to NaN, so that sorting stays a
// strict weak ordering (plain < would make NaN "equal" to all numbers, which are not all equal).
int three_way(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  // Reached only when neither is less nor greater: equal numbers (including 0.0 and -0.0) give 0;
  // NaN against 1.0 gives 1 - 0 = 1; 1.0 against NaN gives -1; two NaNs give 0.
  return std::isnan(a) - std::isnan(b);
}

// Storage kinds that compare alike share one group: identifiers read back as Int64 values.
VectorKind comparison_group(VectorKind kind) {
  return kind == VectorKind::NodeId || kind == VectorKind::EdgeId ? VectorKind::Int64 : kind;
}

bool key_is_null(const DataChunk& chunk, size_t column, size_t row) {
  // A chunk without the key column reads as NULL for all its rows, matching choose_storage, which
  // ignores such chunks.
  if (column >= chunk.columns.size()) return true;
  const ValueVector& v = chunk.columns[column];
  return v.is_null(row) || row >= v.len();
}

SortKeyColumn::Storage choose_storage(size_t column, const std::vector<DataChunk>& chunks) {
  std::optional<VectorKind> group;
  for (const DataChunk& chunk : chunks) {
    if (column >= chunk.columns.size()) continue;  // its rows are NULL: no say in the kind
    VectorKind g = comparison_group(chunk.columns[column].kind());
    // Two groups, for example Int64 in one chunk and Float64 in another, cannot share a typed
    // array, so per-row tagged cells are used.
    if (group && *group != g) return SortKeyColumn::Storage::Cells;
    group = g;
  }
  // When no chunk has the column every row is NULL, and Int is as good as any array; Bool shares
  // Int storage as 0/1.
  switch (group.value_or(VectorKind::Int64)) {
    case VectorKind::Bool:
    case VectorKind::Int64: return SortKeyColumn::Storage::Int;
    case VectorKind::Float64: return SortKeyColumn::Storage::Float;
    case VectorKind::String: return SortKeyColumn::Storage::String;
    default: return SortKeyColumn::Storage::Cells;
  }
}

// A computed key (Generic columns only) usually holds one kind in every row: it is then stored as
// that typed array directly, never as cells. Reads only the value kinds.
std::optional<SortKeyColumn::Storage> uniform_storage(size_t column, const std::vector<DataChunk>& chunks,
                                                      const std::vector<RowRef>& rows) {
  for (const DataChunk& chunk : chunks) {
    // A typed chunk alongside Generic ones means the chunks disagree, so there is no single boxed
    // kind to find here.
    if (column < chunk.columns.size() && chunk.columns[column].kind() != VectorKind::Generic) return std::nullopt;
  }
  std::optional<ValueKind> kind;
  for (const RowRef& ref : rows) {
    const DataChunk& chunk = chunks[ref.chunk];
    if (key_is_null(chunk, column, ref.row)) continue;
    ValueKind k = chunk.columns[column].values()[ref.row].kind();
    if (k == ValueKind::Null) continue;
    // A Bool row and an Int64 row count as different kinds, so such a column stays in cells; an
    // all-NULL column leaves kind empty and falls to nullopt below.
    if (kind && *kind != k) return std::nullopt;
    kind = k;
  }
  switch (kind.value_or(ValueKind::Null)) {
    case ValueKind::Bool:
    case ValueKind::Int64: return SortKeyColumn::Storage::Int;
    case ValueKind::Float64: return SortKeyColumn::Storage::Float;
    case ValueKind::String: return SortKeyColumn::Storage::String;
    default: return std::nullopt;
  }
}

}  // namespace

int compare_int_float(int64_t i, double f) {
  if (std::isnan(f)) return -1;
  // 2^63 is exactly representable while INT64_MAX is not; any double at or above it exceeds every
  // int64, and -2^63 itself is representable, so only values strictly below it are out of range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (f >= kTwo63) return -1;
  if (f < -kTwo63) return 1;
  double whole = std::trunc(f);  // now within int64 range
  auto w = static_cast<int64_t>(whole);
  if (i != w) return i < w ? -1 : 1;
  // Example: i = 3, f = 3.5 truncates to 3, and 3.0 vs 3.5 gives -1; i = -3, f = -3.5 truncates
  // toward zero to -3, and -3.0 vs -3.5 gives 1.
  return three_way(whole, f);  // equal integer parts: the fraction decides
}

SortKeyColumn::SortKeyColumn(const SortKey& key, const std::vector<DataChunk>& chunks, const std::vector<RowRef>& rows)
    : key_(key), storage_(choose_storage(key.column, chunks)), size_(rows.size()) {
  if (storage_ == Storage::Cells) storage_ = uniform_storage(key.column, chunks, rows).value_or(Storage::Cells);
  const size_t n = size_;
  // Only the chosen array is sized; the others stay empty, so the accessors for any other storage
  // return empty vectors.
  switch (storage_) {
    case Storage::Int: ints_.resize(n); break;
    case Storage::Float: floats_.resize(n); break;
    case Storage::String: strings_.resize(n); break;
    case Storage::Cells: cells_.resize(n); break;
  }
  for (size_t ordinal = 0; ordinal < n; ++ordinal) {
    const DataChunk& chunk = chunks[rows[ordinal].chunk];
    const size_t row = rows[ordinal].row;
    if (key_is_null(chunk, key.column, row)) {
      mark_null(ordinal);
      continue;
    }
    const ValueVector& v = chunk.columns[key.column];
    // A Generic column here holds one kind (uniform_storage) or NULL.
    const Value* boxed = v.kind() == VectorKind::Generic ? &v.values()[row] : nullptr;
    // A boxed NULL inside a Generic column is the NULL case for the typed storages; the Cells
    // branch detects it itself through cell_of.
    if (boxed && boxed->is_null()) {
      mark_null(ordinal);
      continue;
    }
    switch (storage_) {
      case Storage::Int:
        switch (v.kind()) {
          case VectorKind::Bool: ints_[ordinal] = v.bools()[row]; break;
          case VectorKind::Int64: ints_[ordinal] = v.ints()[row]; break;
          case VectorKind::Generic:
            ints_[ordinal] = boxed->kind() == ValueKind::Bool ? boxed->as_bool() : boxed->as_int64();
            break;
          // The other kinds that can reach Int storage are NodeId and EdgeId, grouped with Int64
          // by comparison_group; their ids are cast to int64.
          default: ints_[ordinal] = static_cast<int64_t>(v.ids()[row]); break;
        }
        break;
      case Storage::Float:
        floats_[ordinal] = boxed ? boxed->as_float64() : v.floats()[row];
        has_nan_ = has_nan_ || std::isnan(floats_[ordinal]);
        break;
      // strings_ holds views into the chunks' Values, so the chunks passed in must outlive this
      // object.
      case Storage::String: strings_[ordinal] = v.values()[row].as_string(); break;
      case Storage::Cells: {
        bool null = false;
        cells_[ordinal] = cell_of(chunk, key.column, row, null);
        if (null) mark_null(ordinal);
        break;
      }
    }
  }
  if (storage_ == Storage::Cells) narrow_cells();
}

// A computed key (a Generic column) usually holds one kind in every row: compare it as a typed
// array then, as a typed column would be.
void SortKeyColumn::narrow_cells() {
  // Chunks that disagree can still agree row by row: an Int64 chunk plus a Generic chunk holding
  // only integers gives Cells in both choosers, yet every cell is tagged Int, so the values move
  // to ints_ here.
  std::optional<Cell::Tag> tag;
  for (size_t i = 0; i < size_; ++i) {
    if (is_null(i)) continue;
    if (tag && *tag != cells_[i].tag) return;
    tag = cells_[i].tag;
  }
  if (!tag) return;
  switch (*tag) {
    case Cell::Tag::Bool:
    case Cell::Tag::Int:
      ints_.resize(size_);
      // NULL rows copy the default 0 of their cell; compare checks is_null first and never reads
      // them.
      for (size_t i = 0; i < size_; ++i) ints_[i] = cells_[i].i;
      storage_ = Storage::Int;
      break;
    case Cell::Tag::Float:
      floats_.resize(size_);
      for (size_t i = 0; i < size_; ++i) {
        floats_[i] = cells_[i].f;
        has_nan_ = has_nan_ || (!is_null(i) && std::isnan(floats_[i]));
      }
      storage_ = Storage::Float;
      break;
    case Cell::Tag::String:
      strings_.resize(size_);
      for (size_t i = 0; i < size_; ++i) strings_[i] = cells_[i].s;
      storage_ = Storage::String;
      break;
    // Other-tagged cells have no typed array, so they stay as cells and compare equal to
    // everything.
    case Cell::Tag::Other: return;
  }
  cells_ = {};
}

void SortKeyColumn::mark_null(size_t ordinal) {
  // The mask is allocated on the first NULL only, so a key without NULLs keeps has_nulls() false
  // and is_null() a single emptiness check.
  if (nulls_.empty()) nulls_.assign(size_, 0);
  nulls_[ordinal] = 1;
}

SortKeyColumn::Cell SortKeyColumn::cell_of(const DataChunk& chunk, size_t column, size_t row, bool& is_null) {
  const ValueVector& v = chunk.columns[column];
  Cell cell;
  switch (v.kind()) {
    case VectorKind::Bool: cell.tag = Cell::Tag::Bool; cell.i = v.bools()[row]; return cell;
    case VectorKind::Int64: cell.tag = Cell::Tag::Int; cell.i = v.ints()[row]; return cell;
    case VectorKind::Float64: cell.tag = Cell::Tag::Float; cell.f = v.floats()[row]; return cell;
    case VectorKind::NodeId:
    case VectorKind::EdgeId: cell.tag = Cell::Tag::Int; cell.i = static_cast<int64_t>(v.ids()[row]); return cell;
    case VectorKind::String:
    case VectorKind::Generic: break;
  }
  // Values are kept alive by the buffered chunk, so the string views stay valid.
  const Value& value = v.values()[row];
  switch (value.kind()) {
    case ValueKind::Null: is_null = true; break;
    case ValueKind::Bool: cell.tag = Cell::Tag::Bool; cell.i = value.as_bool() ? 1 : 0; break;
    case ValueKind::Int64: cell.tag = Cell::Tag::Int; cell.i = value.as_int64(); break;
    case ValueKind::Float64: cell.tag = Cell::Tag::Float; cell.f = value.as_float64(); break;
    case ValueKind::String: cell.tag = Cell::Tag::String; cell.s = value.as_string(); break;
    default: break;  // Other: equal to everything
  }
  return cell;
}

int SortKeyColumn::compare_cells(const Cell& a, const Cell& b) {
  using Tag = Cell::Tag;
  if (a.tag == Tag::Int && b.tag == Tag::Int) return three_way(a.i, b.i);
  if (a.tag == Tag::Float && b.tag == Tag::Float) return three_way(a.f, b.f);
  if (a.tag == Tag::Int && b.tag == Tag::Float) return compare_int_float(a.i, b.f);
  if (a.tag == Tag::Float && b.tag == Tag::Int) return -compare_int_float(b.i, a.f);
  if (a.tag == Tag::Bool && b.tag == Tag::Bool) return three_way(a.i, b.i);
  if (a.tag == Tag::String && b.tag == Tag::String) return three_way(a.s.compare(b.s), 0);
  // Any remaining pair, such as Bool against Int, String against Float or anything with Other,
  // compares equal.
  return 0;
}

int SortKeyColumn::compare_values(size_t a, size_t b) const {
  switch (storage_) {
    case Storage::Int: return three_way(ints_[a], ints_[b]);
    case Storage::Float: return three_way(floats_[a], floats_[b]);
    case Storage::String: return three_way(strings_[a].compare(strings_[b]), 0);
    case Storage::Cells: return compare_cells(cells_[a], cells_[b]);
  }
  return 0;
}

int SortKeyColumn::compare(size_t a, size_t b) const {
  int r;
  bool null_a = is_null(a), null_b = is_null(b);
  if (null_a || null_b) {
    if (null_a && null_b) return 0;
    // NULL placement is fixed before the direction flip, so descending moves NULLs too: with
    // nulls_last and descending, a NULL row gets 1, then -1, and sorts first.
    r = null_a ? 1 : -1;
    if (!key_.nulls_last) r = -r;
  } else {
    r = compare_values(a, b);
  }
  return key_.descending ? -r : r;
}

}  // namespace tessarn
