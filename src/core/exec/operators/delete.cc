/*
 * Node and edge deletion operators. For each child chunk they read an id from one column of every
 * selected row and ask the writer to delete that element. They count the deletions the writer
 * reports as done. Each chunk becomes one count row through count_chunk, and the first error ends
 * the chunk.
 */
#include "core/exec/operators/delete.h"

namespace tessarn {

DeleteNodeOperator::DeleteNodeOperator(WriteContext context, OperatorPtr child, size_t node_column, bool detach,
                                       std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      node_column_(node_column),
      detach_(detach),
      output_types_(std::move(output_types)) {}

OperatorResult DeleteNodeOperator::next() {
  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  // The writer check follows the child pull, so an empty input never reports read-only.
  if (!context_.writer) return read_only();
  LpgStore& store = *context_.store;
  int64_t deleted = 0;
  for (size_t i = 0; i < input.row_count(); ++i) {
    uint64_t id = 0;
    if (auto error = read_identifier(input, node_column_, input.selected_row(i), IdColumn::Node, id))
      return std::move(*error);
    const NodeId node(id);
    // Without detach, a node that still has edges in the query's read view stops the chunk with an
    // Execution error before the writer is called. Deletions made for earlier rows of the chunk
    // stay done.
    if (!detach_ && store.has_edges(node, context_.view()))
      return OperatorError::execution("Cannot delete node " + display(node) + ": it still has edges");
    Result<bool> done = context_.writer->delete_node(node, detach_);
    if (!done.ok()) return refused(done.error());
    // A false result from the writer adds nothing to the count.
    if (*done) ++deleted;
  }
  // One count row per input chunk. For example, three child chunks give three rows, not one total.
  return count_chunk(output_types_, deleted);
}

DeleteEdgeOperator::DeleteEdgeOperator(WriteContext context, OperatorPtr child, size_t edge_column,
                                       std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      edge_column_(edge_column),
      output_types_(std::move(output_types)) {}

OperatorResult DeleteEdgeOperator::next() {
  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  if (!context_.writer) return read_only();
  int64_t deleted = 0;
  for (size_t i = 0; i < input.row_count(); ++i) {
    uint64_t id = 0;
    if (auto error = read_identifier(input, edge_column_, input.selected_row(i), IdColumn::Edge, id))
      return std::move(*error);
    Result<bool> done = context_.writer->delete_edge(EdgeId(id));
    if (!done.ok()) return refused(done.error());
    if (*done) ++deleted;
  }
  return count_chunk(output_types_, deleted);
}

}  // namespace tessarn
