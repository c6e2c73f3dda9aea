/*
 * Turns a node list and an edge list into a GraphSnapshot. Listed ids, sorted and deduplicated,
 * take positions 0 .. k−1, and endpoints missing from the list take later positions. One fill
 * routine builds both CSRs, out by source and in by target. enumerated_position keeps only
 * positions that is_enumerated accepts.
 */
#include "adapters/algo/snapshot.h"

#include <algorithm>

namespace tessarn::algo {
namespace {

// Counting sort of edge slots by key position into a CSR, keeping input order within a position.
void fill_csr(Csr& csr, size_t positions, std::span<const SnapshotEdge> edges, const std::vector<Pos>& from,
              const std::vector<Pos>& to, bool weighted) {
  csr.offsets.assign(positions + 1, 0);
  for (Pos p : from) ++csr.offsets[p + 1];
  for (size_t p = 0; p < positions; ++p) csr.offsets[p + 1] += csr.offsets[p];
  csr.targets.resize(edges.size());
  csr.edges.resize(edges.size());
  if (weighted) csr.weights.resize(edges.size());
  // cursor holds each position's next free slot; filling in edge order keeps input order within a
  // position. Example: from = [2, 0, 2] over 3 positions gives offsets [0, 1, 1, 3] and slots 1,
  // 0, 2.
  std::vector<uint64_t> cursor(csr.offsets.begin(), csr.offsets.end() - 1);
  for (size_t i = 0; i < edges.size(); ++i) {
    uint64_t slot = cursor[from[i]]++;
    csr.targets[slot] = to[i];
    csr.edges[slot] = edges[i].id;
    if (weighted) csr.weights[slot] = edges[i].weight;
  }
}

}  // namespace

GraphSnapshot GraphSnapshot::from_edges(std::vector<NodeId> nodes, std::span<const SnapshotEdge> edges,
                                        bool weighted) {
  GraphSnapshot g;
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  g.weighted_ = weighted;
  g.node_count_ = nodes.size();
  g.ids_ = std::move(nodes);
  g.positions_.reserve(g.ids_.size());
  for (size_t i = 0; i < g.ids_.size(); ++i) g.positions_.emplace(g.ids_[i], static_cast<Pos>(i));

  auto position_of = [&g](NodeId id) {
    // An endpoint outside the node list gets the next position after all listed ones, in
    // first-seen order, and its id is appended to ids_.
    auto [it, inserted] = g.positions_.try_emplace(id, static_cast<Pos>(g.ids_.size()));
    if (inserted) g.ids_.push_back(id);
    return it->second;
  };
  std::vector<Pos> sources(edges.size()), targets(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    sources[i] = position_of(edges[i].source);
    targets[i] = position_of(edges[i].target);
  }
  fill_csr(g.out_, g.ids_.size(), edges, sources, targets, weighted);
  fill_csr(g.in_, g.ids_.size(), edges, targets, sources, weighted);
  return g;
}

std::optional<Pos> GraphSnapshot::position(NodeId id) const {
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::optional<Pos> GraphSnapshot::enumerated_position(NodeId id) const {
  auto p = position(id);
  if (p && is_enumerated(*p)) return p;
  return std::nullopt;
}

}  // namespace tessarn::algo
