#pragma once
// The whole visible graph with labels, edge types and properties, read at one epoch: what a
// conversion into another library's graph object needs, collected before any of that library's
// code runs (so no engine lock is held while it does).

#include <vector>

#include "algo/snapshot.h"
#include "common/interrupt.h"
#include "common/read_view.h"
#include "common/result.h"
#include "core/store/graph_views.h"
#include "core/store/lpg_store.h"

namespace tessarn::adapters {

struct GraphContents {
  // The snapshot's enumerated nodes in its order (ascending ids).
  std::vector<Node> nodes;
  // Their outgoing edges: by source in the order of `nodes`, then in insertion order. An edge may
  // end at a node that is no longer visible; the snapshot still lists it.
  std::vector<Edge> edges;
};

// Reads every node and edge of `g` from `store` as `view` sees them; `view` must be the snapshot's
// own epoch and stay in use meanwhile. Entities no longer readable are left out. Fails only with
// interrupted().
Result<GraphContents> read_graph_contents(const LpgStore& store, const algo::GraphSnapshot& g, const ReadView& view,
                                          Interrupt* interrupt);

}  // namespace tessarn::adapters
