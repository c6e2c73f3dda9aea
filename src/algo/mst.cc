#include "algo/mst.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessarn::algo {
namespace {

// Disjoint sets over positions: union by size, path halving.
class DisjointSets {
 public:
  explicit DisjointSets(size_t n) : parent_(n), size_(n, 1) { std::iota(parent_.begin(), parent_.end(), Pos(0)); }
  Pos find(Pos x) {
    while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
    return x;
  }
  // False when a and b were already joined.
  bool unite(Pos a, Pos b) {
    a = find(a), b = find(b);
    if (a == b) return false;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    return true;
  }

 private:
  std::vector<Pos> parent_;
  std::vector<uint32_t> size_;
};

struct Candidate {
  double weight;
  Pos source;
  Pos target;
  EdgeId edge;
};

// Binary min-heap on weight alone. Its exact moves fix which of several equal-weight candidates
// comes out first: push sifts up while strictly lighter than the parent; pop moves the hole from
// the root down to a leaf, always into the lighter child (the right one on a tie), drops the last
// entry there and sifts it up while strictly lighter than its parent.
class CandidateHeap {
 public:
  bool empty() const { return items_.empty(); }

  void push(const Candidate& c) {
    items_.push_back(c);
    sift_up(items_.size() - 1);
  }

  Candidate pop() {
    Candidate top = items_.front();
    Candidate last = items_.back();
    items_.pop_back();
    if (!items_.empty()) {
      size_t hole = 0;
      const size_t n = items_.size();
      while (2 * hole + 1 < n) {
        size_t left = 2 * hole + 1, right = left + 1;
        size_t child = (right < n && items_[right].weight <= items_[left].weight) ? right : left;
        items_[hole] = items_[child];
        hole = child;
      }
      items_[hole] = last;
      sift_up(hole);
    }
    return top;
  }

 private:
  void sift_up(size_t i) {
    Candidate moving = items_[i];
    while (i > 0) {
      size_t parent = (i - 1) / 2;
      if (!(moving.weight < items_[parent].weight)) break;
      items_[i] = items_[parent];
      i = parent;
    }
    items_[i] = moving;
  }

  std::vector<Candidate> items_;
};

// Incoming edges from enumerated sources, ordered by source position and then by the source's
// adjacency order: the order in which a scan of every node's outgoing list would meet them.
struct IncomingBySource {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> slots;  // out-slots of the edges
  std::vector<Pos> sources;

  explicit IncomingBySource(const GraphSnapshot& g) : offsets(g.node_count() + 1, 0) {
    const Csr& out = g.out();
    for (Pos u = 0; u < g.node_count(); ++u)
      for (Pos v : out.neighbours(u))
        if (g.is_enumerated(v)) ++offsets[v + 1];
    for (size_t p = 0; p + 1 < offsets.size(); ++p) offsets[p + 1] += offsets[p];
    slots.resize(offsets.back());
    sources.resize(offsets.back());
    std::vector<uint64_t> cursor(offsets.begin(), offsets.end() - 1);
    for (Pos u = 0; u < g.node_count(); ++u)
      for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
        if (!g.is_enumerated(out.targets[s])) continue;
        uint64_t i = cursor[out.targets[s]]++;
        slots[i] = s;
        sources[i] = u;
      }
  }
};

}  // namespace

MstResult kruskal(const GraphSnapshot& g) {
  MstResult result;
  const size_t n = g.node_count();
  if (n == 0) return result;
  const Csr& out = g.out();

  // Candidates in collection order; self-loops can never be accepted.
  struct KruskalCandidate {
    double weight;
    Pos source;
    Pos target;
    uint64_t slot;
  };
  std::vector<KruskalCandidate> candidates;
  candidates.reserve(out.targets.size());
  for (Pos u = 0; u < n; ++u)
    for (uint64_t s = out.begin(u); s < out.end(u); ++s) {
      Pos v = out.targets[s];
      if (g.is_enumerated(v) && v != u) candidates.push_back({out.weight(s), u, v, s});
    }
  // Unweighted: every weight is 1.0 and collection order is already sorted.
  if (g.weighted())
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const KruskalCandidate& a, const KruskalCandidate& b) {
                       // NaN weights sort last, keeping the order strict and weak.
                       return !std::isnan(a.weight) && (std::isnan(b.weight) || a.weight < b.weight);
                     });

  DisjointSets sets(n);
  for (const KruskalCandidate& c : candidates) {
    if (result.edges.size() + 1 >= n) break;
    if (!sets.unite(c.source, c.target)) continue;
    result.edges.push_back({c.source, c.target, out.edges[c.slot], c.weight});
    result.total_weight += c.weight;
  }
  return result;
}

MstResult prim(const GraphSnapshot& g, std::optional<NodeId> start_id) {
  MstResult result;
  const size_t n = g.node_count();
  if (n == 0) return result;
  std::optional<Pos> start = start_id ? g.enumerated_position(*start_id) : std::optional<Pos>(0);
  if (!start) return result;

  const Csr& out = g.out();
  IncomingBySource incoming(g);
  std::vector<bool> in_tree(n, false);
  CandidateHeap heap;
  // Leaving x along its outgoing edges to nodes outside the tree, then entering x from nodes
  // outside the tree. Only enumerated nodes join: a deleted node reached through a surviving edge
  // belongs to no spanning tree, and counting it would end the tree before it spans the component.
  auto push_candidates = [&](Pos x, bool seeding) {
    for (uint64_t s = out.begin(x); s < out.end(x); ++s) {
      Pos v = out.targets[s];
      if (g.is_enumerated(v) && (seeding || !in_tree[v])) heap.push({out.weight(s), x, v, out.edges[s]});
    }
    for (uint64_t i = incoming.offsets[x]; i < incoming.offsets[x + 1]; ++i) {
      uint64_t s = incoming.slots[i];
      Pos u = incoming.sources[i];
      if (seeding || !in_tree[u]) heap.push({out.weight(s), u, x, out.edges[s]});
    }
  };
  in_tree[*start] = true;
  push_candidates(*start, /*seeding=*/true);

  while (result.edges.size() + 1 < n) {
    std::optional<Candidate> chosen;
    while (!heap.empty()) {
      Candidate c = heap.pop();
      if (!in_tree[c.source] || !in_tree[c.target]) {
        chosen = c;
        break;
      }
    }
    if (!chosen) break;
    Pos x = in_tree[chosen->source] ? chosen->target : chosen->source;
    in_tree[x] = true;
    result.edges.push_back({chosen->source, chosen->target, chosen->edge, chosen->weight});
    result.total_weight += chosen->weight;
    push_candidates(x, /*seeding=*/false);
  }
  return result;
}

}  // namespace tessarn::algo
