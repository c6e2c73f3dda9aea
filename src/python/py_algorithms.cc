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
  // Algorithms read committed data only, at the latest epoch; the snapshot stays in use while the
  // graph is copied out, so nothing it sees is unlinked meanwhile.
  TransactionManager::Snapshot in_use = db.tx_manager()->snapshot();
  return snapshot_at(weight, ReadView{in_use.epoch()}, interrupt);
}

Result<PyAlgorithms::Snapshot> PyAlgorithms::snapshot_at(std::optional<std::string_view> weight,
                                                         const ReadView& view, Interrupt* interrupt) const {
  const TessarnDB& db = *database->db;
  return db.snapshot_cache()->get(*db.store(), weight, view, interrupt);
}

Result<std::vector<double>> PyAlgorithms::edge_numbers(const algo::GraphSnapshot& g, std::string_view name,
                                                       double fallback) const {
  TransactionManager::Snapshot in_use = database->db->tx_manager()->snapshot();
  return algo::read_edge_numbers(*database->db->store(), g.out().edges, name, fallback, ReadView{in_use.epoch()});
}

}  // namespace tessarn::python
