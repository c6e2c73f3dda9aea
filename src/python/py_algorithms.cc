#include "python/py_algorithms.h"

#include "python/errors.h"

namespace tessarn::python {
namespace {

// An edge value the algorithms cannot use (a NaN weight, capacity or cost) is the caller's data at
// fault: ValueError. Anything else maps as every engine error does.
template <typename T>
T value_or_raise(Result<T>&& result) {
  if (!result.ok()) {
    if (result.error().kind() == Error::Kind::InvalidValue) throw py::value_error(result.error().render());
    raise_error(result.error());
  }
  return std::move(result).value();
}

}  // namespace

std::shared_ptr<const algo::GraphSnapshot> PyAlgorithms::snapshot(std::optional<std::string_view> weight) const {
  // Algorithms read committed data only, at the latest epoch; the snapshot stays in use while the
  // graph is copied out, so nothing it sees is unlinked meanwhile.
  TransactionManager::Snapshot in_use = database->db->tx_manager()->snapshot();
  return value_or_raise(cache->get(*database->db->store(), weight, ReadView{in_use.epoch()}));
}

std::vector<double> PyAlgorithms::edge_numbers(const algo::GraphSnapshot& g, std::string_view name,
                                               double fallback) const {
  TransactionManager::Snapshot in_use = database->db->tx_manager()->snapshot();
  return value_or_raise(
      algo::read_edge_numbers(*database->db->store(), g.out().edges, name, fallback, ReadView{in_use.epoch()}));
}

}  // namespace tessarn::python
