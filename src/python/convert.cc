#include "python/convert.h"

#include <datetime.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tessarn::python {
namespace {

void ensure_datetime_api() {
  if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
}

std::string type_name(PyObject* obj) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__");
  std::string out = "<unknown>";
  if (name && PyUnicode_Check(name)) {
    if (const char* utf8 = PyUnicode_AsUTF8(name)) out = utf8;
  }
  Py_XDECREF(name);
  PyErr_Clear();
  return out;
}

// Text of the pending Python exception (its str()), clearing it.
std::string take_error_text() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text;
  if (value) {
    if (PyObject* s = PyObject_Str(value)) {
      if (const char* utf8 = PyUnicode_AsUTF8(s)) text = utf8;
      Py_DECREF(s);
    }
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_Clear();
  return text;
}

// Seconds (a float) to microseconds, truncated toward zero and saturated; NaN gives 0.
int64_t seconds_to_micros(double seconds) {
  double us = seconds * 1e6;
  if (std::isnan(us)) return 0;
  if (us >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (us <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

std::optional<Value> convert(PyObject* obj, std::string& error, int depth);

std::optional<Value> convert_sequence(PyObject* obj, std::string& error, int depth, bool& matched) {
  PyObject* iter = PyObject_GetIter(obj);
  if (!iter) {
    PyErr_Clear();
    matched = false;
    return std::nullopt;
  }
  matched = true;
  std::vector<Value> items;
  Py_ssize_t hint = PyObject_LengthHint(obj, 0);
  if (hint < 0) PyErr_Clear();
  else items.reserve(static_cast<size_t>(hint));
  while (PyObject* item = PyIter_Next(iter)) {
    auto v = convert(item, error, depth + 1);
    Py_DECREF(item);
    if (!v) {
      Py_DECREF(iter);
      return std::nullopt;
    }
    items.push_back(std::move(*v));
  }
  Py_DECREF(iter);
  if (PyErr_Occurred()) {
    error = take_error_text();
    return std::nullopt;
  }
  return Value::list(std::move(items));
}

std::optional<Value> convert_dict(PyObject* obj, std::string& error, int depth) {
  std::vector<std::pair<PropertyKey, Value>> entries;
  entries.reserve(static_cast<size_t>(PyDict_Size(obj)));
  PyObject *key, *item;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj, &pos, &key, &item)) {
    Py_ssize_t len = 0;
    const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
    if (!text) {
      if (PyErr_Occurred()) {
        error = "Dict key must be string: " + take_error_text();
      } else {
        error = "Dict key must be string: '" + type_name(key) + "' object cannot be converted to 'PyString'";
      }
      return std::nullopt;
    }
    auto v = convert(item, error, depth + 1);
    if (!v) return std::nullopt;
    entries.emplace_back(PropertyKey(std::string_view(text, static_cast<size_t>(len))), std::move(*v));
  }
  return Value::map(std::move(entries));
}

std::optional<Value> convert_datetime(PyObject* obj, std::string& error) {
  PyObject* seconds = PyObject_CallMethod(obj, "timestamp", nullptr);
  if (!seconds) {
    error = "Failed to get datetime timestamp: " + take_error_text();
    return std::nullopt;
  }
  if (!PyFloat_Check(seconds)) {
    error = "Failed to get datetime timestamp: '" + type_name(seconds) + "' object cannot be converted to 'PyFloat'";
    Py_DECREF(seconds);
    return std::nullopt;
  }
  double s = PyFloat_AS_DOUBLE(seconds);
  Py_DECREF(seconds);
  return Value::timestamp(Timestamp(seconds_to_micros(s)));
}

std::optional<Value> convert(PyObject* obj, std::string& error, int depth) {
  if (obj == Py_None) return Value::null();
  if (PyBool_Check(obj)) return Value::boolean(obj == Py_True);
  if (PyLong_CheckExact(obj) || PyIndex_Check(obj)) {
    long long i = PyLong_AsLongLong(obj);
    if (!(i == -1 && PyErr_Occurred())) return Value::integer(i);
    PyErr_Clear();
  }
  if (PyFloat_Check(obj)) return Value::floating(PyFloat_AS_DOUBLE(obj));
  {
    double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) return Value::floating(d);
    PyErr_Clear();
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(obj, &len)) {
      return Value::string(std::string_view(text, static_cast<size_t>(len)));
    }
    PyErr_Clear();  // lone surrogates: not a sequence either, fall through to the later rules
  } else if (PyBytes_Check(obj)) {
    return Value::bytes(std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj))));
  } else if (PySequence_Check(obj)) {
    if (depth >= kMaxNestingDepth) {
      error = "Value nested too deeply (more than " + std::to_string(kMaxNestingDepth) + " levels)";
      return std::nullopt;
    }
    bool matched = false;
    auto v = convert_sequence(obj, error, depth, matched);
    if (matched) return v;
  }
  if (PyDict_Check(obj)) {
    if (depth >= kMaxNestingDepth) {
      error = "Value nested too deeply (more than " + std::to_string(kMaxNestingDepth) + " levels)";
      return std::nullopt;
    }
    return convert_dict(obj, error, depth);
  }
  ensure_datetime_api();
  if (PyDateTime_Check(obj)) return convert_datetime(obj, error);
  error = "Unsupported Python type: " + type_name(obj);
  return std::nullopt;
}

py::object to_py(const Value& value, int depth) {
  switch (value.kind()) {
    case ValueKind::Null:
      return py::none();
    case ValueKind::Bool:
      return py::bool_(value.as_bool());
    case ValueKind::Int64:
      return py::reinterpret_steal<py::object>(PyLong_FromLongLong(value.as_int64()));
    case ValueKind::Float64:
      return py::reinterpret_steal<py::object>(PyFloat_FromDouble(value.as_float64()));
    case ValueKind::String: {
      auto s = value.as_string();
      PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
      if (!o) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(o);
    }
    case ValueKind::Bytes: {
      auto b = value.as_bytes();
      return py::reinterpret_steal<py::object>(
          PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size())));
    }
    case ValueKind::Timestamp:
      return timestamp_to_py(value.as_timestamp().micros);
    case ValueKind::List: {
      if (depth >= kMaxNestingDepth) throw py::value_error("Value nested too deeply to convert");
      auto items = value.as_list();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
      if (!list) throw py::error_already_set();
      py::object result = py::reinterpret_steal<py::object>(list);
      for (size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), to_py(items[i], depth + 1).release().ptr());
      }
      return result;
    }
    case ValueKind::Map: {
      if (depth >= kMaxNestingDepth) throw py::value_error("Value nested too deeply to convert");
      py::dict dict;
      for (const MapEntry& e : value.as_map()) {
        auto k = e.key.text();
        py::object key = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(k.data(), static_cast<Py_ssize_t>(k.size()), "replace"));
        dict[key] = to_py(e.value, depth + 1);
      }
      return dict;
    }
  }
  return py::none();
}

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

std::optional<Value> try_value_from_py(PyObject* obj, std::string& error) { return convert(obj, error, 0); }

Value value_from_py(py::handle obj) {
  std::string error;
  auto v = convert(obj.ptr(), error, 0);
  if (!v) throw py::value_error(error);
  return std::move(*v);
}

py::object value_to_py(const Value& value) { return to_py(value, 0); }

py::object timestamp_to_py(int64_t micros) {
  // Mirrors utcfromtimestamp(micros / 1e6): split the float into whole seconds and a fraction,
  // round the fraction to microseconds half-to-even, and carry.
  double t = static_cast<double>(micros) / 1e6;
  double whole = 0;
  double frac = std::modf(t, &whole);
  double us = std::nearbyint(frac * 1e6);
  if (us >= 1e6) {
    us -= 1e6;
    whole += 1.0;
  } else if (us < 0) {
    us += 1e6;
    whole -= 1.0;
  }
  auto secs = static_cast<int64_t>(whole);
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  if (year < 1 || year > 9999) return py::none();
  ensure_datetime_api();
  PyObject* dt = PyDateTime_FromDateAndTime(static_cast<int>(year), static_cast<int>(month),
                                            static_cast<int>(day), static_cast<int>(rem / 3600),
                                            static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60),
                                            static_cast<int>(us));
  if (!dt) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(dt);
}

}  // namespace tessarn::python
