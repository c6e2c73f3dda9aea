/*
 * Copies one column of buffered chunks into an output vector in the order of a list of row
 * references. The constructor builds one Source per chunk and decides once whether the raw path
 * applies. append then either copies typed cells straight from those sources or falls back to
 * append_cell row by row.
 */
#include "core/exec/operators/column_gather.h"

namespace tessarn {

ColumnGather::ColumnGather(const std::vector<DataChunk>& chunks, size_t column, VectorKind output_kind)
    : column_(column), kind_(output_kind) {
  // One Source per chunk, in chunk order, so sources_[r.chunk] in gather lines up with
  // chunks[r.chunk].
  sources_.reserve(chunks.size());
  for (const DataChunk& chunk : chunks) {
    Source s;
    // A chunk without the column keeps a Source with a null vector and len 0, which also turns off
    // the raw path below.
    if (column < chunk.columns.size()) {
      const ValueVector& v = chunk.columns[column];
      s.vector = &v;
      s.has_validity = v.has_validity();
      switch (v.kind()) {
        case VectorKind::Bool: s.data = v.bools().data(); s.len = v.bools().size(); break;
        case VectorKind::Int64: s.data = v.ints().data(); s.len = v.ints().size(); break;
        case VectorKind::Float64: s.data = v.floats().data(); s.len = v.floats().size(); break;
        case VectorKind::NodeId:
        case VectorKind::EdgeId: s.data = v.ids().data(); s.len = v.ids().size(); break;
        case VectorKind::String:
        case VectorKind::Generic: s.data = v.values().data(); s.len = v.values().size(); break;
      }
    }
    // raw_ stays true only if every chunk has the column with exactly the output kind. For
    // example, with an Int64 output, one Int64 chunk and one Generic chunk, the whole gather goes
    // cell by cell.
    raw_ = raw_ && s.vector != nullptr && s.vector->kind() == output_kind;
    sources_.push_back(s);
  }
}

void ColumnGather::append(const std::vector<DataChunk>& chunks, std::span<const RowRef> refs, ValueVector& out) const {
  if (!raw_) {
    // Conversion path: append_cell reads each referenced cell from the chunks themselves, not from
    // sources_.
    for (RowRef r : refs) append_cell(chunks[r.chunk], column_, r.row, out);
    return;
  }
  // The element type given to gather must match the storage the constructor took for that kind,
  // because gather casts Source::data to it.
  switch (kind_) {
    case VectorKind::Bool: gather<uint8_t>(refs, out, [&](uint8_t b) { out.push_bool(b != 0); }); break;
    case VectorKind::Int64: gather<int64_t>(refs, out, [&](int64_t i) { out.push_int64(i); }); break;
    case VectorKind::Float64: gather<double>(refs, out, [&](double f) { out.push_float64(f); }); break;
    case VectorKind::NodeId: gather<uint64_t>(refs, out, [&](uint64_t id) { out.push_node_id(NodeId(id)); }); break;
    case VectorKind::EdgeId: gather<uint64_t>(refs, out, [&](uint64_t id) { out.push_edge_id(EdgeId(id)); }); break;
    case VectorKind::String:
    case VectorKind::Generic: gather<Value>(refs, out, [&](const Value& v) { out.push_value(v); }); break;
  }
}

}  // namespace tessarn
