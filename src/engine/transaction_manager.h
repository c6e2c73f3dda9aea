#pragma once
// The transaction manager: hands out transaction ids, owns the database's one clock (the epoch of
// the latest commit), decides commits, and knows which snapshots are still in use. One per
// database, shared by the database object and every session.
//
// Commits are serialised: a commit takes the next epoch, stamps its changes with it through the
// caller's `apply`, and only then publishes the epoch, so a reader never sees half a commit.
// Conflicts: first committer wins. A commit fails when an entity it wrote was also written by a
// transaction (or a direct change) that committed after this one began. Only what such checks can
// still need is kept: finished transactions are forgotten.
//
// Snapshots in use (open transactions and running readers) decide when the older state a reader
// may still need (property values from before a change, deleted entities' labels, properties and
// adjacency) can be dropped: `retire` hands the entities a commit deleted over, and they are
// unlinked from the store once no snapshot older than that commit remains.
//
// Lock order: commit_mu_ before mu_. The store's locks are taken by `apply` and by reclamation,
// never while mu_ is held.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "common/ids.h"
#include "common/result.h"

namespace tessarn {

class LpgStore;
class WalManager;

// One entity a transaction wrote.
struct EntityId {
  std::variant<NodeId, EdgeId> id;

  static EntityId node(NodeId n) { return EntityId{n}; }
  static EntityId edge(EdgeId e) { return EntityId{e}; }
  friend bool operator==(const EntityId&, const EntityId&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const EntityId& e) {
    return H::combine(std::move(h), e.id.index(),
                      e.id.index() == 0 ? std::get<0>(e.id).value : std::get<1>(e.id).value);
  }
  // "Node(NodeId(5))" / "Edge(EdgeId(7))".
  std::string debug() const;
};

using WriteSet = absl::flat_hash_set<EntityId>;

enum class TxState : uint8_t { Active, Committed, Aborted };

class TransactionManager {
 public:
  // `store` receives the unlinking of deleted entities and the dropping of old property values;
  // without one (tests of the manager alone) nothing is reclaimed.
  explicit TransactionManager(std::shared_ptr<LpgStore> store = nullptr) : store_(std::move(store)) {}
  static std::shared_ptr<TransactionManager> create(std::shared_ptr<LpgStore> store = nullptr) {
    return std::make_shared<TransactionManager>(std::move(store));
  }

  // TxId 1 stamps changes made outside transactions, so the first transaction is 2. Its snapshot
  // is the latest committed epoch.
  TxId begin();
  // Commits T: fails ("Transaction not found", "Transaction is not active", "Write-write conflict
  // on entity …") without changing anything, else takes the next epoch N, calls apply(N), publishes
  // N and returns it. T's write set is `writes` (repeats allowed) plus what record_write added. When
  // apply fails (its log records could not be written) nothing is published and T stays active for
  // its rollback.
  Result<EpochId> commit(TxId tx, std::span<const EntityId> writes = {},
                         const std::function<Status(EpochId)>& apply = {});
  Status abort(TxId tx);
  // A change made outside any transaction: commits at once at the next epoch N, which apply(N)
  // stamps. Never conflicts; later commits of transactions that began before it do. When apply
  // reports that nothing changed (the change was refused), no epoch is taken and nothing is
  // recorded: nullopt.
  std::optional<EpochId> commit_direct(std::span<const EntityId> writes, const std::function<bool(EpochId)>& apply);

  std::optional<EpochId> start_epoch(TxId tx) const;
  EpochId current_epoch() const { return EpochId(current_epoch_.load(std::memory_order_acquire)); }
  // Adds an entity to an active transaction's write set (no effect for unknown or finished ones).
  void record_write(TxId tx, EntityId entity);
  // Active for an open transaction; Committed / Aborted for a finished one while it is remembered
  // (nothing once forgotten).
  std::optional<TxState> state(TxId tx) const;
  size_t active_count() const;

  // A reader's snapshot: the latest committed epoch, kept in use until the guard goes.
  class Snapshot {
   public:
    Snapshot(Snapshot&& other) noexcept : manager_(std::exchange(other.manager_, nullptr)), epoch_(other.epoch_) {}
    Snapshot& operator=(Snapshot&&) = delete;
    ~Snapshot() {
      if (manager_) manager_->release(epoch_);
    }
    EpochId epoch() const { return epoch_; }

   private:
    friend class TransactionManager;
    Snapshot(TransactionManager* manager, EpochId epoch) : manager_(manager), epoch_(epoch) {}
    TransactionManager* manager_;
    EpochId epoch_;
  };
  Snapshot snapshot();

  // Entities deleted by the commit at `epoch`: unlinked from the store now if no snapshot older
  // than `epoch` is in use, else when the last one ends.
  void retire(EpochId epoch, std::vector<EntityId> deleted);
  // The oldest epoch some snapshot still reads at; the current epoch when none is in use.
  EpochId oldest_snapshot() const;
  // The database closed: no transaction commits any more (their changes never become visible).
  void close() { closed_.store(true, std::memory_order_release); }

  // The log every commit writes to (a database on a directory); set before any commit. Commits
  // call it while they hold the commit lock, so its records are in commit order.
  void set_wal(std::shared_ptr<WalManager> wal) { wal_ = std::move(wal); }
  WalManager* wal() const { return wal_.get(); }
  // Runs f with no commit in progress (a checkpoint reads the epoch and starts a log file there).
  template <typename F>
  auto with_commits_paused(F&& f) {
    std::lock_guard commit_lock(commit_mu_);
    return f();
  }
  // The last transaction id handed out (1 when none was).
  TxId last_tx_id() const { return TxId(next_tx_id_.load(std::memory_order_acquire) - 1); }

 private:
  struct Active {
    EpochId start;
    WriteSet writes;  // from record_write
  };
  struct Committed {
    EpochId epoch;
    WriteSet writes;
  };
  struct Retired {
    EpochId epoch;
    std::vector<EntityId> entities;
  };

  void acquire(EpochId epoch) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void release(EpochId epoch);
  // Drops one holder of the epoch; true when it was the oldest epoch and no holder is left.
  bool drop_snapshot_locked(EpochId epoch) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  EpochId oldest_locked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Drops the conflict records no open transaction can need; called after the active set shrinks.
  void prune_committed_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Called after a commit or when a snapshot ends: unlinks and forgets what no snapshot needs.
  void reclaim();
  // The error for a transaction that is not active: "not found" or "not active".
  Error not_open(TxId tx) const;
  void remember_finished(TxId tx, TxState state) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  std::shared_ptr<LpgStore> store_;
  std::shared_ptr<WalManager> wal_;
  std::atomic<uint64_t> next_tx_id_{2};
  std::atomic<uint64_t> current_epoch_{0};
  std::mutex commit_mu_ ABSL_ACQUIRED_BEFORE(mu_);
  mutable std::mutex mu_;
  absl::flat_hash_map<uint64_t, Active> active_ ABSL_GUARDED_BY(mu_);
  std::deque<Committed> committed_ ABSL_GUARDED_BY(mu_);  // ascending epochs
  // (epoch, readers and open transactions at it), ascending: few distinct epochs are in use at
  // once, so a small sorted vector costs no allocation per reader.
  absl::InlinedVector<std::pair<uint64_t, uint64_t>, 8> snapshots_ ABSL_GUARDED_BY(mu_);
  std::atomic<size_t> active_count_{0};  // active_.size(), read without mu_ by direct commits
  std::deque<Retired> retired_ ABSL_GUARDED_BY(mu_);              // ascending epochs
  // The outcome of the last few finished transactions, for messages and tests; bounded.
  std::deque<std::pair<uint64_t, TxState>> finished_ ABSL_GUARDED_BY(mu_);
  std::atomic<bool> closed_{false};
  std::atomic<bool> reclaim_pending_{false};  // something retired or old values kept
  std::mutex reclaim_mu_;                      // one reclamation at a time
};

}  // namespace tessarn
