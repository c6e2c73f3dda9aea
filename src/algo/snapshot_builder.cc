#include "algo/snapshot_builder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <absl/container/flat_hash_map.h>

namespace tessarn::algo {
namespace {

double number_of(const Value* v, double fallback) {
  if (v == nullptr) return fallback;
  switch (v->kind()) {
    case ValueKind::Int64:
      return static_cast<double>(v->as_int64());
    case ValueKind::Float64:
      return v->as_float64();
    default:
      return fallback;
  }
}

bool same_weight(const std::optional<std::string>& a, std::optional<std::string_view> b) {
  return a.has_value() == b.has_value() && (!b || *a == *b);
}

}  // namespace

Result<std::vector<double>> read_edge_numbers(const LpgStore& store, std::span<const EdgeId> edges,
                                              std::string_view name, double fallback, const ReadView& view) {
  std::vector<double> numbers(edges.size());
  uint64_t bound = 0;
  for (EdgeId e : edges) bound = std::max(bound, e.value + 1);
  bool any_nan = false;
  {
    LpgStore::EdgePropertyReader values = store.read_edge_property(name, view);
    // Dense ids: the column is read in id order (sequential memory), then gathered per entry.
    if (bound <= 4 * edges.size() + 1024) {
      std::vector<double> by_id(bound);
      for (uint64_t id = 0; id < bound; ++id) by_id[id] = number_of(values.get(EdgeId(id)), fallback);
      for (size_t s = 0; s < edges.size(); ++s) {
        numbers[s] = by_id[edges[s].value];
        any_nan |= std::isnan(numbers[s]);
      }
    } else {  // sparse ids: read per edge
      for (size_t s = 0; s < edges.size(); ++s) {
        numbers[s] = number_of(values.get(edges[s]), fallback);
        any_nan |= std::isnan(numbers[s]);
      }
    }
  }
  if (any_nan) {
    for (size_t s = 0; s < edges.size(); ++s) {
      if (std::isnan(numbers[s])) {
        return Error::invalid_value("property '" + std::string(name) + "' of edge " +
                                    std::to_string(edges[s].value) + " is NaN");
      }
    }
  }
  return numbers;
}

Result<GraphSnapshot> build_snapshot(const LpgStore& store, std::optional<std::string_view> weight,
                                     const ReadView& view, Interrupt* interrupt) {
  // Asked once per this many nodes while the adjacency is copied.
  constexpr size_t kNodesPerCheck = 4096;
  // A reserve hint only (edge_count() would walk every edge); capped for sparse replayed ids.
  const uint64_t edge_hint = std::min<uint64_t>(store.edge_id_bound(), uint64_t{1} << 24);
  std::vector<NodeId> ids;
  ids.reserve(std::min<uint64_t>(store.node_id_bound(), uint64_t{1} << 22));
  store.for_each_node_id(view.epoch, [&ids](NodeId id) { ids.push_back(id); });
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  const size_t node_count = ids.size();

  // Position by id: a table over the ids handed out so far (ids are dense, but the table is
  // capped in case they are not); ids beyond it (an edge endpoint the store never checked, or a
  // node created meanwhile) go to a hash map.
  constexpr Pos kNone = ~Pos{0};
  const uint64_t table_size = std::min<uint64_t>(store.node_id_bound(), 4 * node_count + 1024);
  std::vector<Pos> table(table_size, kNone);
  absl::flat_hash_map<uint64_t, Pos> beyond;
  auto slot_of = [&](NodeId id) -> Pos& {
    return id.value < table.size() ? table[id.value] : beyond.try_emplace(id.value, kNone).first->second;
  };
  for (size_t p = 0; p < node_count; ++p) slot_of(ids[p]) = static_cast<Pos>(p);
  auto position_of = [&](NodeId id) {
    Pos& slot = slot_of(id);
    if (slot == kNone) {
      slot = static_cast<Pos>(ids.size());
      ids.push_back(id);  // a node reached only through an edge: its edges are walked in turn
    }
    return slot;
  };

  Csr out;
  out.offsets.reserve(node_count + 1);
  out.targets.reserve(edge_hint);
  out.edges.reserve(edge_hint);
  out.offsets.push_back(0);
  {
    // Unless every adjacency entry is an edge the view sees, each edge's version decides; the edge
    // records are locked before the adjacency index, as the store's lock order asks.
    std::optional<LpgStore::RecordReader> records(store.read_records(LpgStore::RecordReader::kEdges, view));
    LpgStore::AdjacencyReader adjacency = store.read_adjacency(Direction::Outgoing);
    // Asked under the adjacency lock (see LpgStore::adjacency_settled_for).
    if (store.adjacency_settled_for(view)) records.reset();
    // Each list is its own allocation, so the walk is bound by cache misses: start loading the
    // lists a few nodes ahead to overlap them.
    constexpr size_t kAhead = 4;
    for (size_t p = 0; p < ids.size(); ++p) {
      if (p % kNodesPerCheck == 0 && poll(interrupt)) return interrupted();
      if (p + kAhead < node_count) adjacency.prefetch(ids[p + kAhead]);
      adjacency.for_each(ids[p], [&](NodeId neighbour, EdgeId edge) {
        if (records && !records->edge_visible(edge)) return;
        out.targets.push_back(position_of(neighbour));
        out.edges.push_back(edge);
      });
      out.offsets.push_back(out.targets.size());
    }
  }
  if (weight) {
    TESSARN_ASSIGN_OR_RETURN(out.weights, read_edge_numbers(store, out.edges, *weight, 1.0, view));
  }
  return GraphSnapshot::from_csr(std::move(ids), node_count, std::move(out), weight.has_value());
}

Result<std::shared_ptr<const GraphSnapshot>> SnapshotCache::get(const LpgStore& store,
                                                                 std::optional<std::string_view> weight,
                                                                 const ReadView& view, Interrupt* interrupt) {
  std::lock_guard lock(mu_);
  // The committed graph at an epoch never changes (every change commits at a new epoch), so a
  // snapshot is exact for the epoch it was built at; older ones are never asked for again.
  std::erase_if(entries_, [&view](const Entry& e) { return e.epoch < view.epoch.value; });
  for (const Entry& e : entries_) {
    if (e.epoch == view.epoch.value && same_weight(e.weight, weight)) return e.snapshot;
  }
  TESSARN_ASSIGN_OR_RETURN(GraphSnapshot built, build_snapshot(store, weight, view, interrupt));
  auto snapshot = std::make_shared<const GraphSnapshot>(std::move(built));
  entries_.push_back({weight ? std::optional<std::string>(*weight) : std::nullopt, view.epoch.value, snapshot});
  return snapshot;
}

}  // namespace tessarn::algo
