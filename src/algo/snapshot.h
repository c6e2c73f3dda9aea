#pragma once
// A compact, immutable array view of the graph that algorithms run on.
//
// Positions: the enumerated nodes (visible at the store's epoch, ids ascending) take positions
// [0, node_count()); nodes that are only reached through an undeleted edge (for example an edge into
// a deleted node) take positions [node_count(), position_count()) and keep their own outgoing
// edges, because traversals still follow them while most algorithms ignore them
// (is_enumerated()).
//
// Adjacency is CSR: for position p, out().begin(p)..out().end(p) index the targets, edge ids and
// (when a weight property was named) weights of p's outgoing edges in insertion order. in() is the
// same for incoming edges (sources), in the order the edges were created.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/ids.h"

namespace tessarn::algo {

using Pos = uint32_t;

struct Csr {
  std::vector<uint64_t> offsets;  // position_count + 1 entries
  std::vector<Pos> targets;       // neighbour position per edge slot
  std::vector<EdgeId> edges;      // edge id per edge slot
  std::vector<double> weights;    // weight per edge slot; empty when unweighted

  uint64_t begin(Pos p) const { return offsets[p]; }
  uint64_t end(Pos p) const { return offsets[p + 1]; }
  uint64_t degree(Pos p) const { return offsets[p + 1] - offsets[p]; }
  std::span<const Pos> neighbours(Pos p) const {
    return std::span<const Pos>(targets.data() + offsets[p], offsets[p + 1] - offsets[p]);
  }
  // 1.0 for every edge when unweighted.
  double weight(uint64_t slot) const { return weights.empty() ? 1.0 : weights[slot]; }
};

// One edge for GraphSnapshot::from_edges, in insertion order.
struct SnapshotEdge {
  NodeId source;
  NodeId target;
  EdgeId id;
  double weight = 1.0;
};

class GraphSnapshot {
 public:
  GraphSnapshot() = default;

  // Builds a snapshot from explicit lists (store-independent: used by tests and benchmarks).
  // `nodes` are the enumerated nodes (any order; sorted here). Every edge is kept; endpoints that
  // are not in `nodes` become non-enumerated positions. `weighted` keeps the edge weights;
  // otherwise every weight reads 1.0. Weights should not be NaN: the store builder refuses them,
  // and with them the algorithms still end but their answers disagree.
  static GraphSnapshot from_edges(std::vector<NodeId> nodes, std::span<const SnapshotEdge> edges, bool weighted);

  // Builds a snapshot around a ready outgoing CSR (the store builder's path): `ids` gives each
  // position's node id, the first `node_count` being the enumerated nodes in ascending order; edge
  // ids are distinct. The incoming CSR is derived on first use of in() (many algorithms never
  // read it), each position's edges in ascending edge id (creation) order. Without `weighted` the
  // weights are dropped.
  static GraphSnapshot from_csr(std::vector<NodeId> ids, size_t node_count, Csr out, bool weighted);

  size_t node_count() const { return node_count_; }
  size_t position_count() const { return ids_.size(); }
  size_t edge_count() const { return out_.targets.size(); }
  bool is_enumerated(Pos p) const { return p < node_count_; }
  bool weighted() const { return weighted_; }
  // Some edge weighs less than 0 (NaN does not count): shortest-path searches then check for
  // negative cycles first.
  bool has_negative_weight() const { return has_negative_weight_; }

  NodeId id(Pos p) const { return ids_[p]; }
  const std::vector<NodeId>& ids() const { return ids_; }
  // Position of an enumerated node, or nullopt when `id` is not enumerated.
  std::optional<Pos> enumerated_position(NodeId id) const;
  // Position of any node in the snapshot (enumerated or reached through an edge).
  std::optional<Pos> position(NodeId id) const;

  const Csr& out() const { return out_; }
  // Safe to call from several threads (the first call may derive it).
  const Csr& in() const;

  // The enumerated nodes as an undirected simple graph: for each enumerated position, the distinct
  // enumerated positions joined to it by an edge in either direction, ascending (a self-loop puts
  // the node in its own list). Edge ids and weights are not kept. Built on first use and kept, so
  // repeated structural algorithms on one snapshot share it; safe to call from several threads.
  const Csr& undirected_simple() const;

 private:
  void index_positions();
  void derive_in_by_edge_id(Csr& in) const;

  // Lazily built derived views; shared by copies of the snapshot, which are immutable alike.
  struct Derived {
    std::once_flag undirected_once;
    Csr undirected;
    std::once_flag in_once;
    Csr in;  // for snapshots built by from_csr
  };

  size_t node_count_ = 0;
  bool weighted_ = false;
  bool has_negative_weight_ = false;
  bool in_deferred_ = false;  // in() lives in derived_, built on first use
  std::vector<NodeId> ids_;
  absl::flat_hash_map<NodeId, Pos> positions_;
  // Used instead of positions_ when ids are dense enough: position by id value, kNoIndex if none.
  std::vector<Pos> dense_positions_;
  Csr out_;
  Csr in_;
  std::shared_ptr<Derived> derived_ = std::make_shared<Derived>();
};

}  // namespace tessarn::algo
