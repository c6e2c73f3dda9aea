#include "algo/community.h"

#include <limits>
#include <span>

namespace tessarn::algo {
namespace {

// Renumbers labels 0 .. k-1 in order of first appearance; returns k.
uint64_t renumber(std::vector<uint32_t>& labels) {
  constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> number(labels.size(), kUnset);
  uint32_t next = 0;
  for (uint32_t& label : labels) {
    if (number[label] == kUnset) number[label] = next++;
    label = number[label];
  }
  return next;
}

// Calls visit(v) for every edge endpoint seen from enumerated position u: out-neighbours, then
// in-neighbours, both restricted to enumerated positions.
template <typename Visit>
inline void for_each_undirected_entry(const GraphSnapshot& g, Pos u, Visit&& visit) {
  for (Pos v : g.out().neighbours(u))
    if (g.is_enumerated(v)) visit(v);
  for (Pos v : g.in().neighbours(u))
    if (g.is_enumerated(v)) visit(v);
}

// Passes ask the interrupt whether to stop once per this many nodes.
constexpr size_t kNodesPerCheck = 4096;

}  // namespace

std::vector<uint32_t> label_propagation(const GraphSnapshot& g, uint64_t max_iterations) {
  return *label_propagation(g, max_iterations, nullptr);
}

Result<std::vector<uint32_t>> label_propagation(const GraphSnapshot& g, uint64_t max_iterations,
                                                Interrupt* interrupt) {
  const size_t n = g.node_count();
  std::vector<uint32_t> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = static_cast<uint32_t>(i);
  if (n == 0) return labels;
  const uint64_t limit = max_iterations != 0 ? max_iterations : 10 * static_cast<uint64_t>(n);

  // Dense counters indexed by label, reset through the touched list after each node.
  std::vector<uint32_t> count(n, 0);
  std::vector<uint32_t> touched;
  for (uint64_t pass = 0; pass < limit; ++pass) {
    bool changed = false;
    for (Pos u = 0; u < n; ++u) {
      if (u % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
      touched.clear();
      for_each_undirected_entry(g, u, [&](Pos v) {
        uint32_t label = labels[v];
        if (count[label]++ == 0) touched.push_back(label);
      });
      if (touched.empty()) continue;
      uint32_t best = 0, best_count = 0;
      for (uint32_t label : touched) {
        uint32_t c = count[label];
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
    q += internal[c] / two_m - resolution * share * share;
  }
  return q;
}

namespace {

// Local moving for louvain. Node i's decision depends only on the communities of its neighbours
// and on Σ_tot of those communities and of its own. Once few nodes move per pass, most nodes face
// exactly the inputs of their previous evaluation, where they stayed, and would compute the same
// gains and stay again; such nodes are skipped. After each move the nodes whose inputs changed are
// marked dirty: the mover, its neighbours, and the members of the two communities with their
// neighbours. Marking costs about Σ_tot of those communities, so it is given up for the rest of a
// pass (every later node, and every node of the next pass, is then evaluated) whenever a pass's
// marking would exceed one full pass. The partition is bit for bit the one of whole passes.
class LocalMoving {
 public:
  LocalMoving(const GraphSnapshot& g, double resolution, std::vector<uint32_t>& community)
      : n_(g.node_count()), resolution_(resolution), community_(community) {
    // Both directions of every edge between enumerated nodes, per node (multi, self-loops twice).
    offsets_.assign(n_ + 1, 0);
    for (Pos u = 0; u < n_; ++u) {
      for_each_undirected_entry(g, u, [&](Pos) { ++offsets_[u + 1]; });
      offsets_[u + 1] += offsets_[u];
    }
    adjacency_.resize(offsets_[n_]);
    for (Pos u = 0; u < n_; ++u) {
      uint64_t w = offsets_[u];
      for_each_undirected_entry(g, u, [&](Pos v) { adjacency_[w++] = v; });
    }
    two_m_ = static_cast<double>(adjacency_.size());
    total_.resize(n_);
    for (Pos u = 0; u < n_; ++u) total_[u] = degree(u);
    weight_to_.assign(n_, 0.0);
    dirty_.assign(n_, true);
    next_member_.assign(n_, kNone);
    prev_member_.assign(n_, kNone);
    first_member_.resize(n_);
    for (Pos u = 0; u < n_; ++u) first_member_[u] = u;
  }

  double two_m() const { return two_m_; }

  // False when the interrupt stopped it (the partition is then unfinished).
  bool run(Interrupt* interrupt) {
    bool moved = true;
    bool all_dirty = true;  // marks are incomplete: evaluate everything
    while (moved) {
      moved = false;
      bool marking = true;
      uint64_t budget = adjacency_.size();
      bool evaluate_all = all_dirty;
      all_dirty = false;
      for (Pos i = 0; i < n_; ++i) {
        if (i % kNodesPerCheck == 0 && poll(interrupt)) return false;
        if (!evaluate_all && !dirty_[i]) continue;
        dirty_[i] = false;
        uint32_t from = community_[i];
        if (!evaluate(i)) continue;
        moved = true;
        if (!marking) continue;
        uint64_t cost = static_cast<uint64_t>(total_[from] + total_[community_[i]] + degree(i));
        if (cost > budget) {
          // Give up marking: the rest of this pass and the whole next one evaluate every node.
          marking = false;
          evaluate_all = true;
          all_dirty = true;
          continue;
        }
        budget -= cost;
        mark_after_move(i, from);
      }
    }
    return true;
  }

 private:
  static constexpr Pos kNone = ~Pos{0};

  std::span<const Pos> neighbours(Pos u) const {
    return {adjacency_.data() + offsets_[u], static_cast<size_t>(offsets_[u + 1] - offsets_[u])};
  }
  double degree(Pos u) const { return static_cast<double>(offsets_[u + 1] - offsets_[u]); }

  // One local-moving step for node i; true when it moved.
  bool evaluate(Pos i) {
    touched_.clear();
    for (Pos j : neighbours(i)) {
      uint32_t c = community_[j];
      if (weight_to_[c] == 0.0) touched_.push_back(c);
      weight_to_[c] += 1.0;
    }
    const uint32_t a = community_[i];
    const double k_i = degree(i);
    const double k_i_a = weight_to_[a];
    uint32_t best = a;
    double best_gain = -std::numeric_limits<double>::infinity();
    for (uint32_t c : touched_) {
      if (c == a) continue;
      double gain = (weight_to_[c] - k_i_a) - resolution_ * k_i * (k_i + total_[c] - total_[a]) / two_m_;
      // Equal gains go to the smallest community number, as if examined in ascending order.
      if (gain > best_gain || (gain == best_gain && c < best)) best = c, best_gain = gain;
    }
    for (uint32_t c : touched_) weight_to_[c] = 0.0;
    if (best == a || !(best_gain > 0.0)) return false;
    total_[a] -= k_i;
    total_[best] += k_i;
    community_[i] = best;
    unlink(i, a);
    link(i, best);
    return true;
  }

  // The mover is now a member of its new community, so its neighbours are marked with it.
  void mark_after_move(Pos i, uint32_t from) {
    for (uint32_t c : {from, community_[i]})
      for (Pos m = first_member_[c]; m != kNone; m = next_member_[m]) {
        dirty_[m] = true;
        for (Pos j : neighbours(m)) dirty_[j] = true;
      }
  }

  void unlink(Pos i, uint32_t c) {
    if (prev_member_[i] != kNone) {
      next_member_[prev_member_[i]] = next_member_[i];
    } else {
      first_member_[c] = next_member_[i];
    }
    if (next_member_[i] != kNone) prev_member_[next_member_[i]] = prev_member_[i];
  }
  void link(Pos i, uint32_t c) {
    prev_member_[i] = kNone;
    next_member_[i] = first_member_[c];
    if (first_member_[c] != kNone) prev_member_[first_member_[c]] = i;
    first_member_[c] = i;
  }

  const size_t n_;
  const double resolution_;
  std::vector<uint32_t>& community_;
  std::vector<uint64_t> offsets_;
  std::vector<Pos> adjacency_;
  double two_m_ = 0.0;
  std::vector<double> total_;  // Σ_tot per community
  std::vector<double> weight_to_;
  std::vector<uint32_t> touched_;
  std::vector<bool> dirty_;
  // Members of each community as an intrusive doubly linked list.
  std::vector<Pos> first_member_, next_member_, prev_member_;
};

}  // namespace

LouvainResult louvain(const GraphSnapshot& g, double resolution) { return *louvain(g, resolution, nullptr); }

Result<LouvainResult> louvain(const GraphSnapshot& g, double resolution, Interrupt* interrupt) {
  const size_t n = g.node_count();
  LouvainResult result;
  result.communities.resize(n);
  for (size_t i = 0; i < n; ++i) result.communities[i] = static_cast<uint32_t>(i);
  if (n == 0) return result;
  LocalMoving moving(g, resolution, result.communities);
  if (moving.two_m() == 0.0) {
    result.num_communities = n;
    return result;
  }
  if (!moving.run(interrupt)) return interrupted();
  result.modularity = modularity(g, result.communities, resolution);
  result.num_communities = renumber(result.communities);
  return result;
}

}  // namespace tessarn::algo
