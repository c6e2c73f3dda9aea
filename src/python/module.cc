// The extension module `tessarn`: registers the classes in their fixed order, then __version__.

#include <pybind11/pybind11.h>

#include "python/bindings.h"
#include "python/errors.h"

namespace py = pybind11;

PYBIND11_MODULE(tessarn, m) {
  // Docstrings carry their own CPython text signatures ("name(args)\n--\n\n").
  py::options options;
  options.disable_function_signatures();

  using namespace tessarn::python;
  register_error_translators();
  init_logging(m);
  init_database(m);
  init_explain(m);
  init_node(m);
  init_edge(m);
  init_query(m);
  init_async(m);
  init_transaction(m);
  init_value(m);
  init_algorithms(m);
  init_algorithms_more(m);
  m.attr("__version__") = "0.0.1";
}
