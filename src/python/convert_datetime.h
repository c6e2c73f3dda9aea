#pragma once
// Timestamps to and from `datetime.datetime`, exactly: the microsecond count is computed from the
// datetime's fields with integer arithmetic (never through float seconds), so every datetime in
// range reads back equal. Values come back as naive datetimes in UTC.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tessarn::python {

namespace py = pybind11;

// True for a datetime.datetime (or subclass). False when the datetime module cannot be loaded.
bool is_datetime(PyObject* obj);

// Microseconds since 1970-01-01 UTC. A naive datetime is taken as UTC; an aware one is moved to UTC
// by its utcoffset(). When utcoffset() raises or returns something else than a timedelta, sets
// `error` to "Failed to get datetime timestamp: ..." and returns nullopt (no Python error left).
// An aware datetime whose UTC instant falls outside years 1..9999 is refused the same way ("Datetime
// out of range: ..."), since it could not be read back.
std::optional<int64_t> datetime_micros(PyObject* obj, std::string& error);

// Naive UTC datetime for `micros`, or None when the date falls outside years 1..9999.
py::object timestamp_to_py(int64_t micros);

}  // namespace tessarn::python
