/*
 * Builds a GraphSnapshot's arrays, either from explicit node and edge lists or from a ready
 * outgoing CSR. from_edges fills both directions at once with a stable counting sort. from_csr
 * indexes positions and leaves the incoming CSR to be derived by in() under std::call_once.
 * undirected_simple() is also built once, and both lazy views live in the shared Derived block.
 * position() looks ids up in the dense table when index_positions() built one, and otherwise in
 * the hash map.
 */
#include "algo/snapshot.h"

#include <algorithm>

namespace tessarn::algo {
namespace {

// Counting sort of edge slots by key position into a CSR, keeping input order within a position.
void fill_csr(Csr& csr, size_t positions, std::span<const SnapshotEdge> edges, const std::vector<Pos>& from,
              const std::vector<Pos>& to, bool weighted) {
  // Count edges per key position into offsets[p + 1], then prefix-sum; for example, from = [1, 0,
  // 1] over two positions gives offsets [0, 1, 3].
  csr.offsets.assign(positions + 1, 0);
  for (Pos p : from) ++csr.offsets[p + 1];
  for (size_t p = 0; p < positions; ++p) csr.offsets[p + 1] += csr.offsets[p];
  csr.targets.resize(edges.size());
  csr.edges.resize(edges.size());
  if (weighted) csr.weights.resize(edges.size());
  // Each position's cursor starts at its first slot and advances per edge, so in the example edge
  // 0 lands in slot 1 and edge 2 in slot 2, keeping input order.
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
  // Sorting and deduplicating gives the enumerated positions ascending ids, and a repeated id only
  // one position.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  g.weighted_ = weighted;
  g.node_count_ = nodes.size();
  g.ids_ = std::move(nodes);
  g.positions_.reserve(g.ids_.size());
  for (size_t i = 0; i < g.ids_.size(); ++i) g.positions_.emplace(g.ids_[i], static_cast<Pos>(i));

  auto position_of = [&g](NodeId id) {
    // An unseen endpoint takes the next position after all known ones and is appended to ids_, so
    // non-enumerated positions follow in first-seen order.
    auto [it, inserted] = g.positions_.try_emplace(id, static_cast<Pos>(g.ids_.size()));
    if (inserted) g.ids_.push_back(id);
    return it->second;
  };
  std::vector<Pos> sources(edges.size()), targets(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    sources[i] = position_of(edges[i].source);
    targets[i] = position_of(edges[i].target);
  }
  // Both CSRs are filled only after every endpoint has a position, because ids_.size() must
  // already be final; in_ swaps the roles of sources and targets.
  fill_csr(g.out_, g.ids_.size(), edges, sources, targets, weighted);
  fill_csr(g.in_, g.ids_.size(), edges, targets, sources, weighted);
  // A NaN weight compares false here and so never sets the flag.
  for (double w : g.out_.weights) g.has_negative_weight_ |= w < 0;
  return g;
}

GraphSnapshot GraphSnapshot::from_csr(std::vector<NodeId> ids, size_t node_count, Csr out, bool weighted) {
  GraphSnapshot g;
  g.node_count_ = node_count;
  g.weighted_ = weighted;
  g.ids_ = std::move(ids);
  g.out_ = std::move(out);
  // With no weights, Csr::weight() reads 1.0 for every slot.
  if (!weighted) g.out_.weights.clear();
  g.index_positions();
  g.in_deferred_ = true;
  for (double w : g.out_.weights) g.has_negative_weight_ |= w < 0;
  return g;
}

void GraphSnapshot::index_positions() {
  constexpr Pos kNoIndex = ~Pos{0};
  uint64_t max_id = 0;
  for (NodeId id : ids_) max_id = std::max(max_id, id.value);
  // A dense table is used when the largest id is below 4n + 1024; for example, 100 ids with a
  // maximum of 500 give a 501-entry table. An empty ids_ list takes the hash map path.
  if (!ids_.empty() && max_id < 4 * ids_.size() + 1024) {
    dense_positions_.assign(max_id + 1, kNoIndex);
    for (size_t p = 0; p < ids_.size(); ++p) dense_positions_[ids_[p].value] = static_cast<Pos>(p);
    return;
  }
  positions_.reserve(ids_.size());
  for (size_t p = 0; p < ids_.size(); ++p) positions_.emplace(ids_[p], static_cast<Pos>(p));
}

const Csr& GraphSnapshot::in() const {
  if (!in_deferred_) return in_;
  // Concurrent first callers wait on the once_flag, and copies of the snapshot share the derived
  // result through derived_.
  std::call_once(derived_->in_once, [this] { derive_in_by_edge_id(derived_->in); });
  return derived_->in;
}

void GraphSnapshot::derive_in_by_edge_id(Csr& in) const {
  const size_t positions = ids_.size();
  const size_t slots = out_.targets.size();
  in.offsets.assign(positions + 1, 0);
  for (Pos t : out_.targets) ++in.offsets[t + 1];
  for (size_t p = 0; p < positions; ++p) in.offsets[p + 1] += in.offsets[p];
  in.targets.resize(slots);
  in.edges.resize(slots);
  if (weighted_) in.weights.resize(slots);
  // Transpose in slot order (sequential reads), then put each short list in edge id order.
  std::vector<uint64_t> cursor(in.offsets.begin(), in.offsets.end() - 1);
  // Walking sources in position order fills each incoming list with ascending source positions;
  // only lists that are not already in edge-id order are sorted afterwards.
  for (size_t p = 0; p < positions; ++p) {
    for (uint64_t s = out_.offsets[p]; s < out_.offsets[p + 1]; ++s) {
      uint64_t slot = cursor[out_.targets[s]]++;
      in.targets[slot] = static_cast<Pos>(p);
      in.edges[slot] = out_.edges[s];
      if (weighted_) in.weights[slot] = out_.weights[s];
    }
  }
  struct Entry {
    EdgeId edge;
    Pos source;
    double weight;
  };
  std::vector<Entry> buffer;
  for (size_t p = 0; p < positions; ++p) {
    const uint64_t begin = in.offsets[p], end = in.offsets[p + 1];
    if (std::is_sorted(in.edges.begin() + static_cast<std::ptrdiff_t>(begin),
                       in.edges.begin() + static_cast<std::ptrdiff_t>(end))) {
      continue;
    }
    buffer.clear();
    for (uint64_t s = begin; s < end; ++s) {
      // 1.0 is only a placeholder when unweighted and is never written back.
      buffer.push_back({in.edges[s], in.targets[s], weighted_ ? in.weights[s] : 1.0});
    }
    std::sort(buffer.begin(), buffer.end(), [](const Entry& a, const Entry& b) { return a.edge < b.edge; });
    for (uint64_t s = begin; s < end; ++s) {
      const Entry& e = buffer[s - begin];
      in.edges[s] = e.edge;
      in.targets[s] = e.source;
      if (weighted_) in.weights[s] = e.weight;
    }
  }
}

std::optional<Pos> GraphSnapshot::position(NodeId id) const {
  if (!dense_positions_.empty()) {
    // Ids past the table, or slots still holding ~0, belong to no position.
    if (id.value >= dense_positions_.size() || dense_positions_[id.value] == ~Pos{0}) return std::nullopt;
    return dense_positions_[id.value];
  }
  auto it = positions_.find(id);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

std::optional<Pos> GraphSnapshot::enumerated_position(NodeId id) const {
  auto p = position(id);
  // position() also finds non-enumerated positions, which are filtered out here.
  if (p && is_enumerated(*p)) return p;
  return std::nullopt;
}

const Csr& GraphSnapshot::undirected_simple() const {
  std::call_once(derived_->undirected_once, [this] {
    Csr& csr = derived_->undirected;
    const Pos n = static_cast<Pos>(node_count_);
    // Sources of each node's incoming edges among enumerated nodes, ascending (a transpose visited
    // in position order): positions only, so in() need not be derived.
    std::vector<uint64_t> in_offsets(size_t{n} + 1, 0);
    // Room per node for both directions (duplicates included), as offsets once summed.
    std::vector<uint64_t> start(size_t{n} + 1, 0);
    for (Pos u = 0; u < n; ++u) {
      for (Pos v : out_.neighbours(u)) {
        // Edges into non-enumerated positions are dropped, and sources are already limited to u <
        // n.
        if (v >= n) continue;
        ++in_offsets[v + 1];
        // Room is reserved at both ends, duplicates included; a self-loop reserves two slots in
        // its node's list, and compaction later removes the surplus.
        ++start[u + 1];
        ++start[v + 1];
      }
    }
    for (Pos u = 0; u < n; ++u) {
      in_offsets[u + 1] += in_offsets[u];
      start[u + 1] += start[u];
    }
    std::vector<Pos> in_sources(in_offsets[n]);
    {
      std::vector<uint64_t> cursor(in_offsets.begin(), in_offsets.end() - 1);
      for (Pos u = 0; u < n; ++u)
        for (Pos v : out_.neighbours(u))
          if (v < n) in_sources[cursor[v]++] = u;
    }
    // Visiting v ascending and appending v to each neighbour's list leaves every list sorted, so a
    // repeat is always the list's last entry.
    std::vector<Pos> gathered(start[n]);
    std::vector<uint64_t> cursor(start.begin(), start.end() - 1);
    auto append = [&](Pos u, Pos v) {
      uint64_t& c = cursor[u];
      // For edges 0→1 and 1→0, visiting v = 0 appends 0 to list 1 twice; the second time the last
      // entry is already 0, so it is skipped. A self-loop is kept once in the same way.
      if (c != start[u] && gathered[c - 1] == v) return;
      gathered[c++] = v;
    };
    for (Pos v = 0; v < n; ++v) {
      for (uint64_t s = in_offsets[v]; s < in_offsets[v + 1]; ++s) append(in_sources[s], v);
      for (Pos u : out_.neighbours(v))
        if (u < n) append(u, v);
    }
    // The transpose is released before compaction to lower peak memory.
    in_sources = {};
    in_offsets = {};
    // Close the gaps left by repeats in place; the buffer then becomes the view's targets.
    uint64_t kept = 0;
    for (Pos u = 0; u < n; ++u) {
      const uint64_t begin = start[u], end = cursor[u];
      // The new begin is never past the old begin, so copying leftward never overwrites entries
      // not yet moved.
      start[u] = kept;
      if (kept != begin) std::copy(gathered.begin() + static_cast<ptrdiff_t>(begin),
                                   gathered.begin() + static_cast<ptrdiff_t>(end),
                                   gathered.begin() + static_cast<ptrdiff_t>(kept));
      kept += end - begin;
    }
    start[n] = kept;
    gathered.resize(kept);
    csr.offsets = std::move(start);
    csr.targets = std::move(gathered);
  });
  return derived_->undirected;
}

}  // namespace tessarn::algo
