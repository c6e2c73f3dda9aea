#include "core/exec/operators/scan.h"

#include <algorithm>

namespace tessarn {

ScanOperator::ScanOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch,
                           std::optional<std::string> label, std::shared_ptr<LpgStore> store, size_t chunk_capacity)
    : tx_id_(tx_id),
      viewing_epoch_(viewing_epoch),
      label_(std::move(label)),
      store_(std::move(store)),
      chunk_capacity_(chunk_capacity) {}

void ScanOperator::load() {
  loaded_ = true;
  if (!store_) {
    exhausted_ = true;
    return;
  }
  node_ids_ = label_ ? store_->nodes_by_label(*label_) : store_->node_ids();
  // The label index's set order is arbitrary (and ids far beyond the others come in hash order):
  // sort once per stream so the same data always scans in the same order.
  if (!std::is_sorted(node_ids_.begin(), node_ids_.end())) std::sort(node_ids_.begin(), node_ids_.end());
  if (viewing_epoch_) {
    TxId tx = tx_id_.value_or(kNoTransaction);
    LpgStore::RecordReader reader = store_->read_records(LpgStore::RecordReader::kNodes);
    std::erase_if(node_ids_, [&](NodeId id) { return !reader.node_visible_to(id, *viewing_epoch_, tx); });
  }
  if (node_ids_.empty()) exhausted_ = true;
}

OperatorResult ScanOperator::next() {
  if (!loaded_) load();
  if (exhausted_ || position_ >= node_ids_.size() || chunk_capacity_ == 0) return OperatorResult::end();
  const LogicalType types[] = {LogicalType::node()};
  size_t end = std::min(position_ + chunk_capacity_, node_ids_.size());
  DataChunk chunk = DataChunk::with_capacity(types, chunk_capacity_);
  ValueVector& column = chunk.columns[0];
  for (size_t i = position_; i < end; ++i) column.push_node_id(node_ids_[i]);
  chunk.count = end - position_;
  position_ = end;
  return chunk;
}

void ScanOperator::reset() {
  position_ = 0;
  node_ids_.clear();
  exhausted_ = false;
  loaded_ = false;
}

}  // namespace tessarn
