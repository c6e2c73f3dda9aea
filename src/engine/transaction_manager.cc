/*
 * Tracks open transactions and the epochs that snapshots read at, decides commits by comparing
 * write sets with the records of commits made after the committer began, and reclaims deleted
 * entities and old property history once no snapshot needs them. Both commit paths run under
 * commit_mu_: they take current epoch + 1, let the caller stamp it through apply, and only then
 * publish it. mu_ guards the active set, the snapshot counts, the conflict records, the retired
 * queue and the remembered outcomes. Commits, aborts, snapshot releases and retire end by calling
 * reclaim, conditionally except in retire, always outside mu_.
 */
#include "engine/transaction_manager.h"

#include <algorithm>

#include "core/store/lpg_store.h"

namespace tessarn {

namespace {

Error invalid_state(std::string text) {
  return Error::transaction(TransactionError{TransactionError::Kind::InvalidState, std::move(text)});
}

// Finished transactions remembered for state(); older ones are forgotten.
constexpr size_t kRememberedOutcomes = 64;

}  // namespace

// Picks the variant's alternative by get_if, so an edge falls through to the second line.
std::string EntityId::debug() const {
  if (auto* n = std::get_if<NodeId>(&id)) return "Node(" + tessarn::debug(*n) + ")";
  return "Edge(" + tessarn::debug(std::get<EdgeId>(id)) + ")";
}

// Ids 0 and 1 are never transactions. With next_tx_id_ at 5, an absent id 3 gives "not active",
// while ids 1 and 9 give "not found".
Error TransactionManager::not_open(TxId tx) const {
  // Ids are handed out in order and finished transactions are forgotten: an id below the next one
  // was a transaction that has ended.
  if (tx.value >= 2 && tx.value < next_tx_id_.load(std::memory_order_acquire))
    return invalid_state("Transaction is not active");
  return invalid_state("Transaction not found");
}

// The id is taken without mu_. The snapshot registered through acquire keeps its epoch's state
// from reclamation until commit or abort drops it.
TxId TransactionManager::begin() {
  TxId tx(next_tx_id_.fetch_add(1, std::memory_order_acq_rel));
  std::lock_guard lock(mu_);
  // Read under the lock that commits publish before they look at snapshots, so a commit either
  // sees this snapshot or is part of it.
  EpochId start = current_epoch();
  active_.emplace(tx.value, Active{start, {}});
  active_count_.store(active_.size(), std::memory_order_release);
  acquire(start);
  return tx;
}

// Keeps snapshots_ ascending by epoch with one count per epoch. With (3,1),(5,2), acquiring 5
// makes (5,3), and acquiring 4 inserts (4,1) between them.
void TransactionManager::acquire(EpochId epoch) {
  // New snapshots are at the newest epoch: the search from the back ends at once.
  auto it = snapshots_.end();
  while (it != snapshots_.begin() && (it - 1)->first >= epoch.value) --it;
  if (it != snapshots_.end() && it->first == epoch.value) {
    ++it->second;
  } else {
    snapshots_.insert(it, {epoch.value, 1});
  }
}

// An unknown epoch returns false. Only removing the front entry can move the oldest snapshot
// forward, so only that case asks for reclamation.
bool TransactionManager::drop_snapshot_locked(EpochId epoch) {
  auto it = std::find_if(snapshots_.begin(), snapshots_.end(), [&](const auto& e) { return e.first == epoch.value; });
  if (it == snapshots_.end() || --it->second != 0) return false;
  const bool oldest = it == snapshots_.begin();
  snapshots_.erase(it);
  return oldest;
}

TransactionManager::Snapshot TransactionManager::snapshot() {
  std::lock_guard lock(mu_);
  EpochId epoch = current_epoch();
  acquire(epoch);
  return Snapshot(this, epoch);
}

// Reclamation takes store locks, so it runs after mu_ is released, as the lock order requires.
void TransactionManager::release(EpochId epoch) {
  bool oldest_moved = false;
  {
    std::lock_guard lock(mu_);
    oldest_moved = drop_snapshot_locked(epoch);
  }
  if (oldest_moved && (reclaim_pending_.load(std::memory_order_acquire) || (store_ && store_->has_property_history())))
    reclaim();
}

EpochId TransactionManager::oldest_locked() const {
  return snapshots_.empty() ? current_epoch() : EpochId(snapshots_.front().first);
}

EpochId TransactionManager::oldest_snapshot() const {
  std::lock_guard lock(mu_);
  return oldest_locked();
}

// Keeps at most 64 outcomes; the oldest is dropped first, after which state() reports nothing for
// it.
void TransactionManager::remember_finished(TxId tx, TxState state) {
  finished_.emplace_back(tx.value, state);
  if (finished_.size() > kRememberedOutcomes) finished_.pop_front();
}

// With no active transaction, oldest_start stays at the maximum and every record goes. With starts
// 4 and 7, records at epochs 3, 4 and 5 leave only 5.
void TransactionManager::prune_committed_locked() {
  uint64_t oldest_start = ~uint64_t{0};
  for (const auto& [id, active] : active_) oldest_start = std::min(oldest_start, active.start.value);
  // A record matters to a transaction that began before it committed.
  while (!committed_.empty() && committed_.front().epoch.value <= oldest_start) committed_.pop_front();
}

Result<EpochId> TransactionManager::commit(TxId tx, std::span<const EntityId> writes,
                                           const std::function<Status(EpochId)>& apply) {
  // Held through apply and publication, so no other commit can take the same epoch.
  std::lock_guard commit_lock(commit_mu_);
  EpochId start;
  WriteSet recorded;
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(tx.value);
    if (it == active_.end()) return not_open(tx);
    if (closed_.load(std::memory_order_acquire)) return invalid_state("Database is closed");
    start = it->second.start;
    // The record_write set is moved out for the check and must be put back on every failure path,
    // since the transaction stays active.
    recorded = std::move(it->second.writes);
    it->second.writes.clear();
    // Iterates the first collection and looks entries up in the second set.
    auto conflict_in = [](const auto& mine, const WriteSet& theirs) -> std::optional<EntityId> {
      for (const EntityId& e : mine)
        if (theirs.contains(e)) return e;
      return std::nullopt;
    };
    WriteSet mine;  // `writes` as a set, built once a record much smaller than it is compared
    for (const Committed& other : committed_) {
      if (other.epoch.value <= start.value) continue;
      std::optional<EntityId> e;
      // Iterates whichever side is cheaper. With 100 writes and a record of 10, 40 < 100, so
      // `writes` becomes a set once and the 10 record entries are probed against it.
      if (other.writes.size() * 4 < writes.size()) {
        if (mine.empty()) mine.insert(writes.begin(), writes.end());
        e = conflict_in(other.writes, mine);
      } else {
        e = conflict_in(writes, other.writes);
      }
      if (!e) {
        e = recorded.size() <= other.writes.size() ? conflict_in(recorded, other.writes)
                                                   : conflict_in(other.writes, recorded);
      }
      if (e) {
        it->second.writes = std::move(recorded);  // still active: the caller rolls back or aborts
        return Error::transaction(TransactionError{TransactionError::Kind::WriteConflict,
                                                   "Write-write conflict on entity " + e->debug()});
      }
    }
  }
  // Read without mu_; commit_mu_ keeps current_epoch_ from changing until the store below.
  EpochId epoch(current_epoch().value + 1);
  if (apply) {
    Status applied = apply(epoch);
    // The epoch is not published, so it is reused by the next commit.
    if (!applied.ok()) {
      std::lock_guard lock(mu_);
      if (auto it = active_.find(tx.value); it != active_.end()) it->second.writes = std::move(recorded);
      return applied.error();
    }
  }
  // Published only after apply has stamped every change, so a reader at this epoch sees the whole
  // commit.
  current_epoch_.store(epoch.value, std::memory_order_release);
  {
    std::lock_guard lock(mu_);
    active_.erase(tx.value);
    drop_snapshot_locked(start);
    active_count_.store(active_.size(), std::memory_order_release);
    // Only a transaction still active can have begun before this epoch; later ones start at or
    // after it and skip the record.
    if (!active_.empty() && (!writes.empty() || !recorded.empty())) {
      WriteSet all = std::move(recorded);
      all.insert(writes.begin(), writes.end());
      committed_.push_back(Committed{epoch, std::move(all)});
    }
    prune_committed_locked();
    remember_finished(tx, TxState::Committed);
  }
  if (reclaim_pending_.load(std::memory_order_acquire) || (store_ && store_->has_property_history())) reclaim();
  return epoch;
}

std::optional<EpochId> TransactionManager::commit_direct(std::span<const EntityId> writes,
                                                        const std::function<bool(EpochId)>& apply) {
  std::lock_guard commit_lock(commit_mu_);
  // No active-set entry or snapshot is touched: a direct change has neither.
  EpochId epoch(current_epoch().value + 1);
  // Nothing was stamped with the epoch when nothing changed: it stays unused.
  if (!apply(epoch)) return std::nullopt;
  current_epoch_.store(epoch.value, std::memory_order_release);
  // Only open transactions can conflict with it (one that begins now sees it).
  if (!writes.empty() && active_count_.load(std::memory_order_acquire) != 0) {
    std::lock_guard lock(mu_);
    if (!active_.empty()) committed_.push_back(Committed{epoch, WriteSet(writes.begin(), writes.end())});
  }
  if (reclaim_pending_.load(std::memory_order_acquire) || (store_ && store_->has_property_history())) reclaim();
  return epoch;
}

// Unlike commit, abort does not take commit_mu_ and changes no epoch.
Status TransactionManager::abort(TxId tx) {
  {
    std::lock_guard lock(mu_);
    auto it = active_.find(tx.value);
    if (it == active_.end()) return not_open(tx);
    EpochId start = it->second.start;
    active_.erase(it);
    drop_snapshot_locked(start);
    active_count_.store(active_.size(), std::memory_order_release);
    prune_committed_locked();
    remember_finished(tx, TxState::Aborted);
  }
  if (reclaim_pending_.load(std::memory_order_acquire) || (store_ && store_->has_property_history())) reclaim();
  return {};
}

std::optional<EpochId> TransactionManager::start_epoch(TxId tx) const {
  std::lock_guard lock(mu_);
  auto it = active_.find(tx.value);
  if (it == active_.end()) return std::nullopt;
  return it->second.start;
}

// Writes for unknown ids are dropped silently.
void TransactionManager::record_write(TxId tx, EntityId entity) {
  std::lock_guard lock(mu_);
  auto it = active_.find(tx.value);
  if (it != active_.end()) it->second.writes.insert(entity);
}

// Active entries win over the remembered list, which is scanned linearly.
std::optional<TxState> TransactionManager::state(TxId tx) const {
  std::lock_guard lock(mu_);
  if (active_.contains(tx.value)) return TxState::Active;
  for (const auto& [id, state] : finished_)
    if (id == tx.value) return state;
  return std::nullopt;
}

size_t TransactionManager::active_count() const {
  std::lock_guard lock(mu_);
  return active_.size();
}

// An empty list returns before any lock or reclamation.
void TransactionManager::retire(EpochId epoch, std::vector<EntityId> deleted) {
  if (deleted.empty()) return;
  {
    std::lock_guard lock(mu_);
    retired_.push_back(Retired{epoch, std::move(deleted)});
    reclaim_pending_.store(true, std::memory_order_release);
  }
  reclaim();
}

// reclaim_mu_ makes concurrent callers run one at a time; due entries are moved out under mu_ and
// unlinked after it is released.
void TransactionManager::reclaim() {
  if (!store_) return;
  std::lock_guard reclaim_lock(reclaim_mu_);
  std::vector<Retired> due;
  EpochId oldest;
  {
    std::lock_guard lock(mu_);
    oldest = oldest_locked();
    // Entities deleted at epoch N are unseen by every reader at N or later.
    while (!retired_.empty() && retired_.front().epoch.value <= oldest.value) {
      due.push_back(std::move(retired_.front()));
      retired_.pop_front();
    }
    // Stays set while later-epoch entries remain, so the next release or commit tries again.
    reclaim_pending_.store(!retired_.empty(), std::memory_order_release);
  }
  for (const Retired& r : due) {
    for (const EntityId& e : r.entities) {
      if (const NodeId* n = std::get_if<NodeId>(&e.id)) {
        store_->unlink_deleted_node(*n);
      } else {
        store_->unlink_deleted_edge(std::get<EdgeId>(e.id));
      }
    }
  }
  // Runs even when nothing was due, since old property values depend only on the oldest snapshot.
  store_->forget_history_before(oldest);
}

}  // namespace tessarn
