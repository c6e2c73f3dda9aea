// QueryResult.to_numpy, to_pandas and to_arrow. Each column is built straight from the engine's
// values into one typed buffer (no row dicts, no Python object per number); NumPy, pandas and
// pyarrow are optional and imported only here, when one of these methods is called.
//
// A column's kind comes from its values: when every non-NULL value has the same kind (bool,
// integer, float, timestamp, string, bytes), the column has that kind; anything else (lists, maps,
// a mix of kinds) is an object column of the values as Python objects. A column with no values
// (an empty result, or NULLs only) takes the engine's declared type. Node and edge columns hold
// identifiers, so they are integer columns. NULL is never turned into a value: pandas gets its
// masked dtypes (Int64, boolean, Float64), NaT or None; NumPy a masked array; Arrow its nulls.

#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "python/args.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/py_query_result.h"

namespace tessarn::python {
namespace {

enum class ColumnKind { Bool, Int64, Float64, Timestamp, String, Bytes, Object };

bool fixed_width(ColumnKind k) {
  return k == ColumnKind::Bool || k == ColumnKind::Int64 || k == ColumnKind::Float64 || k == ColumnKind::Timestamp;
}

ColumnKind kind_of(ValueKind k) {
  switch (k) {
    case ValueKind::Bool: return ColumnKind::Bool;
    case ValueKind::Int64: return ColumnKind::Int64;
    case ValueKind::Float64: return ColumnKind::Float64;
    case ValueKind::Timestamp: return ColumnKind::Timestamp;
    case ValueKind::String: return ColumnKind::String;
    case ValueKind::Bytes: return ColumnKind::Bytes;
    default: return ColumnKind::Object;
  }
}

ColumnKind declared_kind(const LogicalType& t) {
  switch (t.id()) {
    case LogicalType::Id::Bool: return ColumnKind::Bool;
    case LogicalType::Id::Int64:
    case LogicalType::Id::Node:
    case LogicalType::Id::Edge: return ColumnKind::Int64;
    case LogicalType::Id::Float64: return ColumnKind::Float64;
    case LogicalType::Id::Timestamp: return ColumnKind::Timestamp;
    case LogicalType::Id::String: return ColumnKind::String;
    case LogicalType::Id::Bytes: return ColumnKind::Bytes;
    default: return ColumnKind::Object;
  }
}

// The cell, or nullptr for NULL (a row shorter than the columns reads as NULL there).
const Value* cell(const PyQueryResult& r, size_t row, size_t column) {
  const std::vector<Value>& values = r.rows[row];
  if (column >= values.size() || values[column].is_null()) return nullptr;
  return &values[column];
}

ColumnKind column_kind(const PyQueryResult& r, size_t column) {
  std::optional<ColumnKind> seen;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const Value* v = cell(r, i, column);
    if (!v) continue;
    ColumnKind k = kind_of(v->kind());
    if (k == ColumnKind::Object || (seen && *seen != k)) return ColumnKind::Object;
    seen = k;
  }
  if (seen) return *seen;
  return column < r.column_types.size() ? declared_kind(r.column_types[column]) : ColumnKind::Object;
}

// Writes the fixed-width values of a column into `data` (one element per row: uint8 for bool,
// int64 for integers and timestamps, double for floats) and 1 into `null` where the cell is NULL.
// A NULL's slot holds 0, NaN or NaT (the smallest int64) so that the unmasked data reads sensibly.
bool fill_fixed(const PyQueryResult& r, size_t column, ColumnKind kind, void* data, uint8_t* null) {
  bool any_null = false;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const Value* v = cell(r, i, column);
    null[i] = v == nullptr;
    any_null |= v == nullptr;
    switch (kind) {
      case ColumnKind::Bool:
        static_cast<uint8_t*>(data)[i] = v && v->as_bool();
        break;
      case ColumnKind::Int64:
        static_cast<int64_t*>(data)[i] = v ? v->as_int64() : 0;
        break;
      case ColumnKind::Timestamp:
        static_cast<int64_t*>(data)[i] = v ? v->as_timestamp().micros : std::numeric_limits<int64_t>::min();
        break;
      case ColumnKind::Float64:
        static_cast<double*>(data)[i] = v ? v->as_float64() : std::nan("");
        break;
      default:
        break;
    }
  }
  return any_null;
}

py::module_ import_optional(const char* module, const char* method) {
  try {
    return py::module_::import(module);
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_ImportError)) throw;
    std::string message = std::string("QueryResult.") + method + "() needs the '" + module +
                          "' package, which is not installed (pip install " + module + ")";
    py::raise_from(e, PyExc_ImportError, message.c_str());
    throw py::error_already_set();
  }
}

// A writable view of a C-contiguous array's memory, released on scope exit.
class WritableBuffer {
 public:
  explicit WritableBuffer(py::handle array) {
    if (PyObject_GetBuffer(array.ptr(), &view_, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
      throw py::error_already_set();
    }
  }
  ~WritableBuffer() { PyBuffer_Release(&view_); }
  WritableBuffer(const WritableBuffer&) = delete;
  WritableBuffer& operator=(const WritableBuffer&) = delete;
  void* data() const { return view_.buf; }

 private:
  Py_buffer view_{};
};

struct NumpyColumn {
  py::object values;
  py::object null;  // bool array, True where the cell is NULL
  bool any_null = false;
};

NumpyColumn numpy_column(const py::module_& np, const PyQueryResult& r, size_t column, ColumnKind kind) {
  size_t n = r.rows.size();
  NumpyColumn out;
  out.null = np.attr("empty")(n, "bool");
  if (fixed_width(kind)) {
    const char* dtype = kind == ColumnKind::Bool ? "bool" : kind == ColumnKind::Float64 ? "float64" : "int64";
    out.values = np.attr("empty")(n, dtype);
    {
      WritableBuffer values(out.values), null(out.null);
      out.any_null = fill_fixed(r, column, kind, values.data(), static_cast<uint8_t*>(null.data()));
    }
    // datetime64 arrays do not export a buffer, so the microseconds are written as int64 first.
    if (kind == ColumnKind::Timestamp) out.values = out.values.attr("view")("datetime64[us]");
    return out;
  }
  out.values = np.attr("empty")(n, "object");
  {
    WritableBuffer null(out.null);
    auto* flags = static_cast<uint8_t*>(null.data());
    for (size_t i = 0; i < n; ++i) {
      flags[i] = cell(r, i, column) == nullptr;
      out.any_null |= flags[i] != 0;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const Value* v = cell(r, i, column);
    py::object item = v ? value_to_py(*v) : py::none();
    if (PySequence_SetItem(out.values.ptr(), static_cast<Py_ssize_t>(i), item.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return out;
}

size_t column_index(const PyQueryResult& r, std::string_view name) {
  // The last column of a name, as the row dicts of to_list() keep it.
  for (size_t i = r.columns.size(); i-- > 0;) {
    if (r.columns[i] == name) return i;
  }
  throw py::key_error("No column named " + quoted_list({std::string(name)}).substr(1, name.size() + 2) +
                      "; the columns are " + quoted_list(r.columns));
}

py::object to_numpy(const PyQueryResult& r, py::handle column) {
  size_t index = column_index(r, str_from_py(column, "column"));
  py::module_ np = import_optional("numpy", "to_numpy");
  NumpyColumn c = numpy_column(np, r, index, column_kind(r, index));
  if (!c.any_null) return c.values;
  return np.attr("ma").attr("MaskedArray")(c.values, py::arg("mask") = c.null);
}

py::object to_pandas(const PyQueryResult& r) {
  py::module_ pd = import_optional("pandas", "to_pandas");
  py::module_ np = import_optional("numpy", "to_pandas");
  py::object arrays = pd.attr("arrays");
  py::object index = pd.attr("RangeIndex")(r.rows.size());
  py::dict data;
  for (size_t c = 0; c < r.columns.size(); ++c) {
    ColumnKind kind = column_kind(r, c);
    NumpyColumn col = numpy_column(np, r, c, kind);
    py::object series;
    switch (kind) {
      case ColumnKind::Bool: series = arrays.attr("BooleanArray")(col.values, col.null); break;
      case ColumnKind::Int64: series = arrays.attr("IntegerArray")(col.values, col.null); break;
      case ColumnKind::Float64: series = arrays.attr("FloatingArray")(col.values, col.null); break;
      case ColumnKind::Timestamp: series = col.values; break;  // NaT for NULL
      default:
        // An explicit object Series: pandas would otherwise infer its own string dtype for texts.
        series = pd.attr("Series")(col.values, py::arg("index") = index, py::arg("dtype") = "object",
                                   py::arg("copy") = false);
        break;
    }
    data[py::int_(c)] = series;
  }
  py::object frame = pd.attr("DataFrame")(data, py::arg("index") = index);
  py::list names;
  for (const std::string& c : r.columns) names.append(py::str(c.data(), c.size()));
  frame.attr("columns") = names;
  return frame;
}

// Arrow's validity bitmap (bit set = value present, least significant bit first), or None when
// the column has no NULL.
py::object validity_bitmap(const py::module_& pa, const std::vector<uint8_t>& null) {
  bool any = false;
  std::string bits((null.size() + 7) / 8, '\0');
  for (size_t i = 0; i < null.size(); ++i) {
    if (null[i]) {
      any = true;
    } else {
      bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    }
  }
  if (!any) return py::none();
  return pa.attr("py_buffer")(py::bytes(bits));
}

py::object arrow_column(const py::module_& pa, const PyQueryResult& r, size_t column) {
  size_t n = r.rows.size();
  ColumnKind kind = column_kind(r, column);
  if (fixed_width(kind)) {
    std::vector<uint8_t> null(n);
    size_t width = kind == ColumnKind::Bool ? 1 : 8;
    std::string data(n * width, '\0');
    fill_fixed(r, column, kind, data.data(), null.data());
    py::object type;
    if (kind == ColumnKind::Bool) {
      // Arrow packs booleans into bits.
      std::string bits((n + 7) / 8, '\0');
      for (size_t i = 0; i < n; ++i) {
        if (data[i]) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
      }
      data = std::move(bits);
      type = pa.attr("bool_")();
    } else if (kind == ColumnKind::Int64) {
      type = pa.attr("int64")();
    } else if (kind == ColumnKind::Float64) {
      type = pa.attr("float64")();
    } else {
      type = pa.attr("timestamp")("us");
    }
    py::list buffers;
    buffers.append(validity_bitmap(pa, null));
    buffers.append(pa.attr("py_buffer")(py::bytes(data)));
    return pa.attr("Array").attr("from_buffers")(type, n, buffers);
  }
  py::list values(n);
  for (size_t i = 0; i < n; ++i) {
    const Value* v = cell(r, i, column);
    PyList_SET_ITEM(values.ptr(), static_cast<Py_ssize_t>(i), (v ? value_to_py(*v) : py::none()).release().ptr());
  }
  if (kind == ColumnKind::String) return pa.attr("array")(values, py::arg("type") = pa.attr("string")());
  if (kind == ColumnKind::Bytes) return pa.attr("array")(values, py::arg("type") = pa.attr("binary")());
  // Lists and maps: Arrow infers list and struct types; a column mixing kinds has no Arrow type.
  try {
    return pa.attr("array")(values);
  } catch (py::error_already_set& e) {
    if (!e.matches(pa.attr("ArrowException"))) throw;
    std::string message = "Column " + quoted_list({r.columns[column]}).substr(1) +
                          " has values Arrow cannot hold in one column: " + e.what();
    message.erase(message.find("]"), 1);
    py::raise_from(e, PyExc_ValueError, message.c_str());
    throw py::error_already_set();
  }
}

py::object to_arrow(const PyQueryResult& r) {
  py::module_ pa = import_optional("pyarrow", "to_arrow");
  py::list arrays, names;
  for (size_t c = 0; c < r.columns.size(); ++c) {
    arrays.append(arrow_column(pa, r, c));
    names.append(py::str(r.columns[c].data(), r.columns[c].size()));
  }
  return pa.attr("Table").attr("from_arrays")(arrays, py::arg("names") = names);
}

}  // namespace

void init_tables(py::module_& m) {
  auto result_class = py::reinterpret_borrow<py::class_<PyQueryResult>>(m.attr("QueryResult"));
  result_class
      .def("to_numpy", &to_numpy, py::arg("column"),
           "to_numpy(self, column)\n--\n\n"
           "One column as a NumPy array (NumPy is imported only here).\n\n"
           "The dtype follows the column's values: bool, int64, float64, datetime64[us] (UTC), or\n"
           "object for strings, bytes, lists, maps and columns mixing kinds. Node and edge columns\n"
           "hold identifiers (int64). When the column has NULLs, the result is a numpy.ma.MaskedArray\n"
           "of the same dtype whose masked entries are the NULLs. Of several columns with the name,\n"
           "the last is taken; an unknown name raises KeyError.")
      .def("to_pandas", &to_pandas,
           "to_pandas(self)\n--\n\n"
           "The result as a pandas DataFrame (pandas is imported only here).\n\n"
           "Column dtypes: Int64, boolean and Float64 (pandas' nullable dtypes) for integers,\n"
           "booleans and floats, datetime64[us] (UTC) for timestamps, object for strings, bytes,\n"
           "lists, maps and columns mixing kinds. NULL is <NA>, NaT or None respectively, never a\n"
           "value such as NaN. Node and edge columns hold identifiers (Int64).")
      .def("to_arrow", &to_arrow,
           "to_arrow(self)\n--\n\n"
           "The result as a pyarrow Table (pyarrow is imported only here).\n\n"
           "Column types: bool, int64, double, timestamp[us] (UTC), string, binary; lists and maps\n"
           "get the list or struct type Arrow infers. NULL is Arrow's null. Node and edge columns hold\n"
           "identifiers (int64). A column mixing kinds raises ValueError.");
}

}  // namespace tessarn::python
