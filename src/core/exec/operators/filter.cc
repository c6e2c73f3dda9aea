/*
 * Pulls chunks from the child until one has a passing row, then returns that chunk with its
 * passing rows selected; the child's end or error is passed on as received.
 */
#include "core/exec/operators/filter.h"

namespace tessarn {

FilterOperator::FilterOperator(OperatorPtr child, std::unique_ptr<Predicate> predicate)
    : child_(std::move(child)), predicate_(std::move(predicate)) {}

namespace {

// A chunk too tall for 16-bit selection entries keeps its passing rows by copying them instead.
DataChunk compact(const DataChunk& chunk, const std::vector<size_t>& rows) {
  std::vector<LogicalType> types = chunk.column_types();
  DataChunkBuilder builder = DataChunkBuilder::with_capacity(types, rows.size());
  for (size_t row : rows) {
    builder.append_row(chunk, row);
    ++builder.count;
  }
  return std::move(builder).finish();
}

}  // namespace

OperatorResult FilterOperator::next() {
  while (true) {
    OperatorResult pulled = child_->next();
    if (!pulled.has_chunk()) return pulled;
    DataChunk& chunk = pulled.chunk();
    // An unselected chunk taller than kMaxChunkRows cannot index its rows with uint16_t entries,
    // so passing rows are gathered as size_t and copied into a new chunk.
    if (!chunk.selection && chunk.count > kMaxChunkRows) {
      std::vector<size_t> rows;
      for (size_t row = 0; row < chunk.count; ++row)
        if (predicate_->evaluate(chunk, row)) rows.push_back(row);
      if (rows.empty()) continue;
      return compact(chunk, rows);
    }
    std::vector<uint16_t> passing;
    passing.reserve(chunk.row_count());
    // select() is expected to honour any selection the chunk already carries.
    predicate_->select(chunk, passing);
    if (passing.empty()) continue;
    chunk.selection = std::move(passing);
    return pulled;
  }
}

}  // namespace tessarn
