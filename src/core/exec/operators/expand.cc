#include "core/exec/operators/expand.h"

#include <algorithm>
#include <string>

namespace tessarn {

ExpandOperator::ExpandOperator(std::optional<TxId> tx_id, std::optional<EpochId> viewing_epoch,
                               std::optional<std::string> edge_type, std::shared_ptr<LpgStore> store, OperatorPtr child,
                               size_t source_column, Direction direction, size_t chunk_capacity)
    : tx_id_(tx_id),
      viewing_epoch_(viewing_epoch),
      edge_type_(std::move(edge_type)),
      store_(std::move(store)),
      child_(std::move(child)),
      source_column_(source_column),
      chunk_capacity_(chunk_capacity),
      direction_(direction) {}

std::optional<OperatorError> ExpandOperator::gather(size_t want) {
  current_edges_.clear();
  current_edge_index_ = 0;
  const DataChunk& input = *current_input_;
  const size_t rows = input.row_count();
  std::optional<uint32_t> type_id;
  if (edge_type_) {
    type_id = store_->find_edge_type_id(*edge_type_);
    // No edge ever had the type: rows are still read (and checked), but nothing matches.
  }
  const bool type_matches_nothing = edge_type_ && !type_id;
  std::optional<OperatorError> failed;
  const ReadView view{viewing_epoch_.value_or(EpochId(kPendingEpoch - 1)), tx_id_.value_or(kNoTransaction)};
  while (current_edges_.size() < want && current_row_ < rows && !failed) {
    size_t first_new = current_edges_.size();
    bool settled = false;
    {
      LpgStore::AdjacencyReader out = store_->read_adjacency(Direction::Outgoing);
      LpgStore::AdjacencyReader in = store_->read_adjacency(Direction::Incoming);
      settled = store_->adjacency_settled_for(view);
      while (current_edges_.size() < want && current_row_ < rows) {
        size_t row = input.selected_row(current_row_);
        if (source_column_ >= input.columns.size()) {
          failed = OperatorError::column_not_found("Column " + std::to_string(source_column_) + " not found");
          break;
        }
        const ValueVector& source = input.columns[source_column_];
        if (source.kind() != VectorKind::NodeId || row >= source.ids().size() || source.is_null(row)) {
          failed = OperatorError::execution("Expected node ID in source column");
          break;
        }
        ++current_row_;
        if (type_matches_nothing) continue;
        // A bound end that is NULL or not an id matches nothing.
        std::optional<NodeId> target;
        std::optional<EdgeId> bound_edge;
        if (target_column_) {
          target = *target_column_ < input.columns.size() ? input.columns[*target_column_].get_node_id(row) : std::nullopt;
          if (!target) continue;
        }
        if (edge_column_) {
          bound_edge = *edge_column_ < input.columns.size() ? input.columns[*edge_column_].get_edge_id(row) : std::nullopt;
          if (!bound_edge) continue;
        }
        auto take = [&](NodeId neighbour, EdgeId edge, uint32_t type) {
          if (type_id && type != *type_id) return;
          if (target && neighbour != *target) return;
          if (bound_edge && edge != *bound_edge) return;
          current_edges_.push_back(Pending{static_cast<uint32_t>(row), neighbour, edge});
        };
        NodeId node(source.ids()[row]);
        if (direction_ != Direction::Incoming) out.for_each_typed(node, take);
        if (direction_ != Direction::Outgoing) in.for_each_typed(node, take);
      }
    }
    // Adjacency lists every edge ever added until it is unlinked: the versions decide what this
    // reader sees, unless every entry is an edge it sees.
    // The neighbours are tested too: an edge the reader sees may still lead to a node it does not
    // (the store does not forbid it), but when the live nodes are exactly the nodes it sees, that
    // test is a bit of the live set instead of a random read of the node's version.
    if (first_new < current_edges_.size()) {
      const bool own_pending = view.tx != kNoTransaction && store_->has_pending_node_changes(view.tx);
      LpgStore::RecordReader records =
          store_->read_records(LpgStore::RecordReader::kNodes | LpgStore::RecordReader::kEdges, view);
      const bool live = records.nodes_settled(own_pending);
      size_t kept = first_new;
      for (size_t i = first_new; i < current_edges_.size(); ++i) {
        const Pending& p = current_edges_[i];
        if (!settled && !records.edge_visible(p.edge)) continue;
        if (live ? !records.node_live(p.neighbour) : !records.node_visible(p.neighbour)) continue;
        current_edges_[kept++] = p;
      }
      current_edges_.resize(kept);
    }
  }
  if (failed && current_edges_.empty()) return failed;
  return std::nullopt;
}

OperatorResult ExpandOperator::next() {
  if (exhausted_ || chunk_capacity_ == 0) return OperatorResult::end();
  if (poll(interrupt_)) return OperatorError::execution("Interrupted");
  std::optional<DataChunk> output;
  size_t count = 0;
  while (count < chunk_capacity_) {
    if (current_edge_index_ >= current_edges_.size()) {
      if (current_input_ && current_row_ >= current_input_->row_count()) current_input_.reset();
      if (!current_input_) {
        OperatorResult pulled = child_->next();
        if (pulled.is_error()) return pulled;
        if (pulled.is_end()) {
          exhausted_ = true;
          break;
        }
        current_input_ = pulled.take_chunk();
        current_row_ = 0;
        current_edges_.clear();
        current_edge_index_ = 0;
        continue;
      }
      if (auto error = gather(chunk_capacity_ - count)) return *error;
      continue;
    }
    if (!output) {
      std::vector<LogicalType> types = current_input_->column_types();
      if (!edge_column_) types.push_back(LogicalType::edge());
      if (!target_column_) types.push_back(LogicalType::node());
      output = DataChunk::with_capacity(types, chunk_capacity_);
    }
    const DataChunk& input = *current_input_;
    const size_t width = input.columns.size();
    size_t take = std::min(chunk_capacity_ - count, current_edges_.size() - current_edge_index_);
    const Pending* pending = current_edges_.data() + current_edge_index_;
    // Column by column: id columns (the usual input, and the two new ones) in one tight loop each.
    for (size_t c = 0; c < width; ++c) {
      const ValueVector& from = input.columns[c];
      ValueVector& to = output->columns[c];
      const bool ids = (from.kind() == VectorKind::NodeId || from.kind() == VectorKind::EdgeId) &&
                       !from.has_validity() && to.kind() == from.kind() && !to.has_validity();
      bool copied = false;
      if (ids) {
        std::span<const uint64_t> source = from.ids();
        copied = std::all_of(pending, pending + take, [&](const Pending& p) { return p.row < source.size(); });
        if (copied) {
          uint64_t* out = to.extend_ids(take);
          for (size_t i = 0; i < take; ++i) out[i] = source[pending[i].row];
        }
      }
      if (!copied) {
        for (size_t i = 0; i < take; ++i) from.copy_row_to(pending[i].row, to);
      }
    }
    size_t next_column = width;
    if (!edge_column_) {
      uint64_t* out = output->columns[next_column++].extend_ids(take);
      for (size_t i = 0; i < take; ++i) out[i] = pending[i].edge.value;
    }
    if (!target_column_) {
      uint64_t* out = output->columns[next_column].extend_ids(take);
      for (size_t i = 0; i < take; ++i) out[i] = pending[i].neighbour.value;
    }
    current_edge_index_ += take;
    count += take;
  }
  if (!output || count == 0) return OperatorResult::end();
  output->count = count;
  // gather() checked every edge and neighbour it kept at the viewing epoch: property reads on
  // these columns need not check again.
  if (viewing_epoch_) {
    size_t added = (edge_column_ ? 0 : 1) + (target_column_ ? 0 : 1);
    for (size_t c = output->columns.size() - added; c < output->columns.size(); ++c)
      output->columns[c].mark_visible_at(*viewing_epoch_);
  }
  return std::move(*output);
}

void ExpandOperator::reset() {
  child_->reset();
  current_input_.reset();
  current_edges_.clear();
  current_row_ = 0;
  current_edge_index_ = 0;
  exhausted_ = false;
}

}  // namespace tessarn
