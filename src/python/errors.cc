#include "python/errors.h"

namespace tessarn::python {

PyTessarnError PyTessarnError::from(const Error& error) {
  if (const QueryError* q = error.query_error()) return {Kind::Query, q->render()};
  if (const TransactionError* t = error.transaction_error()) return {Kind::Transaction, t->render()};
  return {Kind::Database, error.render()};
}

void PyTessarnError::raise() const {
  if (kind == Kind::Conversion) throw py::value_error(message);
  throw std::runtime_error(message);  // pybind11 translates it to RuntimeError with this text
}

}  // namespace tessarn::python
