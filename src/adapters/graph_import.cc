#include "adapters/graph_import.h"

#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

namespace tessarn::adapters {
namespace {

// Entries borrowing the keys of `properties`, which outlive the call they are made for.
absl::InlinedVector<PropertyEntry, 8> entries_of(std::span<const PropertyToImport> properties) {
  absl::InlinedVector<PropertyEntry, 8> entries;
  entries.reserve(properties.size());
  for (const PropertyToImport& p : properties) entries.push_back(PropertyEntry{p.key, p.value});
  return entries;
}

}  // namespace

Result<ImportSummary> import_graph(TessarnDB& db, std::span<const NodeToImport> nodes,
                                   std::span<const EdgeToImport> edges, Interrupt* interrupt) {
  ImportSummary summary;
  absl::flat_hash_map<int64_t, NodeId> node_of_key;
  node_of_key.reserve(nodes.size());
  for (const NodeToImport& node : nodes) {
    if (poll(interrupt)) return interrupted();
    absl::InlinedVector<std::string_view, 4> labels(node.labels.begin(), node.labels.end());
    auto entries = entries_of(node.properties);
    TESSARN_ASSIGN_OR_RETURN(NodeId id, db.create_node_with_props(TessarnDB::Labels(labels.data(), labels.size()), entries));
    node_of_key.insert_or_assign(node.key, id);
    ++summary.nodes;
  }
  for (const EdgeToImport& edge : edges) {
    if (poll(interrupt)) return interrupted();
    auto source = node_of_key.find(edge.source);
    auto target = node_of_key.find(edge.target);
    if (source == node_of_key.end() || target == node_of_key.end()) {
      ++summary.skipped_edges;
      continue;
    }
    auto entries = entries_of(edge.properties);
    TESSARN_TRY(db.create_edge_with_props(source->second, target->second, edge.type, entries));
    ++summary.edges;
  }
  return summary;
}

}  // namespace tessarn::adapters
