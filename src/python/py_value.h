#pragma once
// The Python class `Value`: wraps one engine value.

#include "common/value.h"

namespace tessarn::python {

struct PyValue {
  Value value;
};

}  // namespace tessarn::python
