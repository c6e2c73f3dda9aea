// The extension module `tessarn._core`, which the package `tessarn` re-exports: registers the
// classes in their fixed order, then __version__.

#include <pybind11/pybind11.h>

#include "python/bindings.h"
#include "python/errors.h"
#include "python/worker_pool.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  // Docstrings carry their own CPython text signatures ("name(args)\n--\n\n").
  py::options options;
  options.disable_function_signatures();

  // Classes and functions take their __module__ from this attribute: users know them as tessarn.X.
  m.attr("__module__") = "tessarn";
  using namespace tessarn::python;
  register_error_translators();
  init_logging(m);
  init_database(m);
  init_explain(m);
  init_node(m);
  init_edge(m);
  init_query(m);
  init_tables(m);
  init_async(m);
  init_transaction(m);
  init_value(m);
  init_algorithms(m);
  init_algorithms_more(m);
  init_networkx_adapter(m);
  init_networkx_conversion(m);
  init_vantor_adapter(m);
  init_bulk_import(m);
  m.attr("__version__") = "0.0.1";
  py::delattr(m, "__module__");
  // Asynchronous queries still running at exit finish before the interpreter finalizes (their
  // workers take the interpreter lock to deliver an outcome).
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release release;
    shutdown_all_worker_pools();
  }));
}
