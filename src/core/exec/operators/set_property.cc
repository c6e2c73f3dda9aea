/*
 * For each selected row of the child's chunk, reads the entity id, resolves every assignment
 * against that row and writes it through the context's writer as an edge or node property, then
 * copies the row unchanged into the output. The first unreadable id or refused write ends the call
 * with an error. With no writer, any chunk yields read_only.
 */
#include "core/exec/operators/set_property.h"

#include "core/exec/operators/row_copy.h"

namespace tessarn {

SetPropertyOperator::SetPropertyOperator(WriteContext context, OperatorPtr child, size_t entity_column,
                                         std::vector<PropertyAssignment> properties, bool is_edge,
                                         std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      entity_column_(entity_column),
      properties_(std::move(properties)),
      is_edge_(is_edge),
      output_types_(std::move(output_types)) {}

OperatorResult SetPropertyOperator::next() {
  OperatorResult result = child_->next();
  // End or error from the child passes through unchanged, so an input with no chunks never reports
  // read_only.
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  if (!context_.writer) return read_only();
  GraphWriter& writer = *context_.writer;
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  for (size_t i = 0; i < input.row_count(); ++i) {
    const size_t row = input.selected_row(i);
    uint64_t id = 0;
    if (auto error = read_identifier(input, entity_column_, row, IdColumn::Entity, id)) return std::move(*error);
    for (const PropertyAssignment& p : properties_) {
      Value value = p.source.resolve(input, row);
      Status written = is_edge_ ? writer.set_edge_property(EdgeId(id), p.name, std::move(value))
                                : writer.set_node_property(NodeId(id), p.name, std::move(value));
      // Properties already written for this and earlier rows stay written; no chunk is emitted.
      if (!written.ok()) return refused(written.error());
    }
    // A row reaches the output only after all its properties were written.
    append_full_row(input, row, builder);
  }
  return std::move(builder).finish();
}

}  // namespace tessarn
