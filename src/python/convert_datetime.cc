/*
 * Converts between datetime.datetime objects and signed microsecond counts from 1970-01-01 UTC
 * using integer calendar arithmetic. datetime_micros builds the count from the fields with
 * days_from_civil, shifts an aware value by its utcoffset() and range-checks the result. It needs
 * the C datetime API loaded, which is_datetime does first, because PyDelta_Check reads it.
 * timestamp_to_py splits a count with floor division and rebuilds the fields with civil_from_days.
 */
#include "python/convert_datetime.h"

#include <datetime.h>

#include "python/errors.h"

namespace tessarn::python {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Retries the import on each call while the API is missing, and clears a failed import's error so
// callers see plain false.
bool datetime_api_ready() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Worked example for 1970-01-01: January counts in the previous March-based year, so y becomes
  // 1969, era 4, year of era 369, day of year 306 and day of era 135080. 4*146097 + 135080 =
  // 719468, so the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: 0 gives 1970, 1, 1. The year is counted from March and bumped by one
// for January and February.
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

// Floor division and its non-negative remainder.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0); }
// With a = -1 and b = 1000000, floor_div gives -1 and this gives 999999, where C++ / and % give 0
// and -1.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

}  // namespace

bool is_datetime(PyObject* obj) { return datetime_api_ready() && PyDateTime_Check(obj); }

std::optional<int64_t> datetime_micros(PyObject* obj, std::string& error) {
  // Years 1..9999 span about 3.2e17 microseconds, far inside int64: nothing here can overflow.
  int64_t days = days_from_civil(PyDateTime_GET_YEAR(obj), static_cast<unsigned>(PyDateTime_GET_MONTH(obj)),
                                 static_cast<unsigned>(PyDateTime_GET_DAY(obj)));
  int64_t seconds = days * kSecondsPerDay + PyDateTime_DATE_GET_HOUR(obj) * 3600 +
                    PyDateTime_DATE_GET_MINUTE(obj) * 60 + PyDateTime_DATE_GET_SECOND(obj);
  int64_t micros = seconds * kMicrosPerSecond + PyDateTime_DATE_GET_MICROSECOND(obj);

  // utcoffset() is None for a naive datetime, which is taken as UTC.
  PyObject* offset = PyObject_CallMethod(obj, "utcoffset", nullptr);
  if (!offset) {
    error = "Failed to get datetime timestamp: " + take_python_error_text();
    return std::nullopt;
  }
  if (offset != Py_None && !PyDelta_Check(offset)) {
    error = "Failed to get datetime timestamp: utcoffset() returned '" +
            std::string(Py_TYPE(offset)->tp_name) + "', not a timedelta";
    Py_DECREF(offset);
    return std::nullopt;
  }
  if (offset == Py_None) {
    Py_DECREF(offset);
    return micros;
  }
  // datetime keeps offsets under a day, but a subclass overriding utcoffset() may not.
  int64_t offset_days = PyDateTime_DELTA_GET_DAYS(offset);
  int64_t offset_micros = ((offset_days * kSecondsPerDay) + PyDateTime_DELTA_GET_SECONDS(offset)) * kMicrosPerSecond +
                          PyDateTime_DELTA_GET_MICROSECONDS(offset);
  Py_DECREF(offset);
  if (offset_days < -1 || offset_days > 0 || offset_micros <= -kSecondsPerDay * kMicrosPerSecond) {
    error = "Failed to get datetime timestamp: utcoffset() must be strictly between -24 and 24 hours";
    return std::nullopt;
  }
  // Moving to UTC can leave years 1..9999; such an instant could not be read back as a datetime.
  static const int64_t first = days_from_civil(1, 1, 1) * kSecondsPerDay * kMicrosPerSecond;
  static const int64_t end = days_from_civil(10000, 1, 1) * kSecondsPerDay * kMicrosPerSecond;
  // Subtracting the offset moves local time to UTC: 12:00 at +05:30 becomes 06:30.
  int64_t utc = micros - offset_micros;
  if (utc < first || utc >= end) {
    error = "Datetime out of range: its UTC instant falls outside the years 1 to 9999";
    return std::nullopt;
  }
  return utc;
}

py::object timestamp_to_py(int64_t micros) {
  // Floor division keeps the fraction and second of day non-negative before 1970: -1 becomes
  // 1969-12-31 23:59:59.999999.
  int64_t seconds = floor_div(micros, kMicrosPerSecond);
  int64_t fraction = floor_mod(micros, kMicrosPerSecond);
  int64_t days = floor_div(seconds, kSecondsPerDay);
  int64_t second_of_day = floor_mod(seconds, kSecondsPerDay);
  int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // Out-of-range years and an unloadable datetime module both give None rather than an error.
  if (year < 1 || year > 9999 || !datetime_api_ready()) return py::none();
  PyObject* dt = PyDateTime_FromDateAndTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                                            static_cast<int>(second_of_day / 3600),
                                            static_cast<int>(second_of_day % 3600 / 60),
                                            static_cast<int>(second_of_day % 60), static_cast<int>(fraction));
  if (!dt) {
    PyErr_Clear();
    return py::none();
  }
  return py::reinterpret_steal<py::object>(dt);
}

}  // namespace tessarn::python
