/*
 * Copies a snapshot's nodes, then the outgoing edges of each, out of the store into plain vectors,
 * checking for an interrupt before every single read.
 */
#include "adapters/graph_contents.h"

namespace tessarn::adapters {

Result<GraphContents> read_graph_contents(const LpgStore& store, const algo::GraphSnapshot& g, const ReadView& view,
                                          Interrupt* interrupt) {
  GraphContents contents;
  const algo::Csr& out = g.out();
  contents.nodes.reserve(g.node_count());
  // The CSR offset at which the position after the last enumerated node begins, which is the
  // number of outgoing edges the loop below visits; the call is skipped for an empty snapshot.
  contents.edges.reserve(g.node_count() == 0 ? 0 : out.begin(static_cast<algo::Pos>(g.node_count())));
  for (algo::Pos p = 0; p < g.node_count(); ++p) {
    if (poll(interrupt)) return interrupted();
    if (std::optional<Node> node = store.get_node(g.id(p), view)) contents.nodes.push_back(std::move(*node));
  }
  for (algo::Pos p = 0; p < g.node_count(); ++p) {
    for (uint64_t slot = out.begin(p); slot < out.end(p); ++slot) {
      if (poll(interrupt)) return interrupted();
      if (std::optional<Edge> edge = store.get_edge(out.edges[slot], view)) contents.edges.push_back(std::move(*edge));
    }
  }
  return contents;
}

}  // namespace tessarn::adapters
