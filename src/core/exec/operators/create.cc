#include "core/exec/operators/create.h"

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

NodeId CreateNodeOperator::create(const DataChunk* input, size_t row) {
  LpgStore& store = *context_.store;
  NodeId node = store.create_node_versioned(labels_, context_.epoch(), context_.tx());
  for (const PropertyAssignment& p : properties_) {
    if (input) {
      store.set_node_property(node, p.name, p.source.resolve(*input, row));
    } else if (!p.source.is_column()) {  // no input row: column sources have nothing to read
      store.set_node_property(node, p.name, p.source.resolve(DataChunk(), 0));
    }
  }
  return node;
}

OperatorResult CreateNodeOperator::next() {
  if (!child_) {
    if (executed_) return OperatorResult::end();
    executed_ = true;
    NodeId node = create(nullptr, 0);
    auto builder = DataChunkBuilder::with_capacity(output_types_, 1);
    if (output_column_ < builder.columns.size())
      builder.columns[output_column_].push_value(Value::integer(static_cast<int64_t>(node.value)));
    finish_row(builder);
    return std::move(builder).finish();
  }

  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  input.for_each_selected([&](size_t row) {
    NodeId node = create(&input, row);
    for (size_t c = 0; c < output_column_ && c < builder.columns.size(); ++c)
      append_cell(input, c, row, builder.columns[c]);
    if (output_column_ < builder.columns.size())
      builder.columns[output_column_].push_value(Value::integer(static_cast<int64_t>(node.value)));
    finish_row(builder);
  });
  return std::move(builder).finish();
}

void CreateNodeOperator::reset() {
  if (child_) child_->reset();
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
  if (!child_) return OperatorResult::end();
  OperatorResult result = child_->next();
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  LpgStore& store = *context_.store;
  auto builder = DataChunkBuilder::with_capacity(output_types_, input.row_count());
  for (size_t i = 0; i < input.row_count(); ++i) {
    const size_t row = input.selected_row(i);
    uint64_t from = 0, to = 0;
    if (auto error = read_identifier(input, from_column_, row, IdColumn::From, from)) return std::move(*error);
    if (auto error = read_identifier(input, to_column_, row, IdColumn::To, to)) return std::move(*error);
    EdgeId edge = store.create_edge_versioned(NodeId(from), NodeId(to), edge_type_, context_.epoch(), context_.tx());
    for (const PropertyAssignment& p : properties_) store.set_edge_property(edge, p.name, p.source.resolve(input, row));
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
  if (child_) child_->reset();
}

}  // namespace tessarn
