/*
 * Implements the leaf operators that feed a sub-plan, and the driver that asks a correlated
 * sub-plan which outer rows match. SubqueryPlan binds outer rows into its ArgumentOperator, resets
 * the tree under root and pulls it. A match is read either from whether any row came out or from
 * the row-number column the argument appended. An ExistsEndSet that is present and willing answers
 * instead of the plan.
 */
#include "core/exec/operators/argument.h"

#include "core/exec/operators/row_copy.h"

namespace tessarn {

ArgumentOperator::ArgumentOperator(std::vector<LogicalType> types) : types_(std::move(types)) {
  // The extra Int64 column carries each yielded row's physical index in the outer chunk.
  types_.push_back(LogicalType::int64());
}

void ArgumentOperator::bind_row(const DataChunk& chunk, size_t row) {
  chunk_ = &chunk;
  rows_.assign(1, row);
}

void ArgumentOperator::bind_chunk(const DataChunk& chunk) {
  chunk_ = &chunk;
  rows_.clear();
  chunk.for_each_selected([this](size_t row) { rows_.push_back(row); });
}

OperatorResult ArgumentOperator::next() {
  // done_ limits output to one chunk per reset; an unbound or empty binding yields nothing.
  if (done_ || !chunk_ || rows_.empty()) return OperatorResult::end();
  done_ = true;
  DataChunkBuilder out = DataChunkBuilder::with_capacity(types_, rows_.size());
  const size_t width = types_.size() - 1;
  for (size_t row : rows_) {
    for (size_t c = 0; c < width; ++c) append_cell(*chunk_, c, row, out.columns[c]);
    out.columns[width].push_int64(static_cast<int64_t>(row));
    ++out.count;
  }
  return std::move(out).finish();
}

OperatorResult SingleRowOperator::next() {
  if (done_) return OperatorResult::end();
  done_ = true;
  const LogicalType types[] = {LogicalType::int64()};
  DataChunkBuilder out = DataChunkBuilder::with_capacity(types, 1);
  out.columns[0].push_int64(0);
  out.count = 1;
  return std::move(out).finish();
}

bool SubqueryPlan::has_row(const DataChunk& chunk, size_t row) {
  if (end_set && end_set->answers(1)) {
    uint8_t found = 0;
    end_set->match(chunk, std::span<const size_t>(&row, 1), std::span<uint8_t>(&found, 1));
    return found != 0;
  }
  argument->bind_row(chunk, row);
  root->reset();
  // The first chunk with a row decides; the rest of the sub-plan is not computed.
  while (true) {
    OperatorResult pulled = root->next();
    // Both an end and an error stop the search without a row, so both read as no match.
    if (!pulled.has_chunk()) return false;
    if (pulled.chunk().row_count() > 0) return true;
  }
}

bool SubqueryPlan::row_matches(const DataChunk& chunk, size_t row, uint64_t serial) {
  // Results are cached per serial: the first ask for a chunk answers all its live rows, and later
  // asks with the same serial only read matched_.
  if (serial != matched_serial_) {
    matched_serial_ = serial;
    matched_.assign(chunk.count, 0);
    if (end_set) {
      rows_.clear();
      chunk.for_each_selected([this](size_t r) { rows_.push_back(r); });
      if (end_set->answers(rows_.size())) {
        found_.assign(rows_.size(), 0);
        end_set->match(chunk, rows_, found_);
        for (size_t at = 0; at < rows_.size(); ++at) matched_[rows_[at]] = found_[at];
        return row < matched_.size() && matched_[row];
      }
    }
    argument->bind_chunk(chunk);
    root->reset();
    while (true) {
      OperatorResult pulled = root->next();
      if (!pulled.has_chunk()) break;
      const DataChunk& out = pulled.chunk();
      // A root output without the row-number column marks nothing, leaving the remaining rows
      // unmatched.
      if (row_column >= out.columns.size()) break;
      const ValueVector& numbers = out.columns[row_column];
      auto mark = [this](int64_t number) {
        // Row numbers outside the chunk, including negative ones (huge once cast), are ignored.
        if (static_cast<uint64_t>(number) < matched_.size()) matched_[static_cast<size_t>(number)] = 1;
      };
      if (numbers.kind() == VectorKind::Int64) {  // the argument's own column, passed on as it is
        std::span<const int64_t> ints = numbers.ints();
        out.for_each_selected([&](size_t r) {
          if (r < ints.size() && !numbers.is_null(r)) mark(ints[r]);
        });
        continue;
      }
      // Other column kinds are read value by value; only Int64 values count as row numbers.
      out.for_each_selected([&](size_t r) {
        std::optional<Value> v = numbers.get_value(r);
        if (v && v->kind() == ValueKind::Int64) mark(v->as_int64());
      });
    }
  }
  return row < matched_.size() && matched_[row];
}

}  // namespace tessarn
