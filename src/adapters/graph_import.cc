/*
 * Turns keyed nodes and edges into column batches for one bulk import. Nodes form runs of equal
 * labels, each node key maps to the node's index in the input, and edges form runs of equal type
 * whose endpoints are those indices. Every batch keeps one value vector per property key, padded
 * with nulls so all vectors stay as long as the row count.
 */
#include "adapters/graph_import.h"

#include <absl/container/flat_hash_map.h>

namespace tessarn::adapters {
namespace {

// The batch's column for `key`, added (all nulls so far) on first use.
std::vector<Value>& column_of(std::vector<ImportColumn>& columns, std::string_view key, uint64_t rows) {
  for (ImportColumn& column : columns)
    if (column.key == key) return column.values;
  // A new column is filled with `rows` nulls so that it lines up with the rows already in the
  // batch.
  columns.push_back(ImportColumn{std::string(key), std::vector<Value>(rows)});
  return columns.back().values;
}

template <typename Batch>
void add_row(Batch& batch, uint64_t row, std::span<const PropertyToImport> properties) {
  // Every existing column first gets a null for the new row, so that a property absent from this
  // row reads as null. A column first created here gets row + 1 nulls: for row 2 that is three
  // nulls, and [2] is then set.
  for (ImportColumn& column : batch.columns) column.values.emplace_back();
  // If a key repeats within one row, the later value overwrites the earlier one.
  for (const PropertyToImport& p : properties) column_of(batch.columns, p.key, row + 1)[row] = p.value;
}

}  // namespace

Result<ImportSummary> import_graph(TessarnDB& db, std::span<const NodeToImport> nodes,
                                   std::span<const EdgeToImport> edges, Interrupt* interrupt) {
  // Consecutive nodes with the same labels share a batch, consecutive edges with the same type
  // too: ids follow the order given, and the common case is one batch of each.
  ImportSummary summary;
  std::vector<NodeBatch> node_batches;
  absl::flat_hash_map<int64_t, uint64_t> position_of_key;
  position_of_key.reserve(nodes.size());
  for (uint64_t position = 0; position < nodes.size(); ++position) {
    const NodeToImport& node = nodes[position];
    if (node_batches.empty() || node_batches.back().labels != node.labels)
      node_batches.push_back(NodeBatch{node.labels, 0, {}});
    NodeBatch& batch = node_batches.back();
    // The row index passed is the count before the increment.
    add_row(batch, batch.count++, node.properties);
    // insert_or_assign lets a repeated key point to the later node, while both nodes are still
    // created.
    position_of_key.insert_or_assign(node.key, position);
  }
  if (poll(interrupt)) return interrupted();
  std::vector<EdgeBatch> edge_batches;
  for (const EdgeToImport& edge : edges) {
    auto source = position_of_key.find(edge.source);
    auto target = position_of_key.find(edge.target);
    if (source == position_of_key.end() || target == position_of_key.end()) {
      ++summary.skipped_edges;
      continue;
    }
    if (edge_batches.empty() || edge_batches.back().type != edge.type)
      edge_batches.push_back(EdgeBatch{edge.type, {}, {}, true, {}});
    EdgeBatch& batch = edge_batches.back();
    uint64_t row = batch.sources.size();
    // Endpoints are indices into `nodes` across all node batches, not rows within one batch.
    batch.sources.push_back(source->second);
    batch.targets.push_back(target->second);
    add_row(batch, row, edge.properties);
  }
  if (poll(interrupt)) return interrupted();
  TESSARN_TRY(db.import_batches(node_batches, edge_batches));
  summary.nodes = nodes.size();
  // skipped_edges counts only edges taken from `edges`, so this subtraction cannot go below zero.
  summary.edges = edges.size() - summary.skipped_edges;
  return summary;
}

}  // namespace tessarn::adapters
