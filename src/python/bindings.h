#pragma once
// One init function per binding file; module.cc calls them in registration order.

#include <pybind11/pybind11.h>

namespace tessarn::python {

namespace py = pybind11;

void init_logging(py::module_& m);  // engine diagnostics to the "tessarn" logger
void init_database(py::module_& m);
void init_explain(py::module_& m);  // adds TessarnDB.explain
void init_node(py::module_& m);
void init_edge(py::module_& m);
void init_query(py::module_& m);  // TessarnDB.execute / query, QueryResult, QueryBuilder
void init_tables(py::module_& m);  // adds QueryResult.to_numpy / to_pandas / to_arrow
void init_async(py::module_& m);  // TessarnDB.execute_async, AsyncQueryResult, AsyncQueryResultIter
void init_transaction(py::module_& m);  // TessarnDB.begin_transaction, Transaction
void init_value(py::module_& m);
void init_algorithms(py::module_& m);
void init_algorithms_more(py::module_& m);  // adds the community, tree, flow and structure methods
void init_networkx_adapter(py::module_& m);  // NetworkXAdapter and TessarnDB.as_networkx
void init_networkx_conversion(py::module_& m);  // adds NetworkXAdapter.to_networkx / from_networkx
void init_vantor_adapter(py::module_& m);  // VantorAdapter and TessarnDB.as_vantor
void init_bulk_import(py::module_& m);  // adds TessarnDB.import_nodes / import_edges / import_csv

}  // namespace tessarn::python
