/*
 * Implements SKIP and LIMIT by counting each chunk's live rows and copying only the chunk that
 * crosses the boundary through copy_live_rows.
 */
#include "core/exec/operators/limit_skip.h"

#include "core/exec/operators/row_copy.h"

namespace tessarn {
namespace {

// A new chunk holding live rows [begin, end) of `chunk`, in live order.
DataChunk copy_live_rows(const DataChunk& chunk, size_t begin, size_t end, const std::vector<LogicalType>& types) {
  auto builder = DataChunkBuilder::with_capacity(types, end - begin);
  for (size_t i = begin; i < end; ++i) append_full_row(chunk, chunk.selected_row(i), builder);
  return std::move(builder).finish();
}

}  // namespace

SkipOperator::SkipOperator(OperatorPtr child, uint64_t skip, std::vector<LogicalType> output_types)
    : child_(std::move(child)), skip_(skip), output_types_(std::move(output_types)) {}

OperatorResult SkipOperator::next() {
  while (skipped_ < skip_) {
    OperatorResult result = child_->next();
    if (!result.has_chunk()) return result;
    const DataChunk& chunk = result.chunk();
    uint64_t n = chunk.row_count();
    uint64_t remaining = skip_ - skipped_;
    if (remaining < n) {
      // For example, skip 5 over chunks of 3 and 4 live rows: the first chunk is dropped whole
      // (skipped_ 3), then remaining is 2 < 4, so live rows 2 and 3 are copied out.
      skipped_ = skip_;
      return copy_live_rows(chunk, remaining, n, output_types_);
    }
    skipped_ += n;
  }
  // Once the count is reached, the child's chunks, end and errors pass through unchanged.
  return child_->next();
}

void SkipOperator::reset() {
  child_->reset();
  skipped_ = 0;
}

LimitOperator::LimitOperator(OperatorPtr child, uint64_t limit, std::vector<LogicalType> output_types)
    : child_(std::move(child)), limit_(limit), output_types_(std::move(output_types)) {}

OperatorResult LimitOperator::next() {
  // Checked before pulling, so a limit of 0 returns the end without calling the child at all.
  if (returned_ >= limit_) return OperatorResult::end();
  for (;;) {
    OperatorResult result = child_->next();
    if (!result.has_chunk()) return result;
    uint64_t n = result.chunk().row_count();
    // Empty chunks are dropped rather than returned.
    if (n == 0) continue;
    uint64_t remaining = limit_ - returned_;
    if (n <= remaining) {
      returned_ += n;
      return result;
    }
    returned_ = limit_;
    return copy_live_rows(result.chunk(), 0, remaining, output_types_);
  }
}

void LimitOperator::reset() {
  child_->reset();
  returned_ = 0;
}

}  // namespace tessarn
