#include "python/py_algorithms.h"

#include "python/errors.h"

namespace tessarn::python {

void raise_algorithm_error(const Error& error) {
  raise_if_signalled();
  if (error.kind() == Error::Kind::InvalidValue) throw py::value_error(error.render());
  raise_error(error);
}

Result<PyAlgorithms::Snapshot> PyAlgorithms::snapshot(std::optional<std::string_view> weight,
                                                      Interrupt* interrupt) const {
  const TessarnDB& db = *database->db;
  return db.snapshot_cache()->get(*db.store(), weight, interrupt);
}

Result<std::vector<double>> PyAlgorithms::edge_numbers(const algo::GraphSnapshot& g, std::string_view name,
                                                       double fallback) const {
  return algo::read_edge_numbers(*database->db->store(), g.out().edges, name, fallback);
}

}  // namespace tessarn::python
