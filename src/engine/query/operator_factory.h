#pragma once
// How the planner builds physical operators: one function per operator family, taking plain
// planner-level descriptions (column positions, declared types, converted expressions). Keeps the
// planning rules apart from the operators' constructors.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/ids.h"
#include "common/interrupt.h"
#include "core/exec/graph_writer.h"
#include "common/logical_type.h"
#include "core/exec/expression/filter_expression.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {
class ScanOperator;
}

namespace tessarn::build {

// What every operator that touches the graph receives.
struct Context {
  std::shared_ptr<LpgStore> store;
  std::optional<TxId> tx_id;
  EpochId viewing_epoch;
  // Rows per expansion chunk: an EXISTS block runs once per outer chunk or row and usually finds
  // few rows, so it uses smaller chunks.
  size_t chunk_capacity = kChunkCapacity;
  GraphWriter* writer = nullptr;     // where mutations go; nullptr refuses them
  Interrupt* interrupt = nullptr;    // polled by operators that produce rows from the store
  size_t threads = 1;                // how many threads the query may use

  ReadView view() const { return ReadView{viewing_epoch, tx_id.value_or(kNoTransaction)}; }
};

// Variable name -> input column (the last column of a repeated name).
using VariableColumns = absl::flat_hash_map<std::string, uint64_t>;

// One computed output column.
struct ColumnItem {
  size_t column;
};
struct ConstantItem {
  Value value;
};
struct PropertyItem {
  std::string property;
  size_t column;
};
struct ExpressionItem {
  FilterExpressionPtr expression;  // evaluated per row against the input's variables
};
using ProjectItem = std::variant<ColumnItem, ConstantItem, PropertyItem, ExpressionItem>;

struct SortKey {
  size_t column;
  bool descending;
};

// A property value of a mutation: a constant or an input column.
using PropertyValue = std::variant<Value, size_t>;
using PropertyValues = std::vector<std::pair<std::string, PropertyValue>>;

enum class Join : uint8_t { Inner, Left, Right, Full, Cross, Semi, Anti };
enum class Aggregate : uint8_t {
  Count,
  CountNonNull,
  Sum,
  Avg,
  Min,
  Max,
  Collect,
  PercentileCont,
  PercentileDisc,
  StDev,
  StDevP,
};
struct AggregateItem {
  Aggregate function;
  std::optional<size_t> column;
  bool distinct;
  std::optional<std::string> alias;
  double fraction = 0.0;
};

OperatorPtr scan(const Context& ctx, std::optional<std::string> label);
// Copies of one pipeline over a scan (each with the scan at its bottom), run over the scan's
// morsels on as many threads as there are copies; the chunks come out in scan order. The first
// copy polls `interrupt`, the others `helper_stop`.
OperatorPtr morsel_gather(std::vector<std::pair<OperatorPtr, ScanOperator*>> copies, Interrupt* interrupt,
                          std::unique_ptr<Interrupt> helper_stop);
// An aggregation (as aggregate()) over copies of one pipeline like morsel_gather's, each copy
// aggregating the morsels it runs; every aggregate must be mergeable (AggregateState::mergeable).
OperatorPtr morsel_aggregate(std::vector<std::pair<OperatorPtr, ScanOperator*>> copies, Interrupt* interrupt,
                             std::unique_ptr<Interrupt> helper_stop, std::vector<size_t> group_columns,
                             std::vector<AggregateItem> aggregates, std::vector<LogicalType> types);
// The given nodes (when visible and, with a label, carrying it), in the given order.
OperatorPtr node_seek(const Context& ctx, std::vector<NodeId> ids, std::optional<std::string> label);
// `target_column` / `edge_column`: the far node / the edge is already bound in that input column, so
// the expansion keeps only edges that reach it and adds no column for it.
OperatorPtr expand(const Context& ctx, OperatorPtr child, size_t source_column, Direction direction,
                   std::optional<std::string> edge_type, std::optional<size_t> target_column = std::nullopt,
                   std::optional<size_t> edge_column = std::nullopt);
OperatorPtr filter(const Context& ctx, OperatorPtr child, FilterExpressionPtr predicate, VariableColumns columns);
OperatorPtr project(const Context& ctx, OperatorPtr child, std::vector<ProjectItem> items,
                    std::vector<LogicalType> types, VariableColumns columns);
OperatorPtr hash_join(OperatorPtr probe, OperatorPtr build, std::vector<size_t> probe_keys,
                      std::vector<size_t> build_keys, Join type, std::vector<LogicalType> types,
                      Interrupt* interrupt = nullptr);
OperatorPtr aggregate(OperatorPtr child, std::vector<size_t> group_columns, std::vector<AggregateItem> aggregates,
                      std::vector<LogicalType> types);
// `keep`: how many rows of the sorted order can be used above (a LIMIT, plus its SKIP); all by default.
OperatorPtr sort(OperatorPtr child, std::vector<SortKey> keys, std::vector<LogicalType> types,
                 uint64_t keep = ~uint64_t{0});
OperatorPtr limit(OperatorPtr child, uint64_t count, std::vector<LogicalType> types);
OperatorPtr skip(OperatorPtr child, uint64_t count, std::vector<LogicalType> types);
OperatorPtr distinct(OperatorPtr child, std::optional<std::vector<size_t>> key_columns, std::vector<LogicalType> types);
OperatorPtr union_all(std::vector<OperatorPtr> children, std::vector<LogicalType> types);
OperatorPtr unwind(OperatorPtr child, size_t list_column, std::vector<LogicalType> types);

OperatorPtr create_node(const Context& ctx, std::optional<OperatorPtr> child, std::vector<std::string> labels,
                        PropertyValues properties, size_t output_column, std::vector<LogicalType> types);
OperatorPtr create_edge(const Context& ctx, OperatorPtr child, size_t from_column, size_t to_column,
                        std::string edge_type, PropertyValues properties, std::optional<size_t> output_column,
                        std::vector<LogicalType> types);
OperatorPtr delete_node(const Context& ctx, OperatorPtr child, size_t column);
OperatorPtr delete_edge(const Context& ctx, OperatorPtr child, size_t column);
// `is_edge`: the column holds edges (else nodes).
OperatorPtr set_property(const Context& ctx, OperatorPtr child, size_t column, bool is_edge,
                         PropertyValues properties, std::vector<LogicalType> types);
OperatorPtr add_label(const Context& ctx, OperatorPtr child, size_t column, std::vector<std::string> labels);
OperatorPtr remove_label(const Context& ctx, OperatorPtr child, size_t column, std::vector<std::string> labels);
// Only constant values: a merge runs once, without input rows.
OperatorPtr merge(const Context& ctx, std::string variable, std::vector<std::string> labels,
                  std::vector<std::pair<std::string, Value>> match, std::vector<std::pair<std::string, Value>> on_create,
                  std::vector<std::pair<std::string, Value>> on_match);

// The value of an expression that names no variable, or nullopt when it has none (absent).
std::optional<Value> evaluate_constant(const Context& ctx, const FilterExpression& expression);

}  // namespace tessarn::build
