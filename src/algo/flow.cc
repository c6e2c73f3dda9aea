#include "algo/flow.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <queue>

namespace tessarn::algo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint64_t kNoArc = std::numeric_limits<uint64_t>::max();

// Searches ask the interrupt whether to stop once per this many nodes.
constexpr size_t kNodesPerCheck = 4096;

// The edges between two enumerated nodes, per ordered pair (u, v), u != v, capacities summed.
// Self-loops never carry flow and are left out.
struct PairArc {
  Pos from;
  Pos to;
  double capacity;
};

// Ascending by (from, to): the out-lists are already grouped by source, so pairs are aggregated
// per source with a marker per target and each source's short list is sorted on its own.
std::vector<PairArc> ordered_pairs(const GraphSnapshot& g) {
  const Csr& out = g.out();
  const size_t n = g.node_count();
  constexpr uint64_t kUnseen = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> index_of(n, kUnseen);  // target -> index in `pairs` for the current source
  std::vector<PairArc> pairs;
  pairs.reserve(out.offsets[n]);
  for (Pos u = 0; u < n; ++u) {
    const size_t first = pairs.size();
    for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
      Pos v = out.targets[s];
      if (!g.is_enumerated(v) || v == u) continue;
      if (index_of[v] == kUnseen || index_of[v] < first) {
        index_of[v] = pairs.size();
        pairs.push_back({u, v, out.weight(s)});
      } else {
        pairs[index_of[v]].capacity += out.weight(s);
      }
    }
    std::sort(pairs.begin() + static_cast<ptrdiff_t>(first), pairs.end(),
              [](const PairArc& a, const PairArc& b) { return a.to < b.to; });
  }
  return pairs;
}

// Residual network: arcs grouped by tail node, ascending by head (arcs that carry edges before
// those that only return flow, then in the order planned); rev[a] is the arc that undoes a.
struct ResidualNetwork {
  std::vector<uint64_t> offsets;
  std::vector<Pos> head;
  std::vector<uint64_t> rev;
  std::vector<bool> has_edge;     // some edge runs along the arc
  std::vector<double> capacity;   // the capacity of its edges (0.0 without edges)
  std::vector<double> edge_cost;  // cost per unit of its edge
  std::vector<double> residual;
  std::vector<double> cost;  // residual cost

  struct ArcPlan {
    Pos from;
    Pos to;
    bool has_edge;
    double capacity;
    double edge_cost;
    double cost;
    uint64_t partner;  // index of the reverse plan
  };

  ResidualNetwork(size_t n, const std::vector<ArcPlan>& plans) : offsets(n + 1, 0) {
    const size_t m = plans.size();
    // Counting placement by tail, then each tail's few arcs sorted by head (edge arcs first).
    for (const ArcPlan& plan : plans) ++offsets[plan.from + 1];
    for (size_t u = 0; u < n; ++u) offsets[u + 1] += offsets[u];
    std::vector<uint64_t> order(m);
    {
      std::vector<uint64_t> cursor(offsets.begin(), offsets.end() - 1);
      for (uint64_t i = 0; i < m; ++i) order[cursor[plans[i].from]++] = i;
    }
    for (size_t u = 0; u < n; ++u)
      std::sort(order.begin() + static_cast<ptrdiff_t>(offsets[u]), order.begin() + static_cast<ptrdiff_t>(offsets[u + 1]),
                [&plans](uint64_t a, uint64_t b) {
                  const ArcPlan &x = plans[a], &y = plans[b];
                  if (x.to != y.to) return x.to < y.to;
                  if (x.has_edge != y.has_edge) return x.has_edge > y.has_edge;
                  return a < b;
                });
    head.resize(m), rev.resize(m), has_edge.resize(m), capacity.resize(m), edge_cost.resize(m), cost.resize(m);
    std::vector<uint64_t> place(m);
    for (uint64_t a = 0; a < m; ++a) {
      const ArcPlan& plan = plans[order[a]];
      place[order[a]] = a;
      head[a] = plan.to;
      has_edge[a] = plan.has_edge;
      capacity[a] = plan.capacity;
      edge_cost[a] = plan.edge_cost;
      cost[a] = plan.cost;
    }
    for (uint64_t a = 0; a < m; ++a) rev[a] = place[plans[order[a]].partner];
    residual = capacity;
  }

  // Opposite edges u -> v and v -> u share one pair of arcs, each starting with its own edges'
  // capacity. For maximum flow this is the net-flow network: the flow value is the same as with
  // separate arcs, and flow never runs both ways.
  static ResidualNetwork shared_pairs(const GraphSnapshot& g) {
    std::vector<PairArc> pairs = ordered_pairs(g);
    auto find = [&pairs](Pos u, Pos v) -> const PairArc* {
      auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(u, v), [](const PairArc& a, auto key) {
        return std::make_pair(a.from, a.to) < key;
      });
      return it != pairs.end() && it->from == u && it->to == v ? &*it : nullptr;
    };
    std::vector<ArcPlan> plans;
    for (const PairArc& p : pairs) {
      const PairArc* back = find(p.to, p.from);
      if (back != nullptr && p.from > p.to) continue;  // added with its partner
      uint64_t i = plans.size();
      plans.push_back({p.from, p.to, true, p.capacity, 0.0, 0.0, i + 1});
      plans.push_back({p.to, p.from, back != nullptr, back ? back->capacity : 0.0, 0.0, 0.0, i});
    }
    return ResidualNetwork(g.node_count(), plans);
  }

  // Every edge gets its own arc and its own reverse arc of negated cost: merging parallel edges
  // would charge one cost for all their capacity, and a shared pair of opposite edges would charge
  // the cost of the opposite edge, not a refund, for sending flow back; both miss cheaper flows.
  static ResidualNetwork separate_edges(const GraphSnapshot& g, std::span<const double> costs) {
    const Csr& out = g.out();
    std::vector<ArcPlan> plans;
    for (Pos u = 0; u < g.node_count(); ++u) {
      for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
        Pos v = out.targets[s];
        if (!g.is_enumerated(v) || v == u) continue;
        const double cost = costs.empty() ? 0.0 : costs[s];
        uint64_t i = plans.size();
        plans.push_back({u, v, true, out.weight(s), cost, cost, i + 1});
        plans.push_back({v, u, false, 0.0, 0.0, -cost, i});
      }
    }
    return ResidualNetwork(g.node_count(), plans);
  }

  uint64_t begin(Pos u) const { return offsets[u]; }
  uint64_t end(Pos u) const { return offsets[u + 1]; }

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

  // One flow edge per ordered pair of nodes: the flow of the arcs of its edges summed, and their
  // cost per unit averaged by flow, so flow x cost adds up to what the pair cost (the edges' own
  // cost when they carry flow at one cost).
  void collect_flow_edges(size_t n, std::vector<FlowEdge>& out, bool with_cost) const {
    for (Pos u = 0; u < n; ++u) {
      uint64_t a = begin(u);
      while (a < end(u)) {
        if (!has_edge[a]) {
          ++a;
          continue;
        }
        const Pos v = head[a];
        double flow = 0.0, paid = 0.0;
        double low = kInfinity, high = -kInfinity;  // costs of the arcs that carry flow
        for (; a < end(u) && head[a] == v && has_edge[a]; ++a) {
          const double carried = capacity[a] - residual[a];
          flow += carried;
          if (!with_cost || !(carried > kFlowEpsilon)) continue;
          paid += carried * edge_cost[a];
          low = std::min(low, edge_cost[a]);
          high = std::max(high, edge_cost[a]);
        }
        if (!(flow > kFlowEpsilon)) continue;
        double cost = 0.0;
        if (with_cost) cost = low == high ? low : paid / flow;
        out.push_back({u, v, flow, cost});
      }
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

std::optional<FlowResult> max_flow(const GraphSnapshot& g, NodeId source, NodeId sink) {
  return *max_flow(g, source, sink, nullptr);
}

Result<std::optional<FlowResult>> max_flow(const GraphSnapshot& g, NodeId source_id, NodeId sink_id,
                                           Interrupt* interrupt) {
  auto ends = endpoints(g, source_id, sink_id);
  if (!ends) return std::optional<FlowResult>();
  FlowResult result;
  if (ends->source == ends->sink) return std::optional(std::move(result));
  const Pos source = ends->source, sink = ends->sink;
  const size_t n = g.node_count();

  ResidualNetwork net = ResidualNetwork::shared_pairs(g);
  // Shortest augmenting paths by a breadth-first search from both ends, which meets after far
  // fewer nodes than a search from the source alone. Layers grow on the smaller side; the layer in
  // which the two sides first meet holds a shortest path (the meeting of least total depth).
  std::vector<uint32_t> seen_forward(n, 0), seen_backward(n, 0);  // round that reached the node
  std::vector<uint32_t> depth_forward(n, 0), depth_backward(n, 0);
  std::vector<uint64_t> arc_in(n), arc_out(n);  // forward: arc into the node; backward: arc out of it
  std::vector<Pos> forward, backward, next;
  std::vector<uint64_t> path;
  uint64_t expanded = 0;
  for (uint32_t round = 1;; ++round) {
    if (poll(interrupt)) return interrupted();
    forward.assign(1, source);
    backward.assign(1, sink);
    seen_forward[source] = round;
    seen_backward[sink] = round;
    depth_forward[source] = 0;
    depth_backward[sink] = 0;
    Pos meeting = source;
    bool met = false;
    while (!met && !forward.empty() && !backward.empty()) {
      next.clear();
      expanded += std::min(forward.size(), backward.size());
      if (expanded >= kNodesPerCheck) {
        expanded = 0;
        if (poll(interrupt)) return interrupted();
      }
      uint32_t best = std::numeric_limits<uint32_t>::max();
      if (forward.size() <= backward.size()) {
        for (Pos u : forward)
          for (uint64_t a = net.begin(u); a < net.end(u); ++a) {
            Pos v = net.head[a];
            if (!(net.residual[a] > kFlowEpsilon) || seen_forward[v] == round) continue;
            seen_forward[v] = round;
            depth_forward[v] = depth_forward[u] + 1;
            arc_in[v] = a;
            next.push_back(v);
            if (seen_backward[v] == round && depth_backward[v] < best) best = depth_backward[v], meeting = v, met = true;
          }
        forward.swap(next);
      } else {
        for (Pos x : backward)
          for (uint64_t b = net.begin(x); b < net.end(x); ++b) {
            Pos u = net.head[b];
            uint64_t a = net.rev[b];  // u -> x
            if (!(net.residual[a] > kFlowEpsilon) || seen_backward[u] == round) continue;
            seen_backward[u] = round;
            depth_backward[u] = depth_backward[x] + 1;
            arc_out[u] = a;
            next.push_back(u);
            if (seen_forward[u] == round && depth_forward[u] < best) best = depth_forward[u], meeting = u, met = true;
          }
        backward.swap(next);
      }
    }
    if (!met) break;
    path.clear();
    for (Pos x = meeting; x != source; x = net.head[net.rev[arc_in[x]]]) path.push_back(arc_in[x]);
    std::reverse(path.begin(), path.end());
    for (Pos x = meeting; x != sink; x = net.head[arc_out[x]]) path.push_back(arc_out[x]);
    double bottleneck = kInfinity;
    for (uint64_t a : path) bottleneck = std::min(bottleneck, net.residual[a]);
    for (uint64_t a : path) {
      net.residual[a] -= bottleneck;
      net.residual[net.rev[a]] += bottleneck;
    }
    result.max_flow += bottleneck;
  }
  net.collect_flow_edges(n, result.flow_edges, /*with_cost=*/false);
  return std::optional(std::move(result));
}

std::optional<FlowResult> min_cost_max_flow(const GraphSnapshot& g, NodeId source, NodeId sink,
                                            std::span<const double> costs) {
  return *min_cost_max_flow(g, source, sink, costs, nullptr);
}

Result<std::optional<FlowResult>> min_cost_max_flow(const GraphSnapshot& g, NodeId source_id, NodeId sink_id,
                                                    std::span<const double> costs, Interrupt* interrupt) {
  auto ends = endpoints(g, source_id, sink_id);
  if (!ends) return std::optional<FlowResult>();
  FlowResult result;
  if (ends->source == ends->sink) return std::optional(std::move(result));
  const Pos source = ends->source, sink = ends->sink;
  const size_t n = g.node_count();

  ResidualNetwork net = ResidualNetwork::separate_edges(g, costs);
  std::vector<double> dist(n, kInfinity);
  std::vector<uint64_t> parent_arc(n);
  std::vector<Pos> parent(n);

  // First shortest paths by Bellman-Ford: relaxation passes in position order, each seeing the
  // updates made earlier in it. Without a reachable negative cycle n - 1 passes settle every
  // distance, so a change in pass n means one.
  dist[source] = 0.0;
  bool changed = true;
  for (size_t pass = 0; pass < n && changed; ++pass) {
    changed = false;
    for (Pos u = 0; u < n; ++u) {
      if (u % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
      if (dist[u] == kInfinity) continue;
      for (uint64_t a = net.begin(u); a < net.end(u); ++a) {
        if (!(net.residual[a] > kFlowEpsilon)) continue;
        Pos v = net.head[a];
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
    return std::optional(std::move(result));
  }

  // Later shortest paths by Dijkstra on reduced costs cost + potential[u] - potential[v], which
  // stay non-negative on usable arcs: potentials start as the first distances and grow by each
  // search's distances, capped at the sink's so the search may stop there. Nodes unreachable at
  // first stay so (augmenting adds arcs only between reachable nodes) and are left out.
  std::vector<double> potential = dist;
  std::vector<bool> done(n, false);
  std::vector<Pos> settled;
  using Entry = std::pair<double, Pos>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  std::vector<uint64_t> path;
  bool first = true;
  while (true) {
    if (poll(interrupt)) return interrupted();
    if (!first) {
      for (Pos v : settled) done[v] = false;
      settled.clear();
      std::fill(dist.begin(), dist.end(), kInfinity);
      dist[source] = 0.0;
      heap.push({0.0, source});
      while (!heap.empty()) {
        auto [d, u] = heap.top();
        heap.pop();
        if (done[u]) continue;
        done[u] = true;
        settled.push_back(u);
        if (settled.size() % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
        if (u == sink) break;
        for (uint64_t a = net.begin(u); a < net.end(u); ++a) {
          Pos v = net.head[a];
          if (!(net.residual[a] > kFlowEpsilon) || done[v] || potential[v] == kInfinity) continue;
          double candidate = d + std::max(0.0, net.cost[a] + potential[u] - potential[v]);
          if (candidate < dist[v]) {
            dist[v] = candidate;
            parent[v] = u;
            parent_arc[v] = a;
            heap.push({candidate, v});
          }
        }
      }
      while (!heap.empty()) heap.pop();
      if (!done[sink]) break;
      const double reach = dist[sink];
      for (Pos v = 0; v < n; ++v)
        if (potential[v] != kInfinity) potential[v] += done[v] ? dist[v] : reach;
    } else if (dist[sink] == kInfinity) {
      break;
    }
    first = false;
    // The path's cost, summed from the source as a relaxation would.
    path.clear();
    for (Pos x = sink; x != source; x = parent[x]) path.push_back(parent_arc[x]);
    double path_cost = 0.0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) path_cost += net.cost[*it];
    double pushed = net.augment(source, sink, parent_arc, parent);
    result.max_flow += pushed;
    result.total_cost += path_cost * pushed;
  }
  net.collect_flow_edges(n, result.flow_edges, /*with_cost=*/true);
  return std::optional(std::move(result));
}

}  // namespace tessarn::algo
