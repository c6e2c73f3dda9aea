#pragma once
// Path expansions: the variable-length edge `(a)-[*min..max]->(b)` and the shortest-path searches
// `shortestPath((a)-[*..k]->(b))` / `allShortestPaths(...)`. Both emit the input row extended by
// the list of the path's edges (when asked), the list of its inner nodes (when asked) and, unless
// the input already binds it, the end node.
//
// A path uses no edge twice (openCypher relationship isomorphism). An undirected step takes a
// self-loop once. Both walk with explicit stacks and queues and reuse their buffers from row to
// row; a step allocates only when it emits a list.
//
// kDefaultMaxPathExpansions: an unbounded variable-length edge (`*`, `*n..`) that would extend
// paths more than this many times in one query fails with a clear error instead of running for
// hours. The bound is a database setting (Python: `TessarnDB.max_path_expansions`), carried by
// RunOptions and QueryProcessor::max_path_expansions.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/ids.h"
#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

inline constexpr uint64_t kDefaultMaxPathExpansions = 10'000'000;

// What every step of a path must satisfy, and what the expansion emits.
struct PathStepOptions {
  Direction direction = Direction::Outgoing;
  uint32_t min_hops = 1;
  std::optional<uint32_t> max_hops;         // absent: unbounded
  std::vector<std::string> edge_types;      // empty: any type
  std::vector<std::pair<std::string, Value>> edge_properties;  // equal on every edge
  bool emit_edges = false;                  // a list column of the path's edge ids
  bool emit_inner_nodes = false;            // a list column of its inner node ids
  std::optional<size_t> target_column;      // the end node is bound: only paths reaching it
  bool optional = false;                    // shortest paths: no path gives one row of NULL lists
  uint64_t max_expansions = kDefaultMaxPathExpansions;  // unbounded walks only
};

// The adjacency entries a step may take, resolved against the store once per batch of rows (under
// the locks the batch holds).
class PathSteps {
 public:
  PathSteps(std::shared_ptr<LpgStore> store, ReadView view, const PathStepOptions& options)
      : store_(std::move(store)), view_(view), options_(options) {}

  // Takes the locks for one batch: records first (when versions or properties are checked), then
  // adjacency, as the store's lock order asks. `reversible`: for_each may walk against the
  // direction too.
  void lock(bool reversible = false);
  void unlock();

  // Calls f(neighbour, edge) for each step from `node` that the options allow; `reverse` walks the
  // edges against the options' direction (from a path's end towards its start).
  template <typename F>
  void for_each(NodeId node, F&& f, bool reverse = false) const;
  // Whether the options' types exist at all (no edge of a named type: nothing matches).
  bool matches_nothing() const { return matches_nothing_; }

 private:
  bool allowed(NodeId neighbour, EdgeId edge, uint32_t type) const;

  std::shared_ptr<LpgStore> store_;
  ReadView view_;
  const PathStepOptions& options_;
  std::vector<uint32_t> type_ids_;
  std::vector<const PropertyColumn<EdgeId>*> property_columns_;
  bool matches_nothing_ = false;
  bool check_versions_ = false;
  std::optional<LpgStore::RecordReader> records_;
  std::optional<LpgStore::AdjacencyReader> out_, in_;
};

// The variable-length edge: depth first from each input row's source node.
class VarLengthExpandOperator final : public Operator {
 public:
  VarLengthExpandOperator(std::shared_ptr<LpgStore> store, ReadView view, OperatorPtr child, size_t source_column,
                          PathStepOptions options, size_t chunk_capacity = kChunkCapacity);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "VarLengthExpand"; }
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }

 private:
  // One node of the current path and where its walk over the adjacency stands.
  struct Frame {
    NodeId node;
    EdgeId via;    // the edge that reached it (unused for the start)
    size_t first;  // its untaken steps are steps_[first, next frame's first)
  };
  // Walks the current input chunk until `output` is full or the chunk ends.
  std::optional<OperatorError> walk(DataChunk& output, size_t& count);
  void emit(DataChunk& output, size_t row, NodeId end);
  bool on_path(EdgeId edge) const;

  PathStepOptions options_;
  PathSteps steps_filter_;
  OperatorPtr child_;
  size_t source_column_;
  size_t chunk_capacity_;
  Interrupt* interrupt_ = nullptr;
  std::optional<DataChunk> input_;
  size_t row_ = 0;          // next input row to start
  size_t current_row_ = 0;  // physical row of the walk in progress
  std::optional<NodeId> target_;
  std::vector<Frame> frames_;  // the current path: frames_[0] is the start
  // The untaken steps of every frame, stacked: a frame's steps run from its `first` to the next
  // frame's `first` (or the end), consumed from the back.
  std::vector<std::pair<NodeId, EdgeId>> steps_;
  std::vector<Value> scratch_;
  uint64_t expansions_ = 0;
  bool exhausted_ = false;
};

// shortestPath / allShortestPaths between the bound source and target of each input row: a
// level-by-level breadth-first search from the source that stops at the level reaching the target.
class ShortestPathOperator final : public Operator {
 public:
  ShortestPathOperator(std::shared_ptr<LpgStore> store, ReadView view, OperatorPtr child, size_t source_column,
                       PathStepOptions options, bool all_shortest, size_t chunk_capacity = kChunkCapacity);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "ShortestPath"; }
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }

 private:
  // Finds the row's paths into pending_ (edge list, inner node list per path).
  std::optional<OperatorError> search(NodeId source, NodeId target);
  // One shortest path, searched from both ends at once (the smaller frontier grows first), so a
  // search meets in the middle instead of covering the graph around the source.
  std::optional<OperatorError> search_both_ends(NodeId source, NodeId target);

  PathStepOptions options_;
  PathSteps steps_filter_;
  OperatorPtr child_;
  size_t source_column_;
  bool all_shortest_;
  size_t chunk_capacity_;
  Interrupt* interrupt_ = nullptr;
  std::optional<DataChunk> input_;
  size_t row_ = 0;
  // Per reached node: its level and the (parent, edge) links that reach it from the level before
  // (all of them for allShortestPaths, the first otherwise), chained through parents_.
  struct Reached {
    uint32_t level;
    int32_t head;  // index into parents_, -1: the source
  };
  struct Parent {
    NodeId node;
    EdgeId edge;
    int32_t next;
  };
  absl::flat_hash_map<uint64_t, Reached> reached_;
  std::vector<Parent> parents_;
  // search_both_ends: per reached node its level and link towards the source (forward) or the
  // target (backward).
  struct Link {
    uint32_t level;
    NodeId node;
    EdgeId edge;
  };
  absl::flat_hash_map<uint64_t, Link> forward_, backward_;
  std::vector<NodeId> back_frontier_;
  std::vector<NodeId> frontier_, next_frontier_;
  struct Found {
    Value edges;
    Value inner;
  };
  std::vector<Found> pending_;
  size_t pending_row_ = 0;
  size_t pending_index_ = 0;
  bool exhausted_ = false;
};

}  // namespace tessarn
