#pragma once
// A bulk import: batches of nodes and edges given column by column, created by one commit on the
// one write path (and logged as one committed batch). Each batch's entities get consecutive ids.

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
};

}  // namespace tessarn
