#pragma once
// The physical planner: turns a checked logical plan into a tree of physical operators with the
// name and kind of every output column beside it. It is the only place where variables become
// column positions. One planner per query; it evaluates nothing and hands the store, the query's
// transaction and its snapshot epoch to every operator that reads or changes the graph.
//
// Column kinds are tracked: scans yield node columns, expansions an edge and a node column, and
// every operator above passes the kinds on, so a returned edge variable is an edge column.
// RETURN and WITH items may be any expression (evaluated per row); WITH aliases become columns
// that later clauses name; ORDER BY may name a RETURN alias or sort on any expression's value.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/ids.h"
#include "common/interrupt.h"
#include "common/read_view.h"
#include "core/exec/graph_writer.h"
#include "common/result.h"
#include "core/exec/expression/filter_expression.h"
#include "core/exec/operators/argument.h"
#include "core/store/lpg_store.h"
#include "core/exec/operators/path_expand.h"
#include "engine/query/logical_plan.h"
#include "engine/query/operator_factory.h"
#include "engine/query/parameters.h"
#include "engine/query/physical_plan.h"

namespace tessarn {

class UpdateOperator;
class ScanOperator;

// What a query runs with: its view of the graph, where its changes go (nullptr: a query that
// cannot change anything), and the interrupt its long-running operators poll.
struct QueryScope {
  ReadView view;
  GraphWriter* writer = nullptr;
  Interrupt* interrupt = nullptr;
  // How many times an unbounded variable-length edge may extend a path (path_expand.h).
  uint64_t max_path_expansions = kDefaultMaxPathExpansions;
  // How many threads a read-only query's scan pipeline may run on (plan_parallel.cc); 1: one.
  size_t threads = 1;
  // Whether the query may change the graph: what is computed once from the graph for the whole
  // query (exists_end_set.h) would miss its own changes.
  bool changes_graph = true;
};

class Planner {
 public:
  Planner(std::shared_ptr<LpgStore> store, QueryScope scope) : store_(std::move(store)), scope_(scope) {}

  // Parameter values to read `$name` references from while planning (the plan itself is not
  // changed); without them a parameter is refused where it is used. The map must outlive planning
  // and hold every parameter of the plan (check_parameters).
  void set_parameters(const ParamMap* params) { params_ = params; }

  // Plans the tree below `op` bottom-up with an explicit work list (no recursion per level).
  Result<PhysicalPlan> plan_operator(const logical::LogicalOperator& op);

  // Logical expression -> evaluator tree. Parameters, COUNT blocks, string concatenation and LIKE
  // are refused; an EXISTS block is inspected for its first edge pattern, not planned.
  // `input` is the plan whose rows the expression is evaluated on; EXISTS blocks are planned over
  // it.
  Result<FilterExpressionPtr> convert_expression(const logical::LogicalExpression& expression,
                                                 const PhysicalPlan* input = nullptr) const;

 private:
  using Inputs = std::vector<PhysicalPlan>;

  // One operator over its already planned inputs (those `planned_inputs` lists, in order).
  Result<PhysicalPlan> plan_one(const logical::LogicalOperator& op, Inputs inputs);
  void note_sort_keep(const logical::LimitOp& limit);
  Result<PhysicalPlan> plan_scan(const logical::NodeScanOp& scan, const logical::FilterOp* seek_filter);
  // The pipeline planned from `top` (its first copy), run by copies on the query's threads.
  Result<PhysicalPlan> plan_parallel(const logical::LogicalOperator& top, PhysicalPlan first);
  // `aggregate` over the pipeline planned from `top` (its first copy), each copy aggregating the
  // morsels it runs.
  Result<PhysicalPlan> plan_morsel_aggregate(const logical::AggregateOp& aggregate, const logical::LogicalOperator& top,
                                             PhysicalPlan first);
  // Copies of the pipeline planned from `top` after `first` (with the scan planned last), as
  // `finish` completes each, one per thread; the first stays on the calling thread.
  using FinishCopy = std::function<Result<PhysicalPlan>(Planner&, PhysicalPlan)>;
  Result<std::vector<std::pair<OperatorPtr, ScanOperator*>>> pipeline_copies(const logical::LogicalOperator& top,
                                                                              PhysicalPlan first,
                                                                              std::unique_ptr<Interrupt>& helper_stop,
                                                                              const FinishCopy& finish);
  ScanOperator* last_scan_ = nullptr;  // the node scan planned last
  Result<PhysicalPlan> plan_expand(const logical::ExpandOp& expand, PhysicalPlan input);
  Result<PhysicalPlan> plan_path_expand(const logical::ExpandOp& expand, PhysicalPlan input);
  Result<PhysicalPlan> plan_filter(const logical::FilterOp& filter, PhysicalPlan input);
  Result<PhysicalPlan> plan_project(const logical::ProjectOp& project, PhysicalPlan input);
  Result<PhysicalPlan> plan_join(const logical::JoinOp& join, PhysicalPlan left, PhysicalPlan right);
  Result<PhysicalPlan> plan_keyed_join(build::Join type, PhysicalPlan left, PhysicalPlan right);
  Result<PhysicalPlan> plan_aggregate(const logical::AggregateOp& aggregate, PhysicalPlan input);
  // An aggregation's input extended by the computed keys and arguments, and what it aggregates.
  struct AggregateInput {
    PhysicalPlan plan;
    std::vector<size_t> group_columns;
    std::vector<build::AggregateItem> items;
    std::vector<LogicalType> types;  // of the output: the keys, then the aggregates
  };
  Result<AggregateInput> aggregate_input(const logical::AggregateOp& aggregate, PhysicalPlan input);
  Result<PhysicalPlan> plan_sort(const logical::SortOp& sort, PhysicalPlan input);
  Result<PhysicalPlan> plan_return(const logical::ReturnOp& ret, PhysicalPlan input);
  Result<PhysicalPlan> plan_unwind(const logical::UnwindOp& unwind, PhysicalPlan input);
  Result<PhysicalPlan> plan_union(Inputs inputs);
  Result<PhysicalPlan> plan_create_node(const logical::CreateNodeOp& create, std::optional<PhysicalPlan> input);
  Result<PhysicalPlan> plan_create_edge(const logical::CreateEdgeOp& create, PhysicalPlan input);
  Result<PhysicalPlan> plan_set_property(const logical::SetPropertyOp& set, PhysicalPlan input);
  Result<PhysicalPlan> plan_merge(const logical::MergeOp& merge, PhysicalPlan input);
  Result<PhysicalPlan> plan_update(const logical::UpdateOp& update, PhysicalPlan input);
  Result<PhysicalPlan> plan_optional(const logical::OptionalOp& optional, PhysicalPlan input);
  void after_writes(PhysicalPlan& right);
  UpdateOperator* last_update_ = nullptr;  // the writing clause planned last

  // Output columns computed from expressions over `input`: a variable passes its column (and kind)
  // through, a property reads the store, a constant is itself, anything else is evaluated per row.
  struct Computed {
    build::ProjectItem item;
    LogicalType type;
  };
  // Lets a scan below a sort with a limit drop the nodes that cannot be kept (plan_return.cc).
  void narrow_scan_to_best(const PhysicalPlan& input, uint64_t keep, const std::vector<build::SortKey>& keys,
                           const std::vector<Computed>& hidden);
  Result<Computed> compute(const logical::LogicalExpression& expression, const PhysicalPlan& input,
                           std::string_view missing_variable_message);
  // Values of a mutation's property list: constants are evaluated once; a variable reads its
  // column of `input` (when the operator has input rows); anything else is refused.
  Result<build::PropertyValues> property_values(const logical::PropertyList& properties, const PhysicalPlan* input);
  PhysicalPlan project_onto(PhysicalPlan input, std::vector<Computed> items, std::vector<std::string> names);
  // Every column of `input`, then `extra` computed columns named by `extra_names` (sort keys and
  // aggregate inputs that are not input columns).
  PhysicalPlan extend_with(PhysicalPlan input, std::vector<Computed> extra, std::vector<std::string> extra_names);

  build::Context context() const {
    return build::Context{store_,
                          scope_.view.tx == kNoTransaction ? std::nullopt : std::optional<TxId>(scope_.view.tx),
                          scope_.view.epoch,
                          plans_block_ ? kBlockChunkCapacity : kChunkCapacity,
                          scope_.writer,
                          scope_.interrupt,
                          scope_.threads};
  }
  static constexpr size_t kBlockChunkCapacity = 256;
  // The value of a parameter reference (or of a literal), when it has one.
  const Value* constant_of(const logical::LogicalExpression& e) const;
  // The default name of an item: a parameter is named by its value, as a substituted one would be.
  std::string item_name(const logical::LogicalExpression& e) const;

  // The nodes a filter directly above a node scan names through an id or an index, so the scan
  // reads those instead of every node (the filter still runs above); nullptr: none. Decided once
  // per filter (the walk asks more than once).
  const std::vector<NodeId>* seek_of(const logical::FilterOp& filter);
  absl::flat_hash_map<const logical::FilterOp*, std::optional<std::vector<NodeId>>> seeks_;

  std::shared_ptr<LpgStore> store_;
  QueryScope scope_;
  uint32_t anon_edge_counter_ = 0;
  // Rows needed from a sort that a SKIP / LIMIT sits right above (through its RETURN).
  absl::flat_hash_map<const logical::SortOp*, uint64_t> sort_keep_;
  uint64_t sort_keep(const logical::SortOp& sort) const {
    auto it = sort_keep_.find(&sort);
    return it == sort_keep_.end() ? ~uint64_t{0} : it->second;
  }
  const ParamMap* params_ = nullptr;

  // Planning an EXISTS block: its Empty leaf is the outer row, with these columns.
  // `columns`, when given, receives the names of the block's output columns.
  Result<std::shared_ptr<SubqueryPlan>> plan_block(const logical::LogicalOperator& block, const PhysicalPlan* outer,
                                                   std::vector<std::string>* columns = nullptr,
                                                   std::vector<LogicalType>* types = nullptr) const;
  // The set form of a one-edge EXISTS block (exists_end_set.h), or none where it does not apply.
  Result<std::unique_ptr<ExistsEndSet>> plan_end_set(const logical::ExpandOp& expand,
                                                     std::span<const logical::LogicalExpression* const> conditions,
                                                     const PhysicalPlan& outer) const;
  bool plans_block_ = false;
  std::vector<std::string> argument_columns_;
  std::vector<LogicalType> argument_types_;
  ArgumentOperator* argument_ = nullptr;  // set when the Empty leaf is planned
};

// Checks, without changing the plan, what substituting `params` into it would check: every
// parameter has a value ("Missing parameter: $name"), and SKIP / LIMIT values are non-negative
// integers. EXISTS / COUNT blocks are not looked into.
Status check_parameters(const logical::LogicalOperator& plan, const ParamMap& params);

// Equal operators of the two enumerations; Concat and Like fail with
// "Binary operator {} not yet supported in filters".
Result<BinaryOp> convert_binary_op(BinaryOp op);

// The pipeline of a plan that copies may run over a scan's morsels.
struct ParallelPipeline {
  const logical::LogicalOperator* top = nullptr;  // null: none
  // The aggregation right above the pipeline when the copies can aggregate their morsels
  // themselves (every aggregate mergeable, no blocks); then `top` may be a bare scan.
  const logical::AggregateOp* aggregate = nullptr;
};

// The pipeline of `plan` that copies may run on several threads: a node scan (no id or index seek)
// under filters, single-edge expansions and projections, with only returns, aggregates, sorts,
// SKIP / LIMIT, DISTINCT, projections and UNWIND above it. Plans that write or join have none, nor
// do pipelines whose projections hold EXISTS / COUNT blocks (their filters may).
ParallelPipeline parallel_pipeline(const logical::LogicalOperator& plan, const ParamMap* params, const LpgStore& store);

// Whether an aggregate call (count, sum, ...) occurs in the expression, which cannot then be
// computed row by row.
bool nests_aggregate(const logical::LogicalExpression& expression);

// Whether partial states of the aggregate (over consecutive runs of rows) can be merged.
bool mergeable_aggregate(const logical::AggregateExpr& aggregate);

// The default name of a result column: a literal's debug text, a variable's name, "v.p" for a
// property, "f(...)" for a call, "expr" otherwise.
std::string expression_to_string(const logical::LogicalExpression& expression);

}  // namespace tessarn
