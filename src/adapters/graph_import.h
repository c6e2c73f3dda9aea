#pragma once
// Building a graph described by another library into a database: its nodes carry keys of their own
// (the library's node identifiers), which the edges use to name their endpoints. Everything is
// created by one bulk import (one commit on the one write path); the new nodes and edges get the
// database's own identifiers, in the order given.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/interrupt.h"
#include "common/result.h"
#include "common/value.h"
#include "engine/database.h"

namespace tessarn::adapters {

struct PropertyToImport {
  std::string key;
  Value value;
};

struct NodeToImport {
  int64_t key = 0;
  std::vector<std::string> labels;
  std::vector<PropertyToImport> properties;
};

struct EdgeToImport {
  int64_t source = 0;  // node keys
  int64_t target = 0;
  std::string type;
  std::vector<PropertyToImport> properties;
};

struct ImportSummary {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  uint64_t skipped_edges = 0;  // an endpoint key named no node
};

// Creates every node in order (a key given twice names the later node from then on), then every
// edge between the nodes its keys name; an edge naming an unknown key is skipped and counted. Fails
// with interrupted() when asked to stop before the commit, or with the database's error; either
// way nothing is created.
Result<ImportSummary> import_graph(TessarnDB& db, std::span<const NodeToImport> nodes,
                                   std::span<const EdgeToImport> edges, Interrupt* interrupt = nullptr);

}  // namespace tessarn::adapters
