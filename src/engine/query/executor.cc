/*
 * Drains the root operator chunk by chunk into a row-by-row QueryResult, checking the interrupt
 * before each pull; when no column type was declared, the types come from the first chunk that has
 * columns.
 */
#include "engine/query/executor.h"

#include <algorithm>

namespace tessarn {

Result<QueryResult> Executor::execute(Operator& root, Interrupt* interrupt) {
  QueryResult result;
  result.columns = columns_;
  result.column_types = column_types_;
  // Declared types count as known when at least one of them is not Any, so an empty type list
  // counts as unknown.
  bool types_known = std::any_of(column_types_.begin(), column_types_.end(),
                                 [](const LogicalType& t) { return t.id() != LogicalType::Id::Any; });
  while (true) {
    if (poll(interrupt)) return interrupted();
    OperatorResult next = root.next();
    if (next.is_end()) return result;
    if (next.is_error()) return next.error().to_error();
    const DataChunk& chunk = next.chunk();
    if (!types_known && !chunk.columns.empty()) {
      result.column_types = chunk.column_types();
      types_known = true;
    }
    // Geometric growth: reserving exactly each chunk's rows would copy the whole result every chunk.
    if (size_t need = result.rows.size() + chunk.row_count(); need > result.rows.capacity())
      result.rows.reserve(std::max(need, 2 * result.rows.capacity()));
    chunk.for_each_selected([&](size_t row) {
      std::vector<Value>& out = result.rows.emplace_back();
      out.reserve(chunk.columns.size());
      for (const ValueVector& column : chunk.columns) {
        std::optional<Value> v = column.get_value(row);
        // A value that get_value does not give is stored as a null, so each row keeps one entry
        // per column.
        out.push_back(v ? std::move(*v) : Value::null());
      }
    });
  }
}

}  // namespace tessarn
