#pragma once
// A Session runs queries: it carries at most one open transaction, and every query it runs sees
// that transaction's snapshot and changes; without one, each query runs in a transaction of its
// own. Not shared between threads; its holder serialises use. A session that ends with its
// transaction still open rolls it back.

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "common/ids.h"
#include "common/interrupt.h"
#include "common/result.h"
#include "core/exec/operators/path_expand.h"
#include "core/store/lpg_store.h"
#include "engine/index_catalog.h"
#include "engine/query/parameters.h"
#include "engine/query/plan_cache.h"
#include "engine/query/query_result.h"
#include "engine/transaction.h"
#include "engine/transaction_manager.h"

namespace tessarn {

// The default for how many threads a query may use: the machine's cores.
inline size_t default_query_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// How one query runs.
struct RunOptions {
  bool with_entities = false;      // read back the nodes and edges of node and edge columns
  Interrupt* interrupt = nullptr;  // polled while the query runs; stops it with interrupted()
  // How many times an unbounded variable-length edge may extend a path before the query fails.
  uint64_t max_path_expansions = kDefaultMaxPathExpansions;
  // How many threads a read-only query may run its scan pipeline on (at least 1).
  size_t threads = default_query_threads();
};

class Session {
 public:
  Session(std::shared_ptr<LpgStore> store, std::shared_ptr<TransactionManager> tx_manager,
          std::shared_ptr<PlanCache> plan_cache = nullptr, std::shared_ptr<IndexCatalog> indexes = nullptr)
      : store_(std::move(store)),
        tx_manager_(std::move(tx_manager)),
        plan_cache_(std::move(plan_cache)),
        indexes_(std::move(indexes)) {}

  Result<QueryResult> execute(std::string_view query);
  Result<QueryResult> execute_with_params(std::string_view query, const ParamMap& params);
  // Either of the above; `params` absent runs without parameters.
  Result<QueryResult> run(std::string_view query, const ParamMap* params, const RunOptions& options);

  Status begin_transaction();
  // Both leave the session without a transaction, whatever the outcome. A commit that fails (a
  // write-write conflict) has rolled the transaction back.
  Result<EpochId> commit();
  Status rollback();

  std::optional<TxId> current_tx() const {
    return current_ ? std::optional<TxId>(current_->id()) : std::nullopt;
  }
  Transaction* transaction() const { return current_.get(); }

 private:
  std::unique_ptr<Transaction> current_;
  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<TransactionManager> tx_manager_;
  std::shared_ptr<PlanCache> plan_cache_;
  std::shared_ptr<IndexCatalog> indexes_;  // absent: index statements change the store alone
};

}  // namespace tessarn
