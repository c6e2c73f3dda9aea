/*
 * Builds and queries a bit set of the far-end nodes that meet an EXISTS block's conditions.
 * answers() counts the rows asked about. Once that count times kRowsPerCandidate reaches the
 * candidate estimate, it calls build(), which drains the ends operator into one bit per node id
 * and then drops that operator. match() then walks each start node's adjacency under the adjacency
 * readers and tests each neighbour against the bits. Entries whose visibility the versions must
 * decide are checked afterwards under a record reader, so adjacency and record readers are never
 * held together.
 */
#include "core/exec/operators/exists_end_set.h"

namespace tessarn {

ExistsEndSet::ExistsEndSet(std::shared_ptr<const LpgStore> store, ReadView view, Edge edge, OperatorPtr ends,
                           size_t end_column, uint64_t candidates)
    : store_(std::move(store)),
      view_(view),
      edge_(std::move(edge)),
      ends_(std::move(ends)),
      end_column_(end_column),
      candidates_(candidates) {}

bool ExistsEndSet::answers(size_t rows) {
  if (state_ == State::kUnbuilt) {
    asked_ += rows;
    // Example: with 10,000 candidates, 78 rows asked gives 9,984 and the plan still answers; 79
    // rows gives 10,112, so the set is built.
    if (asked_ * kRowsPerCandidate < candidates_) return false;
    state_ = build() ? State::kBuilt : State::kFailed;
    // The operator is released whether the build succeeded or failed: state_ never returns to
    // kUnbuilt, so the scan never runs twice.
    ends_.reset();
  }
  return state_ == State::kBuilt;
}

bool ExistsEndSet::build() {
  if (edge_.edge_type) {
    type_id_ = store_->find_edge_type_id(*edge_.edge_type);
    // Ids are never reused and the query's view cannot meet a type created after it started.
    type_unknown_ = !type_id_;
  }
  // One bit per node id below the store's bound, rounded up to whole 64-bit words; a larger id
  // seen during the scan grows the vector below.
  bits_.assign((store_->node_id_bound() + 63) / 64, 0);
  ends_->reset();
  while (true) {
    OperatorResult pulled = ends_->next();
    // An error during the scan makes the set fail for good, and the bits set so far are never
    // consulted.
    if (pulled.is_error()) return false;
    if (!pulled.has_chunk()) return true;
    const DataChunk& chunk = pulled.chunk();
    if (end_column_ >= chunk.columns.size()) return false;
    const ValueVector& ends = chunk.columns[end_column_];
    chunk.for_each_selected([&](size_t row) {
      std::optional<NodeId> node = ends.get_node_id(row);
      if (!node) return;
      // Example: node 130 sets bit 2 of word 2 (130 >> 6 = 2, 130 & 63 = 2).
      const uint64_t word = node->value >> 6;
      if (word >= bits_.size()) bits_.resize(word + 1, 0);
      bits_[word] |= uint64_t{1} << (node->value & 63);
    });
  }
}

bool ExistsEndSet::walk(const AdjacencyList* list, size_t at, bool settled) {
  if (!list) return false;
  const PackedAdjacencyEntry* entries = list->data();
  const AdjacencyTypes types = list->type_ids();
  for (uint32_t i = 0, size = list->size(); i < size; ++i) {
    // With no type named, type_id_ stays empty and entries of every type pass.
    if (type_id_ && types[i] != *type_id_) continue;
    if (!in_set(entries[i].neighbour())) continue;
    const EdgeId edge = entries[i].edge();
    if (list->is_deleted(edge)) continue;
    // When settled, one passing entry is enough to answer; otherwise found stays unset until the
    // records decide.
    if (settled) return true;
    pending_.emplace_back(at, edge);
  }
  return false;
}

void ExistsEndSet::match(const DataChunk& chunk, std::span<const size_t> rows, std::span<uint8_t> found) {
  // An unknown edge type or a missing start column leaves every flag zero.
  if (type_unknown_ || edge_.start_column >= chunk.columns.size()) return;
  const ValueVector& starts = chunk.columns[edge_.start_column];
  pending_.clear();
  {
    // Adjacency is read under its own locks and never together with another store structure:
    // the versions of the entries it cannot vouch for are checked after.
    LpgStore::AdjacencyReader out = store_->read_adjacency(Direction::Outgoing);
    LpgStore::AdjacencyReader in = store_->read_adjacency(Direction::Incoming);
    const bool settled = store_->adjacency_settled_for(view_);
    for (size_t at = 0; at < rows.size() && at < found.size(); ++at) {
      std::optional<NodeId> node = starts.get_node_id(rows[at]);
      if (!node) continue;
      // Outgoing reads only the out list and Incoming only the in list; any other direction reads
      // the in list only if the out list gave no hit.
      bool hit = edge_.direction != Direction::Incoming && walk(out.list(*node), at, settled);
      if (!hit && edge_.direction != Direction::Outgoing) hit = walk(in.list(*node), at, settled);
      if (hit) found[at] = 1;
    }
  }
  if (pending_.empty()) return;
  LpgStore::RecordReader records = store_->read_records(LpgStore::RecordReader::kEdges, view_);
  for (const auto& [at, edge] : pending_) {
    // Rows already found skip the record read; a row with several pending edges is set by the
    // first visible one.
    if (!found[at] && records.edge_visible(edge)) found[at] = 1;
  }
}

}  // namespace tessarn
