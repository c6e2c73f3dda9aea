#pragma once
// A bulk import: batches of nodes and edges given column by column, created by one commit on the
// one write path (and logged as one committed batch). Each batch's entities get consecutive ids
// (a batch of edges in the order of their sources).

#include <cstdint>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/value.h"

namespace tessarn {

// values[i] belongs to the batch's i-th entity; a null value means the entity has no such property.
struct ImportColumn {
  std::string key;
  std::vector<Value> values;
};

struct NodeBatch {
  std::vector<std::string> labels;  // every node of the batch carries them
  uint64_t count = 0;
  std::vector<ImportColumn> columns;
};

struct EdgeBatch {
  std::string type;
  // Existing node ids; or, with `endpoints_are_new`, positions among the nodes this import creates
  // (counted across its node batches in order).
  std::vector<uint64_t> sources;
  std::vector<uint64_t> targets;
  bool endpoints_are_new = false;
  std::vector<ImportColumn> columns;
};

struct ImportedIds {
  std::vector<NodeId> first_node;  // per node batch
  std::vector<EdgeId> first_edge;  // per edge batch
  // Per edge batch: the id of row i is first_edge + edge_offsets[i]; empty when it is first_edge + i.
  // A batch's ids are consecutive, handed out in the order of the rows' sources (see
  // Transaction::import_batches), so that the edges of one node sit side by side.
  std::vector<std::vector<uint64_t>> edge_offsets;

  EdgeId edge_id(size_t batch, uint64_t row) const {
    const std::vector<uint64_t>& offsets = edge_offsets[batch];
    return EdgeId(first_edge[batch].value + (offsets.empty() ? row : offsets[row]));
  }
};

}  // namespace tessarn
