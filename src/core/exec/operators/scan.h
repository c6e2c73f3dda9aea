#pragma once
// ScanOperator: produces the nodes of the graph (all, or those carrying one label) as chunks of one
// node column. The ids are loaded once per stream: those visible to the transaction at the viewing
// epoch (a label scan takes the label index), sorted ascending so that the same data always scans
// in the same order. When no node changed after that epoch and the transaction has no uncommitted
// node changes of its own, the visible nodes are exactly the live ones: the scan then copies their
// bitmap (one bit per id) and decodes it chunk by chunk instead of testing each version.
//
// A parallel pipeline loads one scan and cuts what it found into morsels (ScanMorsels); each copy
// of the pipeline then reads one morsel at a time instead of loading from the store.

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

// What one scan loaded, cut so that morsel m holds exactly the ids of the m-th chunk the scan would
// have produced: a pipeline run over the morsels in order sees the chunks of one run over the
// scan. Read-only once made, so copies of the pipeline on other threads share it.
struct ScanMorsels {
  std::vector<std::vector<std::pair<uint64_t, uint64_t>>> words;  // per morsel, when loaded as words
  std::vector<NodeId> ids;                                        // otherwise, all ids in scan order
  size_t capacity = kChunkCapacity;                               // ids per morsel but the last
  std::optional<EpochId> checked_at;

  size_t count() const { return words.empty() ? (ids.size() + capacity - 1) / capacity : words.size(); }
};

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
  // After the tests, keeps only the nodes that can make the first `count` rows ordered by the
  // property `key` (see keep_best_words), where the ids load as runs over a column of plain
  // numbers; elsewhere every node stays. For a sort with a limit right above the scan.
  void keep_best(std::string key, size_t count, bool descending) {
    best_ = Best{std::move(key), count, descending};
  }
  // Polled per chunk: a request ends the stream with an error.
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }
  // How many threads the property test may use while the ids load (the query's setting).
  void set_threads(size_t threads) { threads_ = threads; }

  // Loads the ids (testing them when there is a test) and hands them over as morsels; the scan
  // produces nothing more until it is given a morsel to read.
  std::shared_ptr<const ScanMorsels> load_morsels();
  // From the next reset on, the stream is morsel `m` of `morsels` (null: back to loading from the
  // store). Kept across resets, so a pipeline is reset to run its next morsel.
  void read_morsel(std::shared_ptr<const ScanMorsels> morsels, size_t m) {
    morsels_ = std::move(morsels);
    morsel_ = m;
  }

 private:
  void load();
  void load_morsel();
  void load_ids();
  void apply_tests();
  void apply_best();
  bool load_settled(std::optional<uint32_t> label_id);

  ReadView view_;
  Interrupt* interrupt_ = nullptr;
  size_t threads_ = 1;
  std::shared_ptr<const ScanMorsels> morsels_;
  size_t morsel_ = 0;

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
  struct Best {
    std::string key;
    size_t count;
    bool descending;
  };
  std::optional<Best> best_;
  std::shared_ptr<LpgStore> store_;
  size_t position_ = 0;
  size_t chunk_capacity_;
  bool exhausted_ = false;
  bool loaded_ = false;
};

}  // namespace tessarn
