#include "adapters/algo/flow.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace tessarn::algo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint64_t kNoArc = std::numeric_limits<uint64_t>::max();

// Residual network over the undirected simple view: arc a (an undirected slot of u) leads to
// targets[a]; rev[a] is the arc back. Self-loop arcs are their own reverse and never used.
struct ResidualNetwork {
  const Csr& arcs;
  std::vector<uint64_t> rev;
  std::vector<double> capacity;  // sum of the edges' capacities; meaningful where has_edge
  std::vector<bool> has_edge;    // some edge runs along the arc
  std::vector<double> residual;
  std::vector<double> edge_cost;  // cost of the last edge along the arc
  std::vector<double> cost;       // residual cost

  // Index of v in u's (ascending) arc list; v must be there.
  uint64_t find(Pos u, Pos v) const {
    auto first = arcs.targets.begin() + static_cast<ptrdiff_t>(arcs.begin(u));
    auto last = arcs.targets.begin() + static_cast<ptrdiff_t>(arcs.end(u));
    return static_cast<uint64_t>(std::lower_bound(first, last, v) - arcs.targets.begin());
  }

  ResidualNetwork(const GraphSnapshot& g, std::span<const double> costs) : arcs(g.undirected_simple()) {
    const size_t slots = arcs.targets.size();
    rev.resize(slots);
    capacity.assign(slots, 0.0);
    has_edge.assign(slots, false);
    edge_cost.assign(slots, 0.0);
    cost.assign(slots, 0.0);
    for (Pos u = 0; u < g.node_count(); ++u)
      for (uint64_t a = arcs.begin(u); a < arcs.end(u); ++a) rev[a] = find(arcs.targets[a], u);
    const Csr& out = g.out();
    for (Pos u = 0; u < g.node_count(); ++u) {
      for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
        Pos v = out.targets[s];
        if (!g.is_enumerated(v)) continue;
        uint64_t a = find(u, v);
        capacity[a] += out.weight(s);
        has_edge[a] = true;
        edge_cost[a] = costs.empty() ? 0.0 : costs[s];
      }
    }
    residual = capacity;
    for (uint64_t a = 0; a < slots; ++a) cost[a] = has_edge[a] ? edge_cost[a] : -edge_cost[rev[a]];
  }

  // Pushes the bottleneck of the path ending at `sink` (parent_arc per node) and returns it.
  double augment(Pos source, Pos sink, const std::vector<uint64_t>& parent_arc, const std::vector<Pos>& parent) {
    double bottleneck = kInfinity;
    for (Pos x = sink; x != source; x = parent[x]) bottleneck = std::min(bottleneck, residual[parent_arc[x]]);
    for (Pos x = sink; x != source; x = parent[x]) {
      residual[parent_arc[x]] -= bottleneck;
      residual[rev[parent_arc[x]]] += bottleneck;
    }
    return bottleneck;
  }

  void collect_flow_edges(size_t n, std::vector<FlowEdge>& out, bool with_cost) const {
    for (Pos u = 0; u < n; ++u)
      for (uint64_t a = arcs.begin(u); a < arcs.end(u); ++a) {
        if (!has_edge[a]) continue;
        double flow = capacity[a] - residual[a];
        if (flow > kFlowEpsilon) out.push_back({u, arcs.targets[a], flow, with_cost ? edge_cost[a] : 0.0});
      }
  }
};

struct Endpoints {
  Pos source;
  Pos sink;
};

std::optional<Endpoints> endpoints(const GraphSnapshot& g, NodeId source, NodeId sink) {
  auto s = g.enumerated_position(source);
  auto t = g.enumerated_position(sink);
  if (!s || !t) return std::nullopt;
  return Endpoints{*s, *t};
}

}  // namespace

std::optional<FlowResult> max_flow(const GraphSnapshot& g, NodeId source_id, NodeId sink_id) {
  auto ends = endpoints(g, source_id, sink_id);
  if (!ends) return std::nullopt;
  FlowResult result;
  if (ends->source == ends->sink) return result;
  const Pos source = ends->source, sink = ends->sink;
  const size_t n = g.node_count();

  ResidualNetwork net(g, {});
  std::vector<uint64_t> parent_arc(n, kNoArc);
  std::vector<Pos> parent(n);
  std::vector<uint32_t> visited_in(n, 0);  // round number that visited the node
  std::vector<Pos> queue(n);
  for (uint32_t round = 1;; ++round) {
    size_t head = 0, tail = 0;
    queue[tail++] = source;
    visited_in[source] = round;
    while (head < tail) {
      Pos u = queue[head++];
      if (u == sink) break;
      for (uint64_t a = net.arcs.begin(u); a < net.arcs.end(u); ++a) {
        Pos v = net.arcs.targets[a];
        if (net.residual[a] > kFlowEpsilon && visited_in[v] != round) {
          visited_in[v] = round;
          parent[v] = u;
          parent_arc[v] = a;
          queue[tail++] = v;
        }
      }
    }
    if (visited_in[sink] != round) break;
    result.max_flow += net.augment(source, sink, parent_arc, parent);
  }
  net.collect_flow_edges(n, result.flow_edges, /*with_cost=*/false);
  return result;
}

std::optional<FlowResult> min_cost_max_flow(const GraphSnapshot& g, NodeId source_id, NodeId sink_id,
                                            std::span<const double> costs) {
  auto ends = endpoints(g, source_id, sink_id);
  if (!ends) return std::nullopt;
  FlowResult result;
  if (ends->source == ends->sink) return result;
  const Pos source = ends->source, sink = ends->sink;
  const size_t n = g.node_count();

  ResidualNetwork net(g, costs);
  std::vector<double> dist(n);
  std::vector<uint64_t> parent_arc(n);
  std::vector<Pos> parent(n);
  while (true) {
    std::fill(dist.begin(), dist.end(), kInfinity);
    dist[source] = 0.0;
    // Relaxation passes in position order, each seeing the updates made earlier in it. Without a
    // reachable negative cycle n - 1 passes settle every distance, so a change in pass n means one.
    bool changed = true;
    for (size_t pass = 0; pass < n && changed; ++pass) {
      changed = false;
      for (Pos u = 0; u < n; ++u) {
        if (dist[u] == kInfinity) continue;
        for (uint64_t a = net.arcs.begin(u); a < net.arcs.end(u); ++a) {
          if (!(net.residual[a] > kFlowEpsilon)) continue;
          Pos v = net.arcs.targets[a];
          double candidate = dist[u] + net.cost[a];
          if (candidate < dist[v]) {
            dist[v] = candidate;
            parent[v] = u;
            parent_arc[v] = a;
            changed = true;
          }
        }
      }
    }
    if (changed) {
      result.negative_cycle = true;
      return result;
    }
    if (dist[sink] == kInfinity) break;
    double pushed = net.augment(source, sink, parent_arc, parent);
    result.max_flow += pushed;
    result.total_cost += dist[sink] * pushed;
  }
  net.collect_flow_edges(n, result.flow_edges, /*with_cost=*/true);
  return result;
}

}  // namespace tessarn::algo
