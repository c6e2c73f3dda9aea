/*
 * Converts Python objects to engine Values and back. convert tries fixed rules in order (None,
 * bool, numpy bool, int, float, str, bytes, sequence, dict, datetime). It recurses through
 * convert_sequence and convert_dict with a depth that rises by one per container level, and a
 * failure returns nullopt with a message in `error`. to_py goes the other way: it builds new
 * Python objects with the same depth limit and raises on failure.
 */
#include "python/convert.h"

#include <absl/container/inlined_vector.h>

#include <string>
#include <utility>
#include <vector>

#include "python/args.h"
#include "python/convert_datetime.h"
#include "python/errors.h"
#include "python/sequence.h"

namespace tessarn::python {
namespace {

// Reads `__name__` from the object's type, so an int instance gives 'int'. Falls back to
// "<unknown>", and clears any error the lookup raised, so it is safe to call while composing a
// message.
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

// With kMaxNestingDepth at 256 this reads "Value nested too deeply (more than 256 levels)".
std::string too_deep() {
  return "Value nested too deeply (more than " + std::to_string(kMaxNestingDepth) + " levels)";
}

std::optional<Value> convert(PyObject* obj, std::string& error, int depth);

// Rule 7. `matched` is false when iteration cannot start, so the later rules are tried.
std::optional<Value> convert_sequence(PyObject* obj, std::string& error, int depth, bool& matched) {
  std::vector<Value> items;
  // The first callback gets a size hint for reserving. The second converts one item a level deeper
  // and returns false on failure, with the nested message already in `error`, which is why Stopped
  // leaves `error` untouched.
  ItemWalk walk = walk_items(
      obj, [&](size_t n) { items.reserve(n); },
      [&](PyObject* item) {
        auto v = convert(item, error, depth + 1);
        if (v) items.push_back(std::move(*v));
        return v.has_value();
      });
  // Anything but NotIterable counts as a match, so a failure inside a real sequence is final and
  // is not retried as a dict or datetime.
  matched = walk != ItemWalk::NotIterable;
  switch (walk) {
    case ItemWalk::Done:
      return Value::list(std::move(items));
    case ItemWalk::Raised:
      error = take_python_error_text();
      return std::nullopt;
    case ItemWalk::NotIterable:
    case ItemWalk::Stopped:
      break;
  }
  return std::nullopt;
}

// Rule 8. The items are taken (as strong references) before any value is converted: converting
// runs Python code (__index__, __float__, __len__) that may change the dict and free its entries.
std::optional<Value> convert_dict(PyObject* obj, std::string& error, int depth) {
  absl::InlinedVector<std::pair<py::object, py::object>, 8> items;
  items.reserve(static_cast<size_t>(PyDict_Size(obj)));
  PyObject *key, *item;
  Py_ssize_t pos = 0;
  // PyDict_Next hands out borrowed pointers, and the wrappers add a reference to each. Nothing in
  // this loop runs Python code, so the dict cannot change mid-walk.
  while (PyDict_Next(obj, &pos, &key, &item)) {
    items.emplace_back(py::reinterpret_borrow<py::object>(key), py::reinterpret_borrow<py::object>(item));
  }
  std::vector<std::pair<PropertyKey, Value>> entries;
  entries.reserve(items.size());
  for (const auto& [k, v] : items) {
    Py_ssize_t len = 0;
    // A non-str key gives nullptr with no error set; key 1 yields "Dict key must be string: 'int'
    // object cannot be converted to 'PyString'". A str holding a lone surrogate gives nullptr with
    // the codec error set, which the first branch reports.
    const char* text = PyUnicode_Check(k.ptr()) ? PyUnicode_AsUTF8AndSize(k.ptr(), &len) : nullptr;
    if (!text) {
      if (PyErr_Occurred()) {
        error = "Dict key must be string: " + take_python_error_text();
      } else {
        error = "Dict key must be string: '" + type_name(k.ptr()) + "' object cannot be converted to 'PyString'";
      }
      return std::nullopt;
    }
    PropertyKey property(std::string_view(text, static_cast<size_t>(len)));
    auto value = convert(v.ptr(), error, depth + 1);
    if (!value) return std::nullopt;
    entries.emplace_back(std::move(property), std::move(*value));
  }
  return Value::map(std::move(entries));
}

std::optional<Value> convert(PyObject* obj, std::string& error, int depth) {
  if (obj == Py_None) return Value::null();
  // bool is a subclass of int, so this must come before the integer rule or True would become 1.
  if (PyBool_Check(obj)) return Value::boolean(obj == Py_True);
  // numpy.bool_ has no __index__ but does have __float__, so without this it would become 1.0.
  if (!PyLong_CheckExact(obj) && !PyFloat_CheckExact(obj) && is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) {
      error = take_python_error_text();
      return std::nullopt;
    }
    return Value::boolean(truth == 1);
  }
  // -1 with an error set means overflow or a raising __index__. That error is cleared so the float
  // rule can try, so 2**64 becomes 1.8446744073709552e19.
  if (PyLong_CheckExact(obj) || PyIndex_Check(obj)) {
    long long i = PyLong_AsLongLong(obj);
    if (!(i == -1 && PyErr_Occurred())) return Value::integer(i);
    PyErr_Clear();
  }
  if (PyFloat_Check(obj)) return Value::floating(PyFloat_AS_DOUBLE(obj));
  {
    // PyFloat_AsDouble falls back to __float__ or __index__, so numeric objects other than int and
    // float land here. A TypeError from a non-numeric object is cleared below and the later rules
    // run.
    double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) return Value::floating(d);
    // Only an integer (or an __index__ object) overflows here: beyond 64 bits and beyond a double.
    if ((PyLong_Check(obj) || PyIndex_Check(obj)) && PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      // For example 10**400 fails both the 64-bit and the double conversion and ends here.
      error = "Integer too large to convert, even to a float";
      return std::nullopt;
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(obj, &len)) {
      return Value::string(std::string_view(text, static_cast<size_t>(len)));
    }
    // Lone surrogates: the codec's own message, as a str argument gets it.
    error = take_python_error_text();
    return std::nullopt;
  }
  if (PyBytes_Check(obj)) {
    return Value::bytes(std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj))));
  }
  // str and bytes also pass PySequence_Check but have already returned. The top level is depth 0,
  // so 256 nested lists convert and a 257th level fails before it is walked.
  if (PySequence_Check(obj)) {
    if (depth >= kMaxNestingDepth) {
      error = too_deep();
      return std::nullopt;
    }
    bool matched = false;
    auto v = convert_sequence(obj, error, depth, matched);
    if (matched) return v;
  }
  if (PyDict_Check(obj)) {
    if (depth >= kMaxNestingDepth) {
      error = too_deep();
      return std::nullopt;
    }
    return convert_dict(obj, error, depth);
  }
  if (is_datetime(obj)) {
    auto micros = datetime_micros(obj, error);
    if (!micros) return std::nullopt;
    return Value::timestamp(Timestamp(*micros));
  }
  // A set is neither a sequence nor a dict, so it gives "Unsupported Python type: set".
  error = "Unsupported Python type: " + type_name(obj);
  return std::nullopt;
}

py::object new_text(std::string_view s) {
  // The "replace" handler turns invalid UTF-8 into U+FFFD instead of failing.
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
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
    case ValueKind::String:
      return new_text(value.as_string());
    case ValueKind::Bytes: {
      auto b = value.as_bytes();
      PyObject* o = PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
      if (!o) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(o);
    }
    case ValueKind::Timestamp:
      return timestamp_to_py(value.as_timestamp().micros);
    case ValueKind::List: {
      if (depth >= kMaxNestingDepth) throw py::value_error("Value nested too deeply to convert");
      auto items = value.as_list();
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
      if (!list) throw py::error_already_set();
      // From here `result` owns the list, so a throw from a nested item frees it, and unset slots
      // are still NULL. release() hands each item's reference over, since PyList_SET_ITEM steals
      // it.
      py::object result = py::reinterpret_steal<py::object>(list);
      for (size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), to_py(items[i], depth + 1).release().ptr());
      }
      return result;
    }
    case ValueKind::Map: {
      if (depth >= kMaxNestingDepth) throw py::value_error("Value nested too deeply to convert");
      py::dict dict;
      // If two entries share the same key text, the later assignment wins.
      for (const MapEntry& e : value.as_map()) dict[new_text(e.key.text())] = to_py(e.value, depth + 1);
      return dict;
    }
  }
  return py::none();
}

}  // namespace

// Both entry points start at depth 0; value_from_py turns the message into ValueError.
std::optional<Value> try_value_from_py(PyObject* obj, std::string& error) { return convert(obj, error, 0); }

Value value_from_py(py::handle obj) {
  std::string error;
  auto v = convert(obj.ptr(), error, 0);
  if (!v) throw py::value_error(error);
  return std::move(*v);
}

py::object value_to_py(const Value& value) { return to_py(value, 0); }

}  // namespace tessarn::python
