/*
 * Node and edge creation operators. Each one pulls a chunk from its child and creates one element
 * per selected row through the context's writer. It copies the row's input cells into an output
 * builder and writes the new element's id as an integer into the output column. A refused write
 * stops the chunk with the writer's error.
 */
#include "core/exec/operators/create.h"

#include <absl/container/inlined_vector.h>

#include "core/exec/operators/row_copy.h"

namespace tessarn {

CreateNodeOperator::CreateNodeOperator(WriteContext context, OperatorPtr child, std::vector<std::string> labels,
                                       std::vector<PropertyAssignment> properties, size_t output_column,
                                       std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      labels_(std::move(labels)),
      properties_(std::move(properties)),
      output_column_(output_column),
      output_types_(std::move(output_types)) {}

// Builds the labels and properties for one node and hands them to the writer. The labels are views
// into labels_, so they live only as long as the operator. A null input means the stand-alone
// form.
Result<NodeId> CreateNodeOperator::create(const DataChunk* input, size_t row) {
  absl::InlinedVector<std::string_view, 4> labels(labels_.begin(), labels_.end());
  absl::InlinedVector<PropertyEntry, 8> properties;
  for (const PropertyAssignment& p : properties_) {
    if (input) {
      properties.push_back(PropertyEntry{p.name, p.source.resolve(*input, row)});
    } else if (!p.source.is_column()) {  // no input row: column sources have nothing to read
      // A non-column source is resolved against an empty chunk at row 0.
      properties.push_back(PropertyEntry{p.name, p.source.resolve(DataChunk(), 0)});
    }
  }
  return context_.writer->create_node(GraphWriter::Labels(labels.data(), labels.size()),
                                      std::span<const PropertyEntry>(properties.data(), properties.size()));
}

OperatorResult CreateNodeOperator::next() {
  // The writer check comes before the child is pulled, so a read-only context fails even when
  // there is no input.
  if (!context_.writer) return read_only();
  if (!child_) {
    // executed_ limits the child-less form to one node and one output row until reset().
    if (executed_) return OperatorResult::end();
    executed_ = true;
    Result<NodeId> node = create(nullptr, 0);
    if (!node.ok()) return refused(node.error());
    auto builder = DataChunkBuilder::with_capacity(output_types_, 1);
    // An output column at or past the builder's width is simply not written; the node is still
    // created.
    if (output_column_ < builder.columns.size())
      builder.columns[output_column_].push_value(Value::integer(static_cast<int64_t>(node->value)));
    finish_row(builder);
    return std::move(builder).finish();
  }

  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  for (size_t i = 0; i < input.row_count(); ++i) {
    // selected_row maps the i-th selected row to its physical row, so rows filtered out of the
    // chunk create no node.
    const size_t row = input.selected_row(i);
    Result<NodeId> node = create(&input, row);
    // A refusal abandons the whole chunk. Nodes created for earlier rows of this chunk are not
    // emitted.
    if (!node.ok()) return refused(node.error());
    // Only input columns below output_column_ are copied. For example, with output_column_ 2,
    // input columns 0 and 1 are copied, the node id goes to column 2, and any further input
    // columns are dropped.
    for (size_t c = 0; c < output_column_ && c < builder.columns.size(); ++c)
      append_cell(input, c, row, builder.columns[c]);
    if (output_column_ < builder.columns.size())
      builder.columns[output_column_].push_value(Value::integer(static_cast<int64_t>(node->value)));
    finish_row(builder);
  }
  return std::move(builder).finish();
}

void CreateNodeOperator::reset() {
  if (child_) child_->reset();
  // Clearing executed_ lets the child-less form create its node again on the next stream.
  executed_ = false;
}

CreateEdgeOperator::CreateEdgeOperator(WriteContext context, OperatorPtr child, size_t from_column, size_t to_column,
                                       std::string edge_type, std::vector<PropertyAssignment> properties,
                                       std::optional<size_t> output_column, std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      from_column_(from_column),
      to_column_(to_column),
      edge_type_(std::move(edge_type)),
      properties_(std::move(properties)),
      output_column_(output_column),
      output_types_(std::move(output_types)) {}

OperatorResult CreateEdgeOperator::next() {
  // Without a child there are no end nodes to connect, so no edge is ever created.
  if (!child_) return OperatorResult::end();
  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  // The writer check follows the child pull, so a child that ends at once never reports read-only.
  if (!context_.writer) return read_only();
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  // One property buffer is reused for every row of the chunk and cleared per row.
  absl::InlinedVector<PropertyEntry, 8> properties;
  for (size_t i = 0; i < input.row_count(); ++i) {
    const size_t row = input.selected_row(i);
    uint64_t from = 0, to = 0;
    // The source id is read before the target id.
    if (auto error = read_identifier(input, from_column_, row, IdColumn::From, from)) return std::move(*error);
    if (auto error = read_identifier(input, to_column_, row, IdColumn::To, to)) return std::move(*error);
    // Both ends must be there for this query: an edge to nothing would dangle.
    properties.clear();
    for (const PropertyAssignment& p : properties_) properties.push_back(PropertyEntry{p.name, p.source.resolve(input, row)});
    Result<EdgeId> created = context_.writer->create_edge(NodeId(from), NodeId(to), edge_type_,
                                                          std::span<const PropertyEntry>(properties.data(), properties.size()));
    if (!created.ok()) return refused(created.error());
    const EdgeId edge = *created;
    // When output_column_ is empty, comparing c with it is always unequal, so every column within
    // the builder's width is copied. With output_column_ 1, input column 1 is skipped and the edge
    // id takes its place.
    for (size_t c = 0; c < input.columns.size() && c < builder.columns.size(); ++c) {
      if (c != output_column_) append_cell(input, c, row, builder.columns[c]);
    }
    if (output_column_ && *output_column_ < builder.columns.size())
      builder.columns[*output_column_].push_value(Value::integer(static_cast<int64_t>(edge.value)));
    finish_row(builder);
  }
  return std::move(builder).finish();
}

void CreateEdgeOperator::reset() {
  // Only the child has state to reset.
  if (child_) child_->reset();
}

}  // namespace tessarn
