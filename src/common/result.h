#pragma once
// Result<T>: a value or an Error, returned by every fallible engine operation (the engine throws
// nothing). Result<void> carries only success or an Error.
//
//   Result<NodeId> r = store.create_node(...);
//   if (!r) return r.error();
//   TESSARN_TRY(status_returning_call());
//   TESSARN_ASSIGN_OR_RETURN(auto id, store.create_node(...));

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "common/error.h"

namespace tessarn {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(data_); }
  const T& value() const& { assert(ok()); return std::get<0>(data_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(data_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace tessarn

#define TESSARN_CONCAT_INNER(a, b) a##b
#define TESSARN_CONCAT(a, b) TESSARN_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define TESSARN_TRY(expr)                                              \
  do {                                                                 \
    auto&& tessarn_try_result = (expr);                                \
    if (!tessarn_try_result.ok()) return std::move(tessarn_try_result).error(); \
  } while (0)

#define TESSARN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()

// Declares/assigns `lhs` from a successful Result, or returns its error.
#define TESSARN_ASSIGN_OR_RETURN(lhs, expr) \
  TESSARN_ASSIGN_OR_RETURN_IMPL(TESSARN_CONCAT(tessarn_result_, __LINE__), lhs, expr)
