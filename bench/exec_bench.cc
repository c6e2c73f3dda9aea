// Execution-engine micro-benchmark: scan, filter and expand over a store of 1M nodes and 1M edges,
// each beside a tight hand-written loop doing the same work on the same store in the same run.
// Single-threaded, so rows/s is per core. Each figure is the best of several runs.
//
//   build/dev/exec_bench [nodes]

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/exec/expression/expression_predicate.h"
#include "core/exec/operators/expand.h"
#include "core/exec/operators/filter.h"
#include "core/exec/operators/scan.h"
#include "core/store/lpg_store.h"

using namespace tessarn;

namespace {

const EpochId kEpoch(0);

// CPU time of this thread: the machine may be shared, and the figure wanted is per core.
double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double timed(const std::function<uint64_t()>& run, uint64_t& rows) {
  double start = thread_seconds();
  rows = run();
  return thread_seconds() - start;
}

uint64_t drain_rows(Operator& op) {
  uint64_t rows = 0;
  while (true) {
    OperatorResult r = op.next();
    if (!r.has_chunk()) return rows;
    rows += r.chunk().row_count();
  }
}

// `work` is the number of rows each side processes (the input rows of a filter).
void report(const char* what, uint64_t work, const std::function<uint64_t()>& engine,
            const std::function<uint64_t()>& hand) {
  uint64_t engine_rows = 0, hand_rows = 0;
  double e = 1e100, h = 1e100;
  // Alternate the two so both see the same machine; keep the best of each.
  for (int k = 0; k < 7; ++k) {
    e = std::min(e, timed(engine, engine_rows));
    h = std::min(h, timed(hand, hand_rows));
  }
  if (engine_rows != hand_rows) {
    std::printf("%s: row counts differ (engine %llu, hand loop %llu)\n", what, (unsigned long long)engine_rows,
                (unsigned long long)hand_rows);
    std::exit(1);
  }
  std::printf("%-8s %9llu rows in, %9llu out  engine %7.2f M rows/s  hand loop %7.2f M rows/s  ratio %.2fx\n", what,
              (unsigned long long)work, (unsigned long long)engine_rows, work / e / 1e6, work / h / 1e6, e / h);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  auto store = LpgStore::with_config();
  for (uint64_t i = 0; i < n; ++i) {
    NodeId id = store->create_node_versioned({"Item"}, kEpoch, kNoTransaction);
    store->set_node_property(id, "v", Value::integer(static_cast<int64_t>(i % 1000)));
  }
  // One outgoing edge per node, to a scattered target.
  for (uint64_t i = 0; i < n; ++i)
    store->create_edge_versioned(NodeId(i), NodeId((i * 7919 + 1) % n), i % 2 ? "A" : "B", kEpoch, kNoTransaction);
  std::printf("store: %llu nodes, %llu edges\n", (unsigned long long)n, (unsigned long long)n);

  using Reader = LpgStore::RecordReader;
  std::vector<uint64_t> sink(n);

  report(
      "scan", n,
      [&] {
        ScanOperator scan(std::nullopt, kEpoch, std::nullopt, store);
        return drain_rows(scan);
      },
      [&] {
        Reader reader = store->read_records(Reader::kNodes, ReadView::everything_committed());
        uint64_t count = 0;
        for (uint64_t id = 0, bound = store->node_id_bound(); id < bound; ++id)
          if (reader.node_visible_to(NodeId(id), kEpoch, kNoTransaction)) sink[count++] = id;
        return count;
      });

  report(
      "filter", n,
      [&] {
        auto predicate = std::make_unique<ExpressionPredicate>(
            FilterExpression::binary(FilterExpression::property("n", "v"), BinaryOp::Gt,
                                     FilterExpression::literal(Value::integer(499))),
            VariableColumns{{"n", 0}}, store);
        FilterOperator filter(std::make_unique<ScanOperator>(std::nullopt, kEpoch, std::nullopt, store),
                              std::move(predicate));
        return drain_rows(filter);
      },
      [&] {
        Reader reader = store->read_records(Reader::kNodes | Reader::kNodeProperties, ReadView::everything_committed());
        const PropertyColumn<NodeId>* column = reader.node_column("v");
        uint64_t count = 0;
        Value scratch;
        for (uint64_t id = 0, bound = store->node_id_bound(); id < bound; ++id) {
          if (!reader.node_visible_to(NodeId(id), kEpoch, kNoTransaction)) continue;
          const Value* v = column->get(NodeId(id), scratch);
          if (v && v->kind() == ValueKind::Int64 && v->as_int64() > 499) ++count;
        }
        return count;
      });

  for (const char* type : {"", "A"}) {
    std::optional<std::string> edge_type;
    if (*type) edge_type = type;
    report(
        *type ? "expand:A" : "expand", n,
        [&] {
          ExpandOperator expand(std::nullopt, kEpoch, edge_type, store,
                                std::make_unique<ScanOperator>(std::nullopt, kEpoch, std::nullopt, store), 0,
                                Direction::Outgoing);
          return drain_rows(expand);
        },
        [&] {
          std::optional<uint32_t> type_id;
          if (edge_type) type_id = store->find_edge_type_id(*edge_type);
          // One thread, reads only: holding both lock sets at once is safe here.
          LpgStore::AdjacencyReader adjacency = store->read_adjacency(Direction::Outgoing);
          Reader reader = store->read_records(Reader::kNodes | Reader::kEdges, ReadView::everything_committed());
          uint64_t count = 0;
          for (uint64_t id = 0, bound = store->node_id_bound(); id < bound; ++id) {
            if (!reader.node_visible_to(NodeId(id), kEpoch, kNoTransaction)) continue;
            adjacency.for_each_typed(NodeId(id), [&](NodeId neighbour, EdgeId edge, uint32_t t) {
              if (type_id && t != *type_id) return;
              if (reader.edge_visible_to(edge, kEpoch, kNoTransaction) &&
                  reader.node_visible_to(neighbour, kEpoch, kNoTransaction))
                sink[count++ % n] = edge.value;
            });
          }
          return count;
        });
  }
  return 0;
}
