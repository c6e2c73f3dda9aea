#pragma once
// ScanOperator: produces the nodes of the graph (all, or those carrying one label) as chunks of one
// node column. The ids are loaded once per stream: those visible to the transaction at the viewing
// epoch (a label scan takes the label index), sorted ascending so that the same data always scans
// in the same order. When no node changed after that epoch and the transaction has no uncommitted
// node changes of its own, the visible nodes are exactly the live ones: the scan then copies their
// bitmap (one bit per id) and decodes it chunk by chunk instead of testing each version.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/interrupt.h"
#include "common/read_view.h"
#include "core/exec/expression/property_test.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class ScanOperator final : public Operator {
 public:
  // `tx_id` absent: TxId 1. `viewing_epoch` absent: every committed node. `label` absent: every node.
  ScanOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch, std::optional<std::string> label,
               std::shared_ptr<LpgStore> store, size_t chunk_capacity = kChunkCapacity);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Scan"; }

  // Keeps only the nodes whose property passes `test`, tested while the ids load; each further
  // test narrows what the ones before kept.
  void keep_only(PropertyTest test) { tests_.push_back(std::move(test)); }
  bool has_test() const { return !tests_.empty(); }
  // Polled per chunk: a request ends the stream with an error.
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }

 private:
  void load();
  void load_ids();
  void apply_test(const PropertyTest& test);
  bool load_settled(std::optional<uint32_t> label_id);

  ReadView view_;
  Interrupt* interrupt_ = nullptr;

  std::vector<NodeId> node_ids_;
  // Or, from load_settled: runs of 64 ids as (base, bits still to emit), ascending, and the next
  // run to read.
  std::vector<std::pair<uint64_t, uint64_t>> words_;
  size_t word_position_ = 0;
  // The epoch every loaded id was checked visible at (to the scan's transaction): its chunks carry
  // the mark so a filter of the same query need not check again.
  std::optional<EpochId> checked_at_;
  std::optional<std::string> label_;
  std::vector<PropertyTest> tests_;
  std::shared_ptr<LpgStore> store_;
  size_t position_ = 0;
  size_t chunk_capacity_;
  bool exhausted_ = false;
  bool loaded_ = false;
};

}  // namespace tessarn
