#pragma once
// Walking the items of a Python sequence safely: every item is held by a strong reference while it
// is looked at, so Python code run meanwhile (an element's __index__, a user __getitem__) can
// change or free the sequence without leaving a dangling item behind.

#include <Python.h>

#include <absl/functional/function_ref.h>

#include <cstddef>

namespace tessarn::python {

enum class ItemWalk {
  Done,         // every item was visited
  NotIterable,  // iteration could not start; no Python error is set
  Stopped,      // `visit` returned false; no Python error is set by the walk
  Raised,       // a Python error is set (iteration raised, or __len__ misreported the items)
};

// Items expected from a sequence's length, capped: a length is only a hint for reserving, since
// a user __len__ can claim anything.
inline constexpr size_t kMaxReservedItems = size_t{1} << 16;

// Calls `reserve` once with the expected number of items (at most kMaxReservedItems), then
// `visit` with each item in iteration order (a borrowed reference, valid for that call). A list or
// tuple is iterated as is. Any other object that reports a length through __len__ must give
// exactly that many items; a mismatch raises ValueError "Sequence length mismatch: __len__
// returned N but iteration gave M items" (and stops as soon as more than N items arrive).
ItemWalk walk_items(PyObject* obj, absl::FunctionRef<void(size_t)> reserve,
                    absl::FunctionRef<bool(PyObject*)> visit);

}  // namespace tessarn::python
