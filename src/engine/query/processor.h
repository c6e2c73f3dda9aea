#pragma once
// The query pipeline: translation, parameter substitution, binding, filter push-down, physical
// planning and execution, each a plain function of the previous output; the first error ends it.
// One processor serves one query (or a run of queries of one session) on one thread.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "common/ids.h"
#include "common/interrupt.h"
#include "common/result.h"
#include "core/exec/operators/path_expand.h"
#include "core/store/lpg_store.h"
#include "gql/ast.h"
#include "engine/query/parameters.h"
#include "engine/query/plan_cache.h"
#include "engine/query/query_result.h"

namespace tessarn {

class TransactionManager;
class Transaction;
class IndexCatalog;

class QueryProcessor {
 public:
  // No transaction, push-down on, no plan cache.
  static QueryProcessor for_lpg_with_tx(std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager);

  // The open transaction the query runs in (its snapshot, its changes). Absent: the query runs in
  // a transaction of its own, committed when it succeeds and rolled back when it fails, so its
  // changes are all or nothing; one that changes nothing takes no epoch.
  Transaction* transaction = nullptr;
  // Read back the nodes and edges of node and edge columns, at the query's view.
  bool with_entities = false;
  bool optimize = true;
  // Checked plans reused by query text (parameters are substituted into a copy); optional.
  std::shared_ptr<PlanCache> plan_cache;
  // Polled between chunks; a request stops the query with interrupted().
  Interrupt* interrupt = nullptr;
  // How many times an unbounded variable-length edge (`*`, `*n..`) may extend a path before the
  // query fails (core/exec/operators/path_expand.h).
  uint64_t max_path_expansions = kDefaultMaxPathExpansions;
  // Where CREATE INDEX / DROP INDEX are recorded; absent: they change the store alone.
  IndexCatalog* indexes = nullptr;
  // How many threads the query may use (planner.h QueryScope::threads).
  size_t threads = 1;

  // Runs one query; `params` absent leaves parameters in the plan, where planning refuses them.
  Result<QueryResult> process(std::string_view query, const ParamMap* params);

 private:
  QueryProcessor(std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager)
      : store_(std::move(store)), tx_manager_(std::move(tx_manager)) {}

  // Translation, binding and push-down of the text (through the cache when there is one).
  Result<std::shared_ptr<const logical::LogicalOperator>> checked_plan(std::string_view query,
                                                                      const gql::Statement& statement,
                                                                      const ParamMap* params);
  Result<QueryResult> run_index_statement(const gql::IndexStatement& statement);
  Result<QueryResult> run(const logical::LogicalOperator& plan, const ParamMap* params, Transaction& transaction);

  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> tx_manager_;
};

}  // namespace tessarn
