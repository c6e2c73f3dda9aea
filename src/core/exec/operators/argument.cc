#include "core/exec/operators/argument.h"

#include "core/exec/operators/row_copy.h"

namespace tessarn {

OperatorResult ArgumentOperator::next() {
  if (done_ || !chunk_) return OperatorResult::end();
  done_ = true;
  DataChunkBuilder out = DataChunkBuilder::with_capacity(types_, 1);
  append_full_row(*chunk_, row_, out);
  return std::move(out).finish();
}

bool SubqueryPlan::has_row(const DataChunk& chunk, size_t row) {
  argument->bind(chunk, row);
  root->reset();
  // The first chunk with a row decides; the rest of the sub-plan is not computed.
  while (true) {
    OperatorResult pulled = root->next();
    if (!pulled.has_chunk()) return false;
    if (pulled.chunk().row_count() > 0) return true;
  }
}

}  // namespace tessarn
