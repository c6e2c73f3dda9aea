// TessarnDB.import_nodes / import_edges / import_csv: bulk import. Columns arrive in whatever form
// the user has (tessarn._columns turns NumPy, pandas, Arrow and plain sequences into a few NumPy
// forms with vectorised calls); this file reads those arrays' memory straight into engine values,
// checks everything, and only then hands the batch to the engine, which creates it in one commit.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "adapters/csv_table.h"
#include "engine/bulk_import.h"
#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/engine_call.h"
#include "python/errors.h"
#include "python/py_database.h"

namespace tessarn::python {
namespace {

// Checking the buffer protocol first gives an object that did not become an array a plain
// ValueError rather than pybind11's buffer error.
py::buffer_info buffer_of(py::handle array) {
  if (!PyObject_CheckBuffer(array.ptr())) throw py::value_error("a column did not convert to an array");
  return py::reinterpret_borrow<py::buffer>(array).request();
}

// Importing on each call costs only a lookup once the module sits in Python's module cache.
py::module_ columns_module() { return py::module_::import("tessarn._columns"); }

// UTF-8 of one fixed-width NumPy unicode item (UCS-4, padded with NULs).
bool append_ucs4(const char32_t* chars, size_t width, std::string& out) {
  // Trailing NULs are NumPy's padding and are stripped, while a NUL followed by other characters
  // is kept; e.g. a width of 4 holding "ab\0\0" leaves n = 2.
  size_t n = width;
  while (n > 0 && chars[n - 1] == 0) --n;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = chars[i];
    // Each code point is encoded as UTF-8 by its range; e.g. U+00E9 (233) takes the two-byte
    // branch and becomes 0xC3 (0xC0 | 233 >> 6) and 0xA9 (0x80 | 41).
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Surrogate code points cannot be encoded in UTF-8, so the item is refused rather than
      // written.
      if (c >= 0xD800 && c <= 0xDFFF) return false;
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x110000) {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Values at or above 0x110000 lie outside Unicode; out may already hold part of the text,
      // which the caller clears before the next row.
      return false;
    }
  }
  return true;
}

// The message names the column and row, e.g. "import_nodes: property column 'age' row 3: "
// followed by the reason.
[[noreturn]] void refuse_value(const std::string& what, size_t row, const std::string& why) {
  throw py::value_error(what + " row " + std::to_string(row) + ": " + why);
}

// A Python object per row (a list, or a NumPy object array): converted by the same rules as
// create_node's properties. Each item is held while it converts (its conversion may run Python code).
Value value_of_object(PyObject* item, const std::string& what, size_t row) {
  // The extra reference keeps the item alive even if its conversion runs Python code that removes
  // it from its list or array.
  py::object held = py::reinterpret_borrow<py::object>(item);
  if (held.is_none()) return Value();
  std::string error;
  // try_value_from_py reports failure through error instead of raising, so the column and row can
  // be put in front of its message.
  std::optional<Value> value = try_value_from_py(held.ptr(), error);
  if (!value) refuse_value(what, row, error);
  return std::move(*value);
}

// One property column as engine values (null where the mask is set, or for None).
ImportColumn column_from_py(const py::tuple& prepared, uint64_t rows, const char* method) {
  // prepared is the tuple (key, kind, values, mask) from tessarn._columns.property_columns; kind
  // decides how values is read below.
  std::string key = prepared[0].cast<std::string>();
  std::string kind = prepared[1].cast<std::string>();
  py::object values = prepared[2];
  py::object mask = prepared[3];
  std::string what = std::string(method) + ": property column '" + key + "'";
  // Every row starts as a default Value, the same value value_of_object gives for None, so masked
  // rows are simply never written.
  ImportColumn column{key, std::vector<Value>(rows)};
  std::vector<Value>& out = column.values;

  const bool* missing = nullptr;
  py::buffer_info mask_info;
  if (!mask.is_none()) {
    mask_info = buffer_of(mask);
    // The mask must hold one byte per row so it can be read as bool, e.g. a column of 5 rows needs
    // a 5-item boolean mask.
    if (static_cast<uint64_t>(mask_info.size) != rows || mask_info.itemsize != 1)
      throw py::value_error(what + ": its mask does not match the column");
    // mask_info lives for the whole function, which keeps the buffer held while missing points
    // into it.
    missing = static_cast<const bool*>(mask_info.ptr);
  }
  auto present = [&](size_t i) { return missing == nullptr || !missing[i]; };

  if (kind == "list") {
    py::list list = py::reinterpret_borrow<py::list>(values);
    for (size_t i = 0; i < rows; ++i) {
      // The list may change while an item converts: read each item afresh, by position.
      if (static_cast<uint64_t>(PyList_GET_SIZE(list.ptr())) != rows)
        throw py::value_error(what + " changed length while it was read");
      // PyList_GET_ITEM gives a borrowed reference; value_of_object takes its own before any
      // conversion runs.
      if (present(i)) out[i] = value_of_object(PyList_GET_ITEM(list.ptr(), i), what, i);
    }
    return column;
  }
  py::buffer_info info = buffer_of(values);
  // The loops below step through base by a fixed item size, so only a one-dimensional column of
  // exactly rows items whose stride equals its item size is read.
  if (info.ndim != 1 || static_cast<uint64_t>(info.size) != rows || info.strides[0] != info.itemsize)
    throw py::value_error(what + " is not a contiguous column of " + std::to_string(rows) + " values");
  const char* base = static_cast<const char*>(info.ptr);
  if (kind == "bool") {
    for (size_t i = 0; i < rows; ++i)
      if (present(i)) out[i] = Value::boolean(base[i] != 0);
  } else if (kind == "int64" || kind == "datetime") {
    const bool is_time = kind == "datetime";
    for (size_t i = 0; i < rows; ++i) {
      if (!present(i)) continue;
      int64_t v;
      // memcpy reads the 8-byte item without requiring the buffer to be aligned for int64_t.
      std::memcpy(&v, base + i * 8, 8);
      // For a datetime column the raw 64-bit count is passed to Timestamp unchanged.
      out[i] = is_time ? Value::timestamp(Timestamp(v)) : Value::integer(v);
    }
  } else if (kind == "float64") {
    for (size_t i = 0; i < rows; ++i) {
      if (!present(i)) continue;
      double v;
      std::memcpy(&v, base + i * 8, 8);
      out[i] = Value::floating(v);
    }
  } else if (kind == "unicode") {
    // NumPy's unicode items store 4 bytes per character, so an item of 40 bytes holds up to 10
    // characters.
    const size_t width = static_cast<size_t>(info.itemsize) / 4;
    // Each item is copied into this aligned char32_t buffer before decoding; text is reused across
    // rows and cleared each time.
    std::vector<char32_t> item(width);
    std::string text;
    for (size_t i = 0; i < rows; ++i) {
      if (!present(i)) continue;
      std::memcpy(item.data(), base + i * info.itemsize, width * 4);
      text.clear();
      if (!append_ucs4(item.data(), width, text)) refuse_value(what, i, "not a valid Unicode string");
      out[i] = Value::string(text);
    }
  } else if (kind == "object") {
    // An object array's buffer holds one PyObject pointer per row, still owned by the array;
    // value_of_object takes its own reference to each.
    auto* items = reinterpret_cast<PyObject* const*>(base);
    for (size_t i = 0; i < rows; ++i)
      if (present(i)) out[i] = value_of_object(items[i], what, i);
  } else {
    throw py::value_error(what + " has an unsupported form");
  }
  return column;
}

std::vector<ImportColumn> columns_from_py(const py::list& prepared_columns, uint64_t rows, const char* method) {
  std::vector<ImportColumn> columns;
  columns.reserve(prepared_columns.size());
  // Columns are converted one after another, and any bad value raises here, before the engine is
  // called.
  for (py::handle prepared : prepared_columns) columns.push_back(column_from_py(prepared.cast<py::tuple>(), rows, method));
  return columns;
}

std::vector<uint64_t> ids_from_py(py::handle array) {
  // The prepared array's items are copied byte for byte as 8-byte ids, info.size of them.
  py::buffer_info info = buffer_of(array);
  std::vector<uint64_t> ids(static_cast<size_t>(info.size));
  // The copy is skipped for an empty column, whose data() may be null.
  if (!ids.empty()) std::memcpy(ids.data(), info.ptr, ids.size() * 8);
  return ids;
}

std::vector<std::string> labels_of(py::handle labels) {
  // None means no labels, and a single str is one label, since str_items_from_py would refuse it.
  if (labels.is_none()) return {};
  if (PyUnicode_Check(labels.ptr())) return {labels.cast<std::string>()};
  StrItems items;
  str_items_from_py(labels, "labels", items);
  // The views are copied into strings while items still holds the str objects they point into.
  return std::vector<std::string>(items.views.begin(), items.views.end());
}

std::string edge_type_of(py::handle edge_type) {
  // Checked before the cast, so a non-str gets the same TypeError wording as other arguments
  // instead of pybind11's cast error.
  if (!PyUnicode_Check(edge_type.ptr())) raise_argument_type("edge_type", "str", edge_type);
  return edge_type.cast<std::string>();
}

py::object id_range(py::module_& np, uint64_t first, uint64_t count) {
  // The ids of one node batch are consecutive; e.g. a first id of 100 and a count of 3 give [100,
  // 101, 102].
  return np.attr("arange")(first, first + count, py::arg("dtype") = np.attr("int64"));
}

// The ids of an imported edge batch in row order.
py::object edge_ids(py::module_& np, const ImportedIds& ids, uint64_t count) {
  // The callers pass a single edge batch, so only the first entry is read. Without offsets the ids
  // are consecutive from first; otherwise a row's id is first + offsets[row], e.g. first 50 and
  // offsets {0, 2, 1} give [50, 52, 51].
  const std::vector<uint64_t>& offsets = ids.edge_offsets.front();
  const uint64_t first = ids.first_edge.front().value;
  if (offsets.empty()) return id_range(np, first, count);
  py::object out = np.attr("empty")(count, py::arg("dtype") = np.attr("int64"));
  // A writable buffer is requested so the ids can be written straight into the new array.
  py::buffer_info buffer = py::buffer(out).request(true);
  auto* data = static_cast<int64_t*>(buffer.ptr);
  for (uint64_t row = 0; row < count; ++row) data[row] = static_cast<int64_t>(first + offsets[row]);
  return out;
}

// The engine's refusal of an endpoint, as the ValueError the user can act on (row and id).
[[noreturn]] void refuse_endpoints(const PyTessarnDB& py_db, const EdgeBatch& batch, const char* method) {
  // Reached only after the engine refused the batch with NodeNotFound. Endpoints are looked up row
  // by row, the source before the target, so the first missing one is the one reported; each
  // lookup runs without the interpreter lock.
  for (size_t i = 0; i < batch.sources.size(); ++i) {
    for (auto [end, name] : {std::pair{batch.sources[i], "sources"}, std::pair{batch.targets[i], "targets"}}) {
      bool exists = call_without_gil(py_db, [&] { return py_db.db->get_node(NodeId(end)).has_value(); });
      if (!exists)
        throw py::value_error(std::string(method) + ": " + name + " row " + std::to_string(i) + " names node " +
                              std::to_string(end) + ", which does not exist; nothing was imported");
    }
  }
  // If every endpoint is found on this second look, the refusal is still reported, without a row.
  throw py::value_error(std::string(method) + ": an endpoint does not exist; nothing was imported");
}

ImportedIds run_import(const PyTessarnDB& py_db, std::span<const NodeBatch> nodes, std::span<const EdgeBatch> edges,
                       const char* method) {
  // The batches are fully built before this point, so the engine runs without the interpreter lock
  // and touches no Python object.
  Result<ImportedIds> ids = call_without_gil(py_db, [&] { return py_db.db->import_batches(nodes, edges); });
  // Only a missing node in an edge import gets the row-level message; every other result goes
  // through unwrap.
  if (!ids.ok() && ids.error().kind() == Error::Kind::NodeNotFound && !edges.empty())
    refuse_endpoints(py_db, edges.front(), method);
  return unwrap(std::move(ids));
}

py::object import_nodes(py::handle self, py::handle labels, py::handle properties, py::handle count) {
  const PyTessarnDB& py_db = db_of(self.ptr());
  py::module_ np = columns_module().attr("numpy_for")("import_nodes");
  NodeBatch batch;
  batch.labels = labels_of(labels);
  std::optional<uint64_t> rows;
  if (!count.is_none()) {
    // count goes through the same rules as an id, so a bool or a non-int is a TypeError and a
    // negative value an OverflowError.
    rows = id_from_py(count, "count");
    // Far beyond any memory: refused rather than attempted.
    if (*rows > (uint64_t{1} << 36)) throw py::value_error("import_nodes: count is too large");
  }
  // property_columns gets the count or None and returns (columns, length); the length is None when
  // neither columns nor count fix it.
  py::tuple prepared = columns_module().attr("property_columns")(properties, rows ? py::cast(*rows) : py::none(), np,
                                                                  "import_nodes");
  py::list column_list = prepared[0];
  if (prepared[1].is_none()) throw py::value_error("import_nodes: give property columns or a count of nodes");
  batch.count = prepared[1].cast<uint64_t>();
  // When both are given they must agree, e.g. count=5 with property columns of 4 values raises.
  if (rows && *rows != batch.count)
    throw py::value_error("import_nodes: count is " + std::to_string(*rows) + " but the property columns have " +
                          std::to_string(batch.count) + " values");
  batch.columns = columns_from_py(column_list, batch.count, "import_nodes");
  ImportedIds ids = run_import(py_db, std::span(&batch, 1), {}, "import_nodes");
  // New node ids are consecutive, so the result is the range starting at the batch's first id.
  return id_range(np, ids.first_node.front().value, batch.count);
}

py::object import_edges(py::handle self, py::handle sources, py::handle targets, py::handle edge_type,
                        py::handle properties) {
  const PyTessarnDB& py_db = db_of(self.ptr());
  py::module_ columns = columns_module();
  py::module_ np = columns.attr("numpy_for")("import_edges");
  EdgeBatch batch;
  batch.type = edge_type_of(edge_type);
  // Sources and targets are prepared separately, each with its own label, so an error names the
  // argument it came from.
  py::object source_ids = columns.attr("id_column")(sources, np, "import_edges: sources");
  py::object target_ids = columns.attr("id_column")(targets, np, "import_edges: targets");
  batch.sources = ids_from_py(source_ids);
  batch.targets = ids_from_py(target_ids);
  // The lengths are compared before the properties are prepared, so the property columns are
  // checked against this shared length.
  if (batch.sources.size() != batch.targets.size())
    throw py::value_error("import_edges: sources has " + std::to_string(batch.sources.size()) +
                          " values but targets has " + std::to_string(batch.targets.size()));
  py::tuple prepared = columns.attr("property_columns")(properties, batch.sources.size(), np, "import_edges");
  batch.columns = columns_from_py(prepared[0], batch.sources.size(), "import_edges");
  ImportedIds ids = run_import(py_db, {}, std::span(&batch, 1), "import_edges");
  return edge_ids(np, ids, batch.sources.size());
}

py::object import_csv(py::handle self, py::handle path, py::handle labels, py::handle edge_type, py::handle source,
                      py::handle target, py::handle delimiter) {
  const PyTessarnDB& py_db = db_of(self.ptr());
  py::module_ np = columns_module().attr("numpy_for")("import_csv");
  // A bytes path has no __fspath__ and is refused here.
  if (!PyUnicode_Check(path.ptr()) && !PyObject_HasAttrString(path.ptr(), "__fspath__"))
    raise_argument_type("path", "str or os.PathLike", path);
  std::string file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  // The path is later handled as a C string, where a NUL would silently cut it short, so it is
  // refused.
  if (file.find('\0') != std::string::npos) throw py::value_error("embedded null character in path");
  // The delimiter must be exactly one character no higher than 0x7F, so it fits the single char
  // the CSV reader takes.
  if (!PyUnicode_Check(delimiter.ptr()) || PyUnicode_GetLength(delimiter.ptr()) != 1 ||
      PyUnicode_READ_CHAR(delimiter.ptr(), 0) > 0x7F)
    throw py::value_error("import_csv: delimiter must be a single ASCII character");
  char sep = static_cast<char>(PyUnicode_READ_CHAR(delimiter.ptr(), 0));
  const bool edges = !edge_type.is_none();
  // source and target are checked only for edge files; a node file ignores them.
  std::string source_name = edges ? edge_type_of(source) : std::string();
  std::string target_name = edges ? edge_type_of(target) : std::string();

  // The file is read and parsed without the interpreter lock.
  Result<adapters::CsvTable> table = call_without_gil(py_db, [&] { return adapters::read_csv(file, sep); });
  if (!table.ok()) {
    // An I/O failure becomes an OSError carrying errno and the filename, so a missing file
    // surfaces as Python's FileNotFoundError subclass.
    if (std::error_code code = table.error().io_code()) {
      errno = code.value();
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, file.c_str());
      throw py::error_already_set();
    }
    // Any other failure is a problem with the file's content and is reported as ValueError.
    throw py::value_error("import_csv: " + table.error().render());
  }
  adapters::CsvTable csv = std::move(*table);
  if (!edges) {
    NodeBatch batch;
    batch.labels = labels_of(labels);
    // Each data row becomes one node, and the parsed columns become its property columns directly.
    batch.count = csv.rows;
    batch.columns = std::move(csv.columns);
    ImportedIds ids = run_import(py_db, std::span(&batch, 1), {}, "import_csv");
    return id_range(np, ids.first_node.front().value, batch.count);
  }
  // labels apply only to node files, so an edge import with labels is refused rather than ignored.
  if (!labels.is_none()) throw py::value_error("import_csv: labels are for node files, not with edge_type");
  EdgeBatch batch;
  batch.type = edge_type_of(edge_type);
  // For the source and then the target name, the matching column is found, converted into endpoint
  // ids and removed, so it does not also become an edge property.
  for (auto [name, ends] : {std::pair{&source_name, &batch.sources}, std::pair{&target_name, &batch.targets}}) {
    auto it = std::find_if(csv.columns.begin(), csv.columns.end(), [&](const ImportColumn& c) { return c.key == *name; });
    if (it == csv.columns.end())
      throw py::value_error("import_csv: " + file + " has no column '" + *name + "' (its header names the columns)");
    ends->reserve(csv.rows);
    for (size_t row = 0; row < csv.rows; ++row) {
      const Value& v = it->values[row];
      // Each field must have been read as a non-negative int64; e.g. "-1", "3.5" or an empty field
      // raises with its row.
      if (v.kind() != ValueKind::Int64 || v.as_int64() < 0)
        throw py::value_error("import_csv: column '" + *name + "' row " + std::to_string(row) +
                              " is not a node id (a non-negative integer)");
      ends->push_back(static_cast<uint64_t>(v.as_int64()));
    }
    // The column is erased only after its values are copied, and the next name is searched in the
    // shortened vector.
    csv.columns.erase(it);
  }
  batch.columns = std::move(csv.columns);
  ImportedIds ids = run_import(py_db, {}, std::span(&batch, 1), "import_csv");
  return edge_ids(np, ids, batch.sources.size());
}

}  // namespace

// m.attr("TessarnDB") must already exist, so this runs after the database class is registered; it
// adds three methods to that class.
void init_bulk_import(py::module_& m) {
  auto cls = py::reinterpret_borrow<py::class_<PyTessarnDB>>(m.attr("TessarnDB"));
  cls.def("import_nodes", &import_nodes, py::arg("labels"), py::arg("properties") = py::none(),
          py::arg("count") = py::none(),
          "import_nodes(self, labels, properties=None, count=None)\n--\n\n"
          "Create many nodes in one transaction and return their ids as a NumPy int64 array.\n\n"
          "labels (a str or a list of str) are given to every new node. properties maps property\n"
          "names to columns: NumPy arrays, pandas Series, Arrow arrays or sequences, all of one\n"
          "length; a pandas DataFrame or an Arrow table works as such a mapping. Missing entries\n"
          "(NumPy masks, pandas NA/NaN/NaT, Arrow nulls, None) leave the property unset. Without\n"
          "properties, count gives the number of nodes. Everything is checked first: a bad column\n"
          "raises ValueError and creates nothing.")
      .def("import_edges", &import_edges, py::arg("sources"), py::arg("targets"), py::arg("edge_type"),
           py::arg("properties") = py::none(),
           "import_edges(self, sources, targets, edge_type, properties=None)\n--\n\n"
           "Create many edges of one type in one transaction and return their ids as a NumPy int64\n"
           "array.\n\n"
           "sources and targets are columns of existing node ids (integers; NaN, missing values,\n"
           "fractions and negative numbers are refused); properties as for import_nodes. An\n"
           "endpoint that does not exist, or any other bad column, raises ValueError and creates\n"
           "nothing.")
      .def("import_csv", &import_csv, py::arg("path"), py::arg("labels") = py::none(),
           py::arg("edge_type") = py::none(), py::arg("source") = "source", py::arg("target") = "target",
           py::arg("delimiter") = ",",
           "import_csv(self, path, labels=None, edge_type=None, source=\"source\", target=\"target\", "
           "delimiter=\",\")\n--\n\n"
           "Import a CSV file with a header row in one transaction; returns the new ids as a NumPy\n"
           "int64 array.\n\n"
           "Without edge_type the file holds nodes: each row becomes a node with labels and one\n"
           "property per non-empty field. With edge_type it holds edges: the columns named by source\n"
           "and target give the endpoints' node ids, the other fields become edge properties. A\n"
           "column whose fields all read as integers holds integers, then floats, then true/false as\n"
           "booleans; any other column holds strings. Fields may be quoted (\"\" inside quotes is a\n"
           "quote). A malformed file raises ValueError and creates nothing.");
}

}  // namespace tessarn::python
