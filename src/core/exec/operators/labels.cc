/*
 * Applies add-label and remove-label writes one input chunk at a time. Each next() checks for a
 * writer, then hands change_labels a callback into it. change_labels pulls one child chunk, calls
 * the callback once per live row and label, and returns a one-row count chunk.
 */
#include "core/exec/operators/labels.h"

namespace tessarn {
namespace {

// Calls `change(node, label)` for every row and label in order and reports how many changed; a node
// the query cannot see is an error rather than a silent 0.
template <typename Change>
OperatorResult change_labels(Operator& child, size_t node_column, const std::vector<std::string>& labels,
                             const std::vector<LogicalType>& output_types, Change&& change) {
  OperatorResult result = child.next();
  // An end or error from the child is returned unchanged, so the stream ends where the child's
  // ends.
  if (!result.has_chunk()) return result;
  const DataChunk& input = result.chunk();
  int64_t changed = 0;
  for (size_t i = 0; i < input.row_count(); ++i) {
    uint64_t id = 0;
    // selected_row maps the live ordinal to its physical row, so rows left out by the selection
    // are never written.
    if (auto error = read_identifier(input, node_column, input.selected_row(i), IdColumn::Node, id))
      return std::move(*error);
    for (const std::string& label : labels) {
      Result<bool> done = change(NodeId(id), label);
      if (!done.ok()) return refused(done.error());
      // Only calls that report a change are counted. With two rows holding node 7, labels [A, B],
      // and A already present, adding gives 1: B on the first row, and the second row finds both
      // labels present.
      if (*done) ++changed;
    }
  }
  return count_chunk(output_types, changed);
}

}  // namespace

AddLabelOperator::AddLabelOperator(WriteContext context, OperatorPtr child, size_t node_column,
                                   std::vector<std::string> labels, std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      node_column_(node_column),
      labels_(std::move(labels)),
      output_types_(std::move(output_types)) {}

OperatorResult AddLabelOperator::next() {
  // Without a writer the operator refuses before pulling its child.
  if (!context_.writer) return read_only();
  GraphWriter& writer = *context_.writer;
  return change_labels(*child_, node_column_, labels_, output_types_, [&](NodeId node, const std::string& label) {
    return writer.add_label(node, label);
  });
}

RemoveLabelOperator::RemoveLabelOperator(WriteContext context, OperatorPtr child, size_t node_column,
                                         std::vector<std::string> labels, std::vector<LogicalType> output_types)
    : context_(std::move(context)),
      child_(std::move(child)),
      node_column_(node_column),
      labels_(std::move(labels)),
      output_types_(std::move(output_types)) {}

OperatorResult RemoveLabelOperator::next() {
  if (!context_.writer) return read_only();
  GraphWriter& writer = *context_.writer;
  return change_labels(*child_, node_column_, labels_, output_types_, [&](NodeId node, const std::string& label) {
    return writer.remove_label(node, label);
  });
}

}  // namespace tessarn
