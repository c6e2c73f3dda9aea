/*
 * Builds each output chunk of ProjectOperator from one child chunk, with one column per projection
 * and one row per selected input row. Column projections copy raw storage when the storage kinds
 * match and convert through Values otherwise. Constants repeat their Value for every row. Property
 * accesses go through project_property, which opens one record reader for the node or edge ids and
 * passes it to push_properties. A column index out of range, or a property access with no store,
 * ends the chunk with an OperatorError instead of a partial output.
 */
#include "core/exec/operators/project.h"

#include <cstdlib>
#include <string>

namespace tessarn {

ProjectOperator::ProjectOperator(OperatorPtr child, std::vector<ProjectExpr> projections,
                                 std::vector<LogicalType> output_types)
    : projections_(std::move(projections)), output_types_(std::move(output_types)), child_(std::move(child)) {
  // A mismatch is a defect of the planner, not of the query: stop before producing a torn chunk.
  if (projections_.size() != output_types_.size()) std::abort();
}

std::unique_ptr<ProjectOperator> ProjectOperator::with_store(OperatorPtr child, std::vector<ProjectExpr> projections,
                                                             std::vector<LogicalType> output_types,
                                                             std::shared_ptr<LpgStore> store, ReadView view) {
  // Constructing through the public constructor first keeps its abort on a projection and type
  // count mismatch ahead of setting the store.
  auto op = std::make_unique<ProjectOperator>(std::move(child), std::move(projections), std::move(output_types));
  op->store_ = std::move(store);
  op->view_ = view;
  return op;
}

namespace {

OperatorError column_error(uint64_t index) { return OperatorError::column_not_found("Column " + std::to_string(index)); }

// `ids` is a NodeId or EdgeId column matching IdT.
template <typename IdT, typename Visible>
[[gnu::flatten]] void push_properties(const DataChunk& input, const ValueVector& ids, const PropertyColumn<IdT>* values,
                                      const ReadView& view, Visible&& visible, ValueVector& out) {
  // With no column for the key, every selected row still gets a NULL, so the output column's
  // length stays equal to the row count.
  if (!values) {
    input.for_each_selected([&](size_t) { out.push_null(); });
    return;
  }
  std::span<const uint64_t> raw = ids.ids();
  typename PropertyColumn<IdT>::Cursor cursor(*values, view);
  const bool boxed = out.kind() == VectorKind::Generic;  // a property column's usual type
  const bool nulls = ids.has_validity();
  auto one = [&](size_t row) {
    const Value* v = nullptr;
    // A row past the id column, a NULL id or an element the visibility test rejects all read as
    // NULL, as does a stored NULL value.
    if (row < raw.size() && !(nulls && ids.is_null(row)) && visible(IdT(raw[row]))) v = cursor.get(IdT(raw[row]));
    if (!v || v->is_null()) out.push_null();
    else if (boxed) out.push_boxed(*v);
    else out.push_value(*v);
  };
  // Plain loops (not a callback per row), so the look-up and the append inline into them.
  if (input.selection) {
    // The selection holds physical row indexes, so only selected rows are pushed, in selection
    // order.
    for (uint16_t row : *input.selection) one(row);
  } else {
    for (size_t row = 0; row < input.count; ++row) one(row);
  }
}

}  // namespace

std::optional<OperatorError> ProjectOperator::project_property(const DataChunk& input,
                                                               const ProjectExpr::PropertyAccess& p,
                                                               ValueVector& out) const {
  if (p.column >= input.columns.size()) return column_error(p.column);
  if (!store_) return OperatorError::execution("Store required for property access");
  const ValueVector& ids = input.columns[p.column];
  using Reader = LpgStore::RecordReader;
  // Ids a scan already found visible at this epoch are not checked twice.
  const bool checked = ids.known_visible_at(view_.epoch);
  if (ids.kind() == VectorKind::NodeId) {
    // The reader is opened once per chunk and lives until push_properties returns, so every row's
    // lookup shares it.
    Reader reader = store_->read_records(Reader::kNodes | Reader::kNodeProperties, view_);
    push_properties<NodeId>(input, ids, reader.node_column(p.property), view_,
                            [&](NodeId id) { return checked || reader.node_visible(id); }, out);
  } else if (ids.kind() == VectorKind::EdgeId) {
    Reader reader = store_->read_records(Reader::kEdges | Reader::kEdgeProperties, view_);
    push_properties<EdgeId>(input, ids, reader.edge_column(p.property), view_,
                            [&](EdgeId id) { return checked || reader.edge_visible(id); }, out);
  } else {
    // Any other column kind has no properties to read: it gets one NULL per row, matching the
    // output count.
    for (size_t i = 0, n = input.row_count(); i < n; ++i) out.push_null();
  }
  return std::nullopt;
}

OperatorResult ProjectOperator::next() {
  OperatorResult pulled = child_->next();
  if (!pulled.has_chunk()) return pulled;
  const DataChunk& input = pulled.chunk();
  const size_t rows = input.row_count();
  DataChunk output = DataChunk::with_capacity(output_types_, rows);
  for (size_t j = 0; j < projections_.size(); ++j) {
    ValueVector& out = output.columns[j];
    const ProjectExpr& projection = projections_[j];
    if (const auto* c = std::get_if<ProjectExpr::Column>(&projection.expr)) {
      // Returning here discards the columns already filled; the error takes the place of the
      // chunk.
      if (c->index >= input.columns.size()) return column_error(c->index);
      const ValueVector& source = input.columns[c->index];
      if (source.kind() == out.kind()) {
        // Same storage: raw elements (and NULL flags) are copied, no Value is built.
        out.append_selected(source, input);
      } else {
        input.for_each_selected([&](size_t row) {
          std::optional<Value> v = source.get_value(row);
          // A cell that get_value cannot produce becomes NULL, so the column keeps one entry per
          // row.
          out.push_value(v ? *v : Value::null());
        });
      }
    } else if (const auto* k = std::get_if<ProjectExpr::Constant>(&projection.expr)) {
      // The loop runs over the output row count, not input.count, because the output has no
      // selection.
      for (size_t i = 0; i < rows; ++i) out.push_value(k->value);
    } else {
      const auto& p = std::get<ProjectExpr::PropertyAccess>(projection.expr);
      if (auto error = project_property(input, p, out)) return *error;
    }
  }
  // The count is set only after every column holds `rows` entries. For example, 3 selected rows of
  // 10 give a 3-row chunk.
  output.count = rows;
  return output;
}

}  // namespace tessarn
