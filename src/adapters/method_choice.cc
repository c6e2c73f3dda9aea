/*
 * Maps method names to enums and sends shortest-path and spanning-tree requests to the matching
 * algorithm. Bellman-Ford builds a whole tree from the source, so a wrapper extracts one
 * source-to-target answer from it.
 */
#include "adapters/method_choice.h"

#include <utility>

namespace tessarn::adapters {

std::optional<ShortestPathMethod> shortest_path_method(std::string_view name) {
  if (name == "dijkstra") return ShortestPathMethod::Dijkstra;
  if (name == "bellman_ford") return ShortestPathMethod::BellmanFord;
  if (name == "astar") return ShortestPathMethod::AStar;
  return std::nullopt;
}

std::optional<SpanningTreeMethod> spanning_tree_method(std::string_view name) {
  if (name == "kruskal") return SpanningTreeMethod::Kruskal;
  if (name == "prim") return SpanningTreeMethod::Prim;
  return std::nullopt;
}

namespace {

Result<algo::PathResult> bellman_ford_path(const algo::GraphSnapshot& g, NodeId source, NodeId target,
                                           Interrupt* interrupt) {
  algo::PathResult r;
  auto t = g.enumerated_position(target);
  // The tree is built even when the target is not enumerated, so a negative cycle is still
  // reported for an unknown target.
  TESSARN_ASSIGN_OR_RETURN(algo::BellmanFordResult tree, algo::bellman_ford(g, source, interrupt));
  if (tree.has_negative_cycle) {
    r.negative_cycle = true;
    return r;
  }
  if (!t) return r;
  // nullopt when the tree does not reach the target, which leaves `found` false.
  std::optional<std::vector<algo::Pos>> path = tree.path_to(*t);
  if (!path) return r;
  r.found = true;
  r.distance = tree.distance[*t];
  r.path = std::move(*path);
  return r;
}

}  // namespace

Result<algo::PathResult> shortest_path(const algo::GraphSnapshot& g, NodeId source, NodeId target,
                                       ShortestPathMethod method, Interrupt* interrupt) {
  switch (method) {
    case ShortestPathMethod::Dijkstra:
      return algo::dijkstra_path(g, source, target, interrupt);
    case ShortestPathMethod::BellmanFord:
      return bellman_ford_path(g, source, target, interrupt);
    case ShortestPathMethod::AStar:
      // The empty braces give A* no heuristic, as the header states.
      return algo::astar(g, source, target, {}, interrupt);
  }
  // Reached only for a value outside the enum; it returns a result with nothing found.
  return algo::PathResult{};
}

algo::MstResult spanning_tree(const algo::GraphSnapshot& g, SpanningTreeMethod method) {
  // Any value other than Prim, including one outside the enum, runs Kruskal.
  return method == SpanningTreeMethod::Prim ? algo::prim(g, std::nullopt) : algo::kruskal(g);
}

}  // namespace tessarn::adapters
