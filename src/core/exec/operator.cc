/*
 * Maps operator failures onto engine errors, and gives predicates a default filter that tests a
 * chunk's live rows one at a time.
 */
#include "core/exec/operator.h"

namespace tessarn {

Error OperatorError::to_error() const {
  switch (kind) {
    case Kind::TypeMismatch: return Error::type_mismatch(expected, found);
    case Kind::ColumnNotFound: return Error::invalid_value("Column not found: " + message);
    // Execution has no case of its own here; it falls through to the internal error after the
    // switch.
    case Kind::Execution: break;
    case Kind::Query: return Error::query(QueryError(QueryErrorKind::Execution, message));
  }
  return Error::internal(message);
}

void Predicate::select(const DataChunk& chunk, std::vector<uint16_t>& out) {
  chunk.for_each_selected([&](size_t row) {
    if (evaluate(chunk, row)) out.push_back(static_cast<uint16_t>(row));
  });
}

}  // namespace tessarn
