/*
 * Turns Python algorithm arguments into C++ values by first applying the type conversions of
 * python/args.h and then checking the value, with a ValueError that shows the float as Python's
 * repr does.
 */
#include "python/algorithm_args.h"

#include <cmath>

#include "python/args.h"

namespace tessarn::python {
namespace {

// ValueError "<arg> must be <rule>, not <value as Python prints it>".
[[noreturn]] void raise_value(const char* arg, const char* rule, double value) {
  std::string shown = py::repr(py::float_(value));
  throw py::value_error(std::string(arg) + " must be " + rule + ", not " + shown);
}

}  // namespace

std::optional<std::string> property_name_from_py(py::handle obj, const char* arg) {
  if (obj.is_none()) return std::nullopt;
  // Checked here so the TypeError names "str or None" as the accepted types.
  if (!PyUnicode_Check(obj.ptr())) raise_argument_type(arg, "str or None", obj);
  return std::string(str_from_py(obj, arg));
}

std::optional<uint64_t> optional_id_from_py(py::handle obj, const char* arg) {
  if (obj.is_none()) return std::nullopt;
  return id_from_py(obj, arg);
}

double fraction_from_py(py::handle obj, const char* arg) {
  double value = float_from_py(obj, arg);
  // The range test is negated so that NaN, for which every comparison is false, is refused too:
  // both 1.5 and nan fail.
  if (!(value >= 0.0 && value <= 1.0)) raise_value(arg, "between 0 and 1", value);
  return value;
}

double positive_from_py(py::handle obj, const char* arg) {
  double value = float_from_py(obj, arg);
  // 0.0 fails, and NaN fails as well.
  if (!(value > 0.0)) raise_value(arg, "greater than 0", value);
  return value;
}

double finite_from_py(py::handle obj, const char* arg) {
  double value = float_from_py(obj, arg);
  // Refuses inf, -inf and nan.
  if (!std::isfinite(value)) raise_value(arg, "finite", value);
  return value;
}

}  // namespace tessarn::python
