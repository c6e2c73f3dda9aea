#include "engine/persistence.h"

#include <cerrno>
#include <optional>

#include "core/wal/recovery.h"
#include "core/wal/snapshot_file.h"

namespace tessarn {

namespace {

// Ids are handed out one by one from 0: a record naming an id beyond this is not one we wrote,
// and storing it would size the store's arrays by it.
constexpr uint64_t kMaxRestoredId = uint64_t{1} << 40;

Error out_of_range(const WalRecord& r) {
  return Error::storage(StorageError{StorageError::Kind::Corruption,
                                     std::string(wal_tag_name(r.tag)) + " record with id " + std::to_string(r.id) +
                                         " out of range"});
}

// Applies one restored record to the store being rebuilt (everything at epoch 0: the database is
// not open yet). Changes of entities that are not there are skipped, as replay ignores outcomes.
Status restore(LpgStore& store, const WalRecord& r) {
  if (r.is_change() && (r.id >= kMaxRestoredId || r.src >= kMaxRestoredId || r.dst >= kMaxRestoredId))
    return out_of_range(r);
  const EpochId at(0);
  switch (r.tag) {
    case WalTag::CreateNode:
      store.create_node_with_id(NodeId(r.id), r.labels, at);
      break;
    case WalTag::DeleteNode:
      store.delete_node_at_epoch(NodeId(r.id), at);
      break;
    case WalTag::CreateEdge:
      if (store.node_visible_at(NodeId(r.src), at) && store.node_visible_at(NodeId(r.dst), at))
        store.create_edge_with_id(EdgeId(r.id), NodeId(r.src), NodeId(r.dst), r.text, at);
      break;
    case WalTag::DeleteEdge:
      store.delete_edge_at_epoch(EdgeId(r.id), at);
      break;
    case WalTag::SetNodeProperty:
      if (store.node_visible_at(NodeId(r.id), at)) store.set_node_property(NodeId(r.id), r.text, r.value);
      break;
    case WalTag::SetEdgeProperty:
      if (store.edge_visible_at(EdgeId(r.id), at)) store.set_edge_property(EdgeId(r.id), r.text, r.value);
      break;
    case WalTag::RemoveNodeProperty:
      store.remove_node_property(NodeId(r.id), r.text);
      break;
    case WalTag::RemoveEdgeProperty:
      store.remove_edge_property(EdgeId(r.id), r.text);
      break;
    case WalTag::AddLabel:
      if (store.node_visible_at(NodeId(r.id), at)) store.add_label_id(NodeId(r.id), store.get_or_create_label_id(r.text));
      break;
    case WalTag::RemoveLabel:
      if (store.node_visible_at(NodeId(r.id), at))
        store.remove_label_id(NodeId(r.id), store.get_or_create_label_id(r.text));
      break;
    case WalTag::TxCommit:
    case WalTag::TxAbort:
    case WalTag::Checkpoint:
      break;
  }
  return {};
}

// Records passed to a restore callback that cannot return an error: the first error is kept and
// the rest ignored.
struct Restorer {
  LpgStore& store;
  std::optional<Error> error;
  uint64_t changes = 0;
  void operator()(const WalRecord& r) {
    if (error) return;
    if (r.is_change()) ++changes;
    if (Status s = restore(store, r); !s.ok()) error = s.error();
  }
};

}  // namespace

Result<std::unique_ptr<Persistence>> Persistence::open(std::shared_ptr<FileSystem> fs, const std::filesystem::path& path,
                                                       WalConfig config, LpgStore& store, TransactionManager& tx) {
  TESSARN_TRY(fs->create_directories(path));
  Result<std::unique_ptr<FileLock>> lock = fs->lock(path / "lock");
  if (!lock.ok()) {
    const std::error_code code = lock.error().io_code();
    if (code == std::errc::resource_unavailable_try_again || code == std::errc::operation_would_block) {
      return Error::io(code, "the database directory " + path.string() + " is open in another TessarnDB");
    }
    return lock.error();
  }
  std::unique_ptr<Persistence> self(new Persistence(fs, path / "wal", std::move(*lock)));
  bool fresh_file = false;
  if (fs->exists(self->wal_dir_)) {
    WalRecovery recovery(fs, self->wal_dir_);
    TESSARN_ASSIGN_OR_RETURN(std::optional<CheckpointMetadata> meta, recovery.read_checkpoint_metadata());
    uint64_t first_sequence = 0;
    Restorer restorer{store, std::nullopt, 0};
    if (meta) {
      const std::filesystem::path snapshot = self->wal_dir_ / snapshot_file_name(meta->log_sequence);
      // A checkpoint without an image (as older files have) holds nothing: every log file counts.
      if (fs->exists(snapshot)) {
        TESSARN_ASSIGN_OR_RETURN(SnapshotHeader header, load_snapshot(*fs, snapshot, std::ref(restorer)));
        if (restorer.error) return *restorer.error;
        // Bounds past the restored ids' range would hand out ids the adjacency cannot hold.
        if (header.node_id_bound > kMaxRestoredId || header.edge_id_bound > kMaxRestoredId) {
          return Error::storage(StorageError{StorageError::Kind::Corruption,
                                             "snapshot " + snapshot.string() + " is damaged: id bound out of range"});
        }
        store.reserve_ids(header.node_id_bound, header.edge_id_bound);
        self->stats_.snapshot_records = restorer.changes;
        restorer.changes = 0;
        first_sequence = meta->log_sequence;
        self->has_snapshot_ = true;
        self->snapshot_sequence_ = meta->log_sequence;
      }
    }
    TESSARN_ASSIGN_OR_RETURN(WalRecovery::Outcome outcome, recovery.recover(meta, first_sequence, std::ref(restorer)));
    if (restorer.error) return *restorer.error;
    self->stats_.log_records = outcome.records;
    self->restored_changes_ = restorer.changes != 0;
    fresh_file = outcome.newest_needs_fresh_file;
  }
  TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<WalManager> wal, WalManager::open(fs, self->wal_dir_, config, fresh_file));
  self->wal_ = std::move(wal);
  tx.set_wal(self->wal_);
  return self;
}

Status Persistence::checkpoint(const LpgStore& store, TransactionManager& tx) {
  std::lock_guard lock(checkpoint_mu_);
  const TxId last_tx = tx.last_tx_id();
  if (has_snapshot_ && !restored_changes_ && tx.current_epoch().value == checkpointed_epoch_) {
    // Nothing committed since the snapshot: it stays, only the metadata is renewed.
    return wal_->checkpoint(last_tx, tx.current_epoch(), snapshot_sequence_);
  }
  // The snapshot holds every commit up to its epoch, and the log files before the new one hold
  // nothing else: both are fixed with commits paused.
  Status rotated;
  uint64_t sequence = 0;
  std::optional<TransactionManager::Snapshot> view;
  tx.with_commits_paused([&] {
    rotated = wal_->rotate();
    if (!rotated.ok()) return;
    sequence = wal_->current_sequence();
    view.emplace(tx.snapshot());
  });
  TESSARN_TRY(rotated);
  const EpochId epoch = view->epoch();
  TESSARN_TRY(write_snapshot(*fs_, wal_dir_, sequence, store, epoch, last_tx));
  view.reset();
  TESSARN_TRY(wal_->checkpoint(last_tx, epoch, sequence));
  has_snapshot_ = true;
  snapshot_sequence_ = sequence;
  checkpointed_epoch_ = epoch.value;
  restored_changes_ = false;
  // Only now is the older state unnecessary; a failure to remove it loses nothing.
  (void)wal_->remove_files_before(sequence);
  if (auto names = fs_->list(wal_dir_); names.ok()) {
    bool removed = false;
    for (const std::string& name : *names) {
      std::optional<uint64_t> seq = snapshot_sequence(name);
      const bool stale_tmp = name.ends_with(".graph.tmp");
      if ((seq && *seq < sequence) || stale_tmp) removed |= fs_->remove(wal_dir_ / name).ok();
    }
    if (removed) (void)fs_->sync_directory(wal_dir_);
  }
  return {};
}

Status Persistence::close(const LpgStore& store, TransactionManager& tx) {
  TESSARN_TRY(wal_->log(WalRecord::marker(WalTag::TxCommit, tx.last_tx_id().value)));
  TESSARN_TRY(checkpoint(store, tx));
  TESSARN_TRY(wal_->sync());
  lock_.reset();  // the directory may be opened again
  return {};
}

}  // namespace tessarn
