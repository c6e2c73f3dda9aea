/*
 * Finds communities on an undirected view of the snapshot, where a node's neighbours are its out-
 * and in-neighbours among enumerated positions. Label propagation moves each node to its
 * neighbours' most frequent label. Louvain moves single nodes between communities while the
 * modularity gain is positive, without aggregating communities, and scores its result with
 * modularity. Both start from one community per node and end with renumber.
 */
#include "adapters/algo/community.h"

#include <limits>

namespace tessarn::algo {
namespace {

// Renumbers labels 0 .. k-1 in order of first appearance; returns k.
uint64_t renumber(std::vector<uint32_t>& labels) {
  constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> number(labels.size(), kUnset);
  uint32_t next = 0;
  for (uint32_t& label : labels) {
    // Labels must be below labels.size(). Example: [3, 3, 1, 0] becomes [0, 0, 1, 2] and 3 is
    // returned.
    if (number[label] == kUnset) number[label] = next++;
    label = number[label];
  }
  return next;
}

// Calls visit(v) for every edge endpoint seen from enumerated position u: out-neighbours, then
// in-neighbours, both restricted to enumerated positions.
template <typename Visit>
inline void for_each_undirected_entry(const GraphSnapshot& g, Pos u, Visit&& visit) {
  // A self-loop u -> u appears in both lists, so it is visited twice.
  for (Pos v : g.out().neighbours(u))
    if (g.is_enumerated(v)) visit(v);
  for (Pos v : g.in().neighbours(u))
    if (g.is_enumerated(v)) visit(v);
}

}  // namespace

std::vector<uint32_t> label_propagation(const GraphSnapshot& g, uint64_t max_iterations) {
  const size_t n = g.node_count();
  std::vector<uint32_t> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = static_cast<uint32_t>(i);
  if (n == 0) return labels;
  // Zero selects a cap of 10 passes per node: n = 3 allows 30 passes.
  const uint64_t limit = max_iterations != 0 ? max_iterations : 10 * static_cast<uint64_t>(n);

  // Dense counters indexed by label, reset through the touched list after each node.
  std::vector<uint32_t> count(n, 0);
  std::vector<uint32_t> touched;
  for (uint64_t pass = 0; pass < limit; ++pass) {
    bool changed = false;
    // Labels are updated in place, so later nodes in a pass already see the new labels of earlier
    // ones.
    for (Pos u = 0; u < n; ++u) {
      touched.clear();
      for_each_undirected_entry(g, u, [&](Pos v) {
        uint32_t label = labels[v];
        if (count[label]++ == 0) touched.push_back(label);
      });
      if (touched.empty()) continue;
      uint32_t best = 0, best_count = 0;
      for (uint32_t label : touched) {
        uint32_t c = count[label];
        // The most frequent neighbouring label wins, ties going to the smaller: neighbour labels
        // 4, 4, 1, 1, 7 give 1.
        if (c > best_count || (c == best_count && label < best)) best = label, best_count = c;
        count[label] = 0;
      }
      if (best != labels[u]) {
        labels[u] = best;
        changed = true;
      }
    }
    if (!changed) break;
  }
  renumber(labels);
  return labels;
}

double modularity(const GraphSnapshot& g, const std::vector<uint32_t>& communities, double resolution) {
  const size_t n = g.node_count();
  std::vector<double> internal(n, 0.0), total(n, 0.0);
  double two_m = 0.0;
  for (Pos u = 0; u < n; ++u) {
    for (Pos v : g.out().neighbours(u)) {
      if (!g.is_enumerated(v)) continue;
      two_m += 2.0;
      // Each edge adds one to each endpoint's community total, so a community's total is the sum
      // of its nodes' degrees.
      total[communities[u]] += 1.0;
      total[communities[v]] += 1.0;
      // Both adjacency entries (u, v) and (v, u) lie inside the community.
      if (communities[u] == communities[v]) internal[communities[u]] += 2.0;
    }
  }
  if (two_m == 0.0) return 0.0;
  double q = 0.0;
  for (size_t c = 0; c < n; ++c) {
    if (total[c] == 0.0) continue;
    double share = total[c] / two_m;
    // Example: one edge inside community 0 gives two_m = 2, internal = 2, total = 2, so q = 1 −
    // resolution, which is 0.0 at resolution 1.
    q += internal[c] / two_m - resolution * share * share;
  }
  return q;
}

LouvainResult louvain(const GraphSnapshot& g, double resolution) {
  const size_t n = g.node_count();
  LouvainResult result;
  result.communities.resize(n);
  for (size_t i = 0; i < n; ++i) result.communities[i] = static_cast<uint32_t>(i);
  if (n == 0) return result;

  std::vector<double> degree(n, 0.0);
  double two_m = 0.0;
  for (Pos u = 0; u < n; ++u) {
    for_each_undirected_entry(g, u, [&](Pos) { degree[u] += 1.0; });
    two_m += degree[u];
  }
  if (two_m == 0.0) {
    result.num_communities = n;
    return result;
  }

  std::vector<uint32_t>& community = result.communities;
  std::vector<double> total(degree);  // Σ_tot per community
  std::vector<double> weight_to(n, 0.0);
  std::vector<uint32_t> touched;
  bool moved = true;
  while (moved) {
    moved = false;
    for (Pos i = 0; i < n; ++i) {
      touched.clear();
      for_each_undirected_entry(g, i, [&](Pos j) {
        uint32_t c = community[j];
        // weight_to rises in steps of 1.0, so 0.0 marks a community not yet touched for this node.
        if (weight_to[c] == 0.0) touched.push_back(c);
        weight_to[c] += 1.0;
      });
      const uint32_t a = community[i];
      const double k_i = degree[i];
      const double k_i_a = weight_to[a];
      uint32_t best = a;
      double best_gain = -std::numeric_limits<double>::infinity();
      for (uint32_t c : touched) {
        if (c != a) {
          // total[a] still includes k_i, so k_i + total[c] − total[a] compares c against a without
          // i. Example: k_i = 2, weight_to[c] = 2, k_i_a = 0, total[c] = 3, total[a] = 2, two_m =
          // 10 and resolution 1 give 2 − 2 · (2 + 3 − 2) / 10 = 1.4.
          double gain = (weight_to[c] - k_i_a) - resolution * k_i * (k_i + total[c] - total[a]) / two_m;
          // Equal gains go to the smallest community number, as if examined in ascending order.
          if (gain > best_gain || (gain == best_gain && c < best)) best = c, best_gain = gain;
        }
      }
      for (uint32_t c : touched) weight_to[c] = 0.0;
      // Only a strictly positive gain moves the node; passes repeat until one moves nothing.
      if (best != a && best_gain > 0.0) {
        total[a] -= k_i;
        total[best] += k_i;
        community[i] = best;
        moved = true;
      }
    }
  }
  result.modularity = modularity(g, community, resolution);
  result.num_communities = renumber(community);
  return result;
}

}  // namespace tessarn::algo
