#pragma once
// ScanOperator: produces the nodes of the graph (all, or those carrying one label) as chunks of one
// node column. The ids are loaded once per stream: those visible at the store's current epoch (a
// label scan takes the label index), sorted ascending so that the same data always scans in the
// same order, then narrowed to those visible to the transaction at the viewing epoch.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class ScanOperator final : public Operator {
 public:
  // `tx_id` absent: TxId 1. `label` absent: every node.
  ScanOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch, std::optional<std::string> label,
               std::shared_ptr<LpgStore> store, size_t chunk_capacity = kChunkCapacity);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Scan"; }

 private:
  void load();

  std::optional<TxId> tx_id_;
  std::optional<EpochId> viewing_epoch_;
  std::vector<NodeId> node_ids_;
  std::optional<std::string> label_;
  std::shared_ptr<LpgStore> store_;
  size_t position_ = 0;
  size_t chunk_capacity_;
  bool exhausted_ = false;
  bool loaded_ = false;
};

}  // namespace tessarn
