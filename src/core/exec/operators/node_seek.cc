/*
 * On its first call only, emits one chunk of those given ids that the epoch and transaction can
 * see, in the given order; when a label is set, each node is read as a versioned copy so its
 * labels can be checked. Any later call ends, until reset clears done_.
 */
#include "core/exec/operators/node_seek.h"

namespace tessarn {

OperatorResult NodeSeekOperator::next() {
  if (done_) return OperatorResult::end();
  done_ = true;
  const LogicalType type = LogicalType::node();
  DataChunk chunk = DataChunk::with_capacity(std::span(&type, 1), ids_.size());
  for (NodeId id : ids_) {
    bool visible;
    if (label_) {
      std::optional<Node> node = store_->get_node_versioned(id, viewing_epoch_, tx_id_);
      visible = node && node->has_label(*label_);
    } else {
      visible = store_->node_visible_to(id, viewing_epoch_, tx_id_);
    }
    if (!visible) continue;
    chunk.columns[0].push_node_id(id);
    ++chunk.count;
  }
  // If no id survives, the one call ends directly instead of emitting an empty chunk.
  if (chunk.count == 0) return OperatorResult::end();
  return chunk;
}

}  // namespace tessarn
