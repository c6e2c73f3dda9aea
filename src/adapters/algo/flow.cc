#include "adapters/algo/flow.h"

#include <algorithm>
#include <deque>
#include <limits>

namespace tessarn::algo {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr uint64_t kNoArc = std::numeric_limits<uint64_t>::max();

// The edges between two enumerated nodes, per ordered pair (u, v), u != v: capacities summed,
// the cost of the last edge in adjacency order. Self-loops never carry flow and are left out.
struct PairArc {
  Pos from;
  Pos to;
  double capacity;
  double cost;
};

std::vector<PairArc> ordered_pairs(const GraphSnapshot& g, std::span<const double> costs) {
  std::vector<PairArc> slots;
  const Csr& out = g.out();
  for (Pos u = 0; u < g.node_count(); ++u)
    for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
      Pos v = out.targets[s];
      if (g.is_enumerated(v) && v != u) slots.push_back({u, v, out.weight(s), costs.empty() ? 0.0 : costs[s]});
    }
  // Stable: within a pair, adjacency order is kept, so the last slot's cost wins.
  std::stable_sort(slots.begin(), slots.end(), [](const PairArc& a, const PairArc& b) { return a.to < b.to; });
  std::stable_sort(slots.begin(), slots.end(), [](const PairArc& a, const PairArc& b) { return a.from < b.from; });
  std::vector<PairArc> pairs;
  for (const PairArc& a : slots) {
    if (!pairs.empty() && pairs.back().from == a.from && pairs.back().to == a.to) {
      pairs.back().capacity += a.capacity;
      pairs.back().cost = a.cost;
    } else {
      pairs.push_back(a);
    }
  }
  return pairs;
}

// Residual network: arcs grouped by tail node, ascending by head (an arc that carries edges before
// one that only returns flow); rev[a] is the arc that undoes a.
struct ResidualNetwork {
  std::vector<uint64_t> offsets;
  std::vector<Pos> head;
  std::vector<uint64_t> rev;
  std::vector<bool> has_edge;     // some edge runs along the arc
  std::vector<double> capacity;   // sum of the edges' capacities (0.0 without edges)
  std::vector<double> edge_cost;  // cost of the last edge along the arc
  std::vector<double> residual;
  std::vector<double> cost;  // residual cost

  struct Spec {
    Pos from;
    Pos to;
    bool has_edge;
    double capacity;
    double edge_cost;
    double cost;
    uint64_t partner;  // index of the reverse spec
  };

  ResidualNetwork(size_t n, std::vector<Spec> specs) : offsets(n + 1, 0) {
    std::vector<uint64_t> order(specs.size());
    for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&specs](uint64_t a, uint64_t b) {
      const Spec &x = specs[a], &y = specs[b];
      if (x.from != y.from) return x.from < y.from;
      if (x.to != y.to) return x.to < y.to;
      return x.has_edge > y.has_edge;
    });
    const size_t m = specs.size();
    head.resize(m), rev.resize(m), has_edge.resize(m), capacity.resize(m), edge_cost.resize(m), cost.resize(m);
    std::vector<uint64_t> place(m);
    for (uint64_t a = 0; a < m; ++a) {
      const Spec& spec = specs[order[a]];
      place[order[a]] = a;
      ++offsets[spec.from + 1];
      head[a] = spec.to;
      has_edge[a] = spec.has_edge;
      capacity[a] = spec.capacity;
      edge_cost[a] = spec.edge_cost;
      cost[a] = spec.cost;
    }
    for (size_t u = 0; u < n; ++u) offsets[u + 1] += offsets[u];
    for (uint64_t a = 0; a < m; ++a) rev[a] = place[specs[order[a]].partner];
    residual = capacity;
  }

  // Opposite edges u -> v and v -> u share one pair of arcs, each starting with its own edges'
  // capacity. For maximum flow this is the net-flow network: the flow value is the same as with
  // separate arcs, and flow never runs both ways.
  static ResidualNetwork shared_pairs(const GraphSnapshot& g) {
    std::vector<PairArc> pairs = ordered_pairs(g, {});
    auto find = [&pairs](Pos u, Pos v) -> const PairArc* {
      auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(u, v), [](const PairArc& a, auto key) {
        return std::make_pair(a.from, a.to) < key;
      });
      return it != pairs.end() && it->from == u && it->to == v ? &*it : nullptr;
    };
    std::vector<Spec> specs;
    for (const PairArc& p : pairs) {
      const PairArc* back = find(p.to, p.from);
      if (back != nullptr && p.from > p.to) continue;  // added with its partner
      uint64_t i = specs.size();
      specs.push_back({p.from, p.to, true, p.capacity, 0.0, 0.0, i + 1});
      specs.push_back({p.to, p.from, back != nullptr, back ? back->capacity : 0.0, 0.0, 0.0, i});
    }
    return ResidualNetwork(g.node_count(), std::move(specs));
  }

  // Every ordered pair with edges gets its own arc and its own reverse arc of negated cost: a
  // shared pair would charge the cost of the opposite edge, not a refund, for sending flow back,
  // and miss cheaper flows.
  static ResidualNetwork separate_pairs(const GraphSnapshot& g, std::span<const double> costs) {
    std::vector<Spec> specs;
    for (const PairArc& p : ordered_pairs(g, costs)) {
      uint64_t i = specs.size();
      specs.push_back({p.from, p.to, true, p.capacity, p.cost, p.cost, i + 1});
      specs.push_back({p.to, p.from, false, 0.0, 0.0, -p.cost, i});
    }
    return ResidualNetwork(g.node_count(), std::move(specs));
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

  void collect_flow_edges(size_t n, std::vector<FlowEdge>& out, bool with_cost) const {
    for (Pos u = 0; u < n; ++u)
      for (uint64_t a = begin(u); a < end(u); ++a) {
        if (!has_edge[a]) continue;
        double flow = capacity[a] - residual[a];
        if (flow > kFlowEpsilon) out.push_back({u, head[a], flow, with_cost ? edge_cost[a] : 0.0});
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

  ResidualNetwork net = ResidualNetwork::shared_pairs(g);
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
      for (uint64_t a = net.begin(u); a < net.end(u); ++a) {
        Pos v = net.head[a];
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

  ResidualNetwork net = ResidualNetwork::separate_pairs(g, costs);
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
