#pragma once
// NodeSeekOperator: the scan of a few given nodes. The planner uses it for a scan whose filter
// pins the node's identifier (`WHERE id(n) = 42`), so a point query reads one node instead of
// every node of the label; the filter itself still runs above it. Emits the ids that are visible
// to the query (and carry the label, when one is given), in the given order, in one chunk.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class NodeSeekOperator : public Operator {
 public:
  NodeSeekOperator(std::shared_ptr<LpgStore> store, std::vector<NodeId> ids, std::optional<std::string> label,
                   std::optional<TxId> tx_id, EpochId viewing_epoch)
      : store_(std::move(store)),
        ids_(std::move(ids)),
        label_(std::move(label)),
        tx_id_(tx_id.value_or(kNoTransaction)),
        viewing_epoch_(viewing_epoch) {}

  OperatorResult next() override;
  void reset() override { done_ = false; }
  const char* name() const override { return "NodeSeek"; }

 private:
  std::shared_ptr<LpgStore> store_;
  std::vector<NodeId> ids_;
  std::optional<std::string> label_;
  TxId tx_id_;
  EpochId viewing_epoch_;
  bool done_ = false;
};

}  // namespace tessarn
