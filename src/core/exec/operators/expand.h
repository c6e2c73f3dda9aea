#pragma once
// ExpandOperator: follows the edges of the node in `source_column` of each input row and emits the
// input row extended by the traversed edge and the neighbour node, in the store's adjacency order,
// at most `chunk_capacity` rows per chunk (a high-degree node spreads over several chunks).
//
// Edges are gathered for a run of input rows at a time: their (neighbour, edge, type) entries under
// the adjacency locks, then their visibility under one hold of the record locks, so the per-edge
// cost is a few array reads and no lock. The edge-type filter compares the type id kept beside each
// adjacency entry.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/interrupt.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class ExpandOperator final : public Operator {
 public:
  // `tx_id` absent: TxId 1. `viewing_epoch` present: edges and neighbours must be visible to the
  // transaction at it. `edge_type` present: only edges of that type (which must also be visible at
  // the store's current epoch).
  ExpandOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch, std::optional<std::string> edge_type,
                 std::shared_ptr<LpgStore> store, OperatorPtr child, size_t source_column, Direction direction,
                 size_t chunk_capacity = kChunkCapacity);

  // Makes the expansion a test against columns the input already binds: with `target_column`, only
  // edges reaching the node in that column count and no neighbour column is added; with
  // `edge_column`, only the edge in that column counts and no edge column is added. A pattern that
  // names a variable twice means one node (or edge), not two.
  void bind_ends(std::optional<size_t> target_column, std::optional<size_t> edge_column) {
    target_column_ = target_column;
    edge_column_ = edge_column;
  }

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Expand"; }
  // Polled per output chunk: a request ends the stream with an error.
  void set_interrupt(Interrupt* interrupt) { interrupt_ = interrupt; }

 private:
  struct Pending {
    uint32_t row;  // physical row of the input chunk
    NodeId neighbour;
    EdgeId edge;
  };
  // Gathers the matching edges of the input rows from current_row_ on until at least `want` are
  // gathered or the input chunk ends. A row that cannot be read stops the gathering; it is an error
  // only when nothing was gathered before it (otherwise the next call reports it).
  std::optional<OperatorError> gather(size_t want);

  std::optional<TxId> tx_id_;
  std::optional<EpochId> viewing_epoch_;
  std::vector<Pending> current_edges_;
  std::optional<std::string> edge_type_;
  std::optional<DataChunk> current_input_;
  std::shared_ptr<LpgStore> store_;
  OperatorPtr child_;
  size_t source_column_;
  std::optional<size_t> target_column_;
  std::optional<size_t> edge_column_;
  size_t chunk_capacity_;
  Interrupt* interrupt_ = nullptr;
  size_t current_row_ = 0;
  size_t current_edge_index_ = 0;
  bool exhausted_ = false;
  Direction direction_;
};

}  // namespace tessarn
