#pragma once
// The physical operator interface. Operators form a tree owned from the root (each parent owns its
// children); the executor pulls the root with next() until the end of the stream, and each operator
// pulls its children the same way. Failures are OperatorError values passed up unchanged and turned
// into engine Errors by the executor.

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "common/error.h"
#include "core/exec/data_chunk.h"

namespace tessarn {

struct OperatorError {
  // Query: the query asked for more than it may (a limit the user can change), not a fault.
  enum class Kind : uint8_t { TypeMismatch, ColumnNotFound, Execution, Query };
  Kind kind;
  std::string message;   // ColumnNotFound and Execution
  std::string expected;  // TypeMismatch
  std::string found;     // TypeMismatch

  static OperatorError type_mismatch(std::string expected, std::string found) {
    return {Kind::TypeMismatch, {}, std::move(expected), std::move(found)};
  }
  static OperatorError column_not_found(std::string message) { return {Kind::ColumnNotFound, std::move(message), {}, {}}; }
  static OperatorError execution(std::string message) { return {Kind::Execution, std::move(message), {}, {}}; }
  static OperatorError query(std::string message) { return {Kind::Query, std::move(message), {}, {}}; }

  // TypeMismatch -> Error::TypeMismatch; ColumnNotFound -> InvalidValue "Column not found: {}";
  // Execution -> Internal; Query -> an execution query error.
  Error to_error() const;
};

struct EndOfStream {};

// What next() reports: a chunk, the end of the stream, or an error.
class OperatorResult {
 public:
  OperatorResult(DataChunk chunk) : v_(std::in_place_index<0>, std::move(chunk)) {}
  OperatorResult(EndOfStream) : v_(std::in_place_index<1>) {}
  OperatorResult(OperatorError error) : v_(std::in_place_index<2>, std::move(error)) {}
  static OperatorResult end() { return OperatorResult(EndOfStream{}); }

  bool has_chunk() const { return v_.index() == 0; }
  bool is_end() const { return v_.index() == 1; }
  bool is_error() const { return v_.index() == 2; }

  DataChunk& chunk() { return std::get<0>(v_); }
  DataChunk take_chunk() { return std::move(std::get<0>(v_)); }
  const OperatorError& error() const { return std::get<2>(v_); }
  OperatorError take_error() { return std::move(std::get<2>(v_)); }

 private:
  std::variant<DataChunk, EndOfStream, OperatorError> v_;
};

class Operator {
 public:
  virtual ~Operator() = default;
  // The next chunk, the end, or an error. After the end, later calls keep reporting it until reset.
  virtual OperatorResult next() = 0;
  // Back to the initial state (children first), so the stream can be produced again.
  virtual void reset() = 0;
  // The operator kind, e.g. "Scan".
  virtual const char* name() const = 0;
};

using OperatorPtr = std::unique_ptr<Operator>;

// Decides whether one physical row of a chunk passes a filter.
class Predicate {
 public:
  virtual ~Predicate() = default;
  virtual bool evaluate(const DataChunk& chunk, size_t row) = 0;
  // Appends to `out`, in live order, the live rows of `chunk` that pass. The default asks
  // evaluate() row by row; an implementation may batch its work per chunk (one lock round-trip for
  // the chunk's store reads, say) provided the rows passing are the same.
  virtual void select(const DataChunk& chunk, std::vector<uint16_t>& out);
};

}  // namespace tessarn
