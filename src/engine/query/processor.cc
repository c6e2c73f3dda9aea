#include "engine/query/processor.h"

#include "engine/query/binder.h"
#include "engine/query/executor.h"
#include "engine/query/filter_placement.h"
#include "engine/query/optimizer.h"
#include "engine/query/plan_visit.h"
#include "engine/query/planner.h"
#include "engine/query/translator.h"
#include "engine/index_catalog.h"
#include "gql/parser.h"
#include "absl/container/flat_hash_set.h"
#include "engine/transaction.h"
#include "engine/transaction_manager.h"

namespace tessarn {

using logical::LogicalOperator;

QueryProcessor QueryProcessor::for_lpg_with_tx(std::shared_ptr<LpgStore> store,
                                               std::shared_ptr<TransactionManager> tx_manager) {
  return QueryProcessor(std::move(store), std::move(tx_manager));
}

Result<std::shared_ptr<const LogicalOperator>> QueryProcessor::checked_plan(std::string_view query,
                                                                           const gql::Statement& statement,
                                                                           const ParamMap* params) {
  // A plan whose pattern starts were chosen by the store's counts is not kept: the counts change.
  PlanStatistics statistics(*store_);
  bool used_statistics = false;
  TESSARN_ASSIGN_OR_RETURN(LogicalOperator plan, translate(statement, &statistics, &used_statistics));
  // Parameters are checked before binding, so a missing one is reported first; the checked plan
  // keeps its parameters, so that it can serve other values.
  // Without a parameter map every parameter is missing.
  static const ParamMap kNoParameters;
  TESSARN_TRY(check_parameters(plan, params ? *params : kNoParameters));
  TESSARN_TRY(Binder().bind(plan));
  if (optimize) plan = Optimizer().push_filters_down(std::move(plan));
  plan = place_filters(std::move(plan), &statistics);
  auto checked = std::make_shared<const LogicalOperator>(std::move(plan));
  if (plan_cache && optimize && !used_statistics) plan_cache->insert(query, checked);
  return checked;
}

namespace {

// Whether any clause of `plan` creates, deletes or changes something (blocks cannot).
bool changes_graph(const LogicalOperator& plan) {
  bool changes = false;
  (void)logical::visit_plan_post_order(plan, [&changes](const LogicalOperator& op) {
    changes = changes ||
              std::visit(
                  []<typename T>(const T&) {
                    return std::is_same_v<T, logical::CreateNodeOp> || std::is_same_v<T, logical::CreateEdgeOp> ||
                           std::is_same_v<T, logical::DeleteNodeOp> || std::is_same_v<T, logical::DeleteEdgeOp> ||
                           std::is_same_v<T, logical::SetPropertyOp> || std::is_same_v<T, logical::AddLabelOp> ||
                           std::is_same_v<T, logical::RemoveLabelOp> || std::is_same_v<T, logical::MergeOp> ||
                           std::is_same_v<T, logical::UpdateOp>;
                  },
                  op.node);
  });
  return changes;
}

// The nodes and edges named in node and edge columns, in lists of them (a variable-length edge)
// and in paths ({nodes: [...], relationships: [...]}), each once, read as the query saw them.
void read_entities(const LpgStore& store, const ReadView& view, QueryResult& result) {
  std::vector<size_t> node_columns, edge_columns, other_columns;
  for (size_t c = 0; c < result.column_types.size(); ++c) {
    const LogicalType::Id id = result.column_types[c].id();
    if (id == LogicalType::Id::Node) node_columns.push_back(c);
    else if (id == LogicalType::Id::Edge) edge_columns.push_back(c);
    else if (id == LogicalType::Id::Any || id == LogicalType::Id::List || id == LogicalType::Id::Map) other_columns.push_back(c);
  }
  if (node_columns.empty() && edge_columns.empty() && other_columns.empty()) return;
  absl::flat_hash_set<uint64_t> seen_nodes, seen_edges;
  auto add_node = [&](const Value& v) {
    if (v.kind() != ValueKind::Int64) return;
    uint64_t id = static_cast<uint64_t>(v.as_int64());
    if (!seen_nodes.insert(id).second) return;
    if (auto node = store.get_node(NodeId(id), view)) result.nodes.push_back(std::move(*node));
  };
  auto add_edge = [&](const Value& v) {
    if (v.kind() != ValueKind::Int64) return;
    uint64_t id = static_cast<uint64_t>(v.as_int64());
    if (!seen_edges.insert(id).second) return;
    if (auto edge = store.get_edge(EdgeId(id), view)) result.edges.push_back(std::move(*edge));
  };
  auto add_list = [](const Value* list, auto& add) {
    if (!list || list->kind() != ValueKind::List) return;
    for (const Value& v : list->as_list()) add(v);
  };
  for (const std::vector<Value>& row : result.rows) {
    for (size_t c : node_columns) {
      if (c < row.size()) add_node(row[c]);
    }
    for (size_t c : edge_columns) {
      if (c < row.size()) add_edge(row[c]);
    }
    for (size_t c : other_columns) {
      if (c >= row.size()) continue;
      const LogicalType& type = result.column_types[c];
      if (type.id() == LogicalType::Id::List && row[c].kind() == ValueKind::List) {
        // Only lists the engine typed as nodes or edges: a list of numbers names nothing.
        if (type == LogicalType::list(LogicalType::edge())) add_list(&row[c], add_edge);
        if (type == LogicalType::list(LogicalType::node())) add_list(&row[c], add_node);
      } else if (row[c].kind() == ValueKind::Map && row[c].as_map().size() == 2) {
        add_list(row[c].map_find("nodes"), add_node);
        add_list(row[c].map_find("relationships"), add_edge);
      }
    }
  }
}

}  // namespace

Result<QueryResult> QueryProcessor::run_index_statement(const gql::IndexStatement& statement) {
  if (plan_cache) plan_cache->clear();
  Result<bool> changed = statement.create
                             ? (indexes ? indexes->create(statement.label, statement.key)
                                        : store_->create_index(statement.label, statement.key))
                             : (indexes ? indexes->drop(statement.label, statement.key)
                                        : store_->drop_index(statement.label, statement.key));
  if (!changed.ok()) return changed.error();
  if (!*changed && !statement.tolerant) {
    std::string index = ":" + statement.label + "(" + statement.key + ")";
    return Error::query(QueryError(QueryErrorKind::Semantic, statement.create ? "An index on " + index + " already exists"
                                                                              : "There is no index on " + index));
  }
  return QueryResult{};
}

Result<QueryResult> QueryProcessor::process(std::string_view query, const ParamMap* params) {
  std::shared_ptr<const LogicalOperator> checked = plan_cache && optimize ? plan_cache->find(query) : nullptr;
  if (!checked) {
    gql::Parser parser(query);
    TESSARN_ASSIGN_OR_RETURN(gql::Statement statement, parser.parse());
    // Index statements have no plan: they change how the graph is stored, not the graph.
    if (auto* schema = std::get_if<gql::SchemaStatement>(&statement)) {
      if (auto* index = std::get_if<gql::IndexStatement>(schema)) return run_index_statement(*index);
    }
    TESSARN_ASSIGN_OR_RETURN(checked, checked_plan(query, statement, params));
  }
  static const ParamMap kNoParameters;
  TESSARN_TRY(check_parameters(*checked, params ? *params : kNoParameters));
  if (transaction) {
    // A failed query leaves its transaction as it was before the query.
    size_t savepoint = transaction->savepoint();
    Result<QueryResult> result = run(*checked, params, *transaction);
    if (!result.ok()) transaction->rollback_to(savepoint);
    return result;
  }
  std::unique_ptr<Transaction> own = Transaction::begin(store_, tx_manager_);
  Result<QueryResult> result = run(*checked, params, *own);
  if (!result.ok()) {
    (void)own->rollback();
    return result;
  }
  if (!own->has_changes()) {
    own->finish_unchanged();
    return result;
  }
  TESSARN_TRY(own->commit());
  return result;
}

// The planner reads parameter values where the plan references them, as if they had been
// substituted, so a cached plan is never copied.
Result<QueryResult> QueryProcessor::run(const LogicalOperator& plan, const ParamMap* params, Transaction& transaction) {
  Planner planner(store_, QueryScope{transaction.view(), &transaction, interrupt, max_path_expansions, threads,
                                     changes_graph(plan)});
  planner.set_parameters(params);
  TESSARN_ASSIGN_OR_RETURN(PhysicalPlan physical, planner.plan_operator(plan));
  Executor executor(physical.columns, std::vector<LogicalType>(physical.columns.size(), LogicalType::any()));
  TESSARN_ASSIGN_OR_RETURN(QueryResult result, executor.execute(*physical.root, interrupt));
  if (with_entities) read_entities(*store_, transaction.view(), result);
  return result;
}

}  // namespace tessarn
