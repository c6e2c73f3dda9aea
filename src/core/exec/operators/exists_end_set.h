#pragma once
// ExistsEndSet: answers an EXISTS block that asks for one edge from an outer row's node to a node
// meeting conditions of its own, none naming the outer row, such as
// `EXISTS { MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 }`. Run per row, the block reads the
// far node of every edge it walks; over many rows it is cheaper to find the nodes meeting the
// conditions once, by a scan, and test each walked edge's far node against that set, a bit per
// node. The set is built once enough rows have asked that the scan costs less than the reads it
// saves; until then the block's own plan answers. One thread uses it at a time.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/ids.h"
#include "common/read_view.h"
#include "core/exec/data_chunk.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class ExistsEndSet {
 public:
  // The edge asked for: from the node in `start_column` of the outer rows, of `edge_type` (absent:
  // any type), in `direction`.
  struct Edge {
    size_t start_column = 0;
    Direction direction = Direction::Outgoing;
    std::optional<std::string> edge_type;
  };

  // `ends` yields, in column `end_column`, the nodes meeting the block's conditions on its far end,
  // as seen by `view`; `candidates` estimates how many nodes that scan reads.
  ExistsEndSet(std::shared_ptr<const LpgStore> store, ReadView view, Edge edge, OperatorPtr ends, size_t end_column,
               uint64_t candidates);

  // Whether the set answers `rows` more rows: builds it when the rows asked about so far make the
  // scan worth it. False for good if building fails (an interrupted scan): the plan answers.
  bool answers(size_t rows);
  // Sets found[i] when the node of rows[i] (a physical row of `chunk`) has such an edge; `found`
  // holds one zeroed flag per row. Only after answers() returned true.
  void match(const DataChunk& chunk, std::span<const size_t> rows, std::span<uint8_t> found);

 private:
  // Walking an edge the per-row way reads a record; adding a candidate to the set costs a small
  // fraction of that. The set is built once rows asked times this reach the candidates.
  static constexpr uint64_t kRowsPerCandidate = 128;

  bool build();
  bool in_set(NodeId node) const {
    const uint64_t id = node.value;
    return (id >> 6) < bits_.size() && ((bits_[id >> 6] >> (id & 63)) & 1) != 0;
  }
  // Whether `list` holds a visible entry into the set; entries whose visibility the versions must
  // decide (`settled` false) are queued in pending_ with the row's position `at` instead.
  bool walk(const AdjacencyList* list, size_t at, bool settled);

  std::shared_ptr<const LpgStore> store_;
  ReadView view_;
  Edge edge_;
  OperatorPtr ends_;  // released once the set is built
  size_t end_column_;
  uint64_t candidates_;
  uint64_t asked_ = 0;
  enum class State { kUnbuilt, kBuilt, kFailed } state_ = State::kUnbuilt;
  std::optional<uint32_t> type_id_;
  bool type_unknown_ = false;  // no edge had the type when the set was built: nothing matches
  std::vector<uint64_t> bits_;
  std::vector<std::pair<size_t, EdgeId>> pending_;
};

}  // namespace tessarn
