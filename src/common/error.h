#pragma once
// The engine's one error type. Errors are plain values: created where a failure is found, passed
// upward unchanged and rendered to text only when shown. The rendered texts reach users verbatim.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "common/ids.h"

namespace tessarn {

struct StorageError {
  enum class Kind : uint8_t { Corruption, Full, InvalidWalEntry, RecoveryFailed, CheckpointFailed };
  Kind kind;
  std::string text;  // unused for Full

  std::string render() const;
};

struct TransactionError {
  enum class Kind : uint8_t { Aborted, Conflict, WriteConflict, Deadlock, Timeout, ReadOnly, InvalidState };
  Kind kind;
  std::string text;  // WriteConflict and InvalidState only

  std::string render() const;
};

enum class QueryErrorKind : uint8_t { Lexer, Syntax, Semantic, Optimization, Execution };
const char* render(QueryErrorKind kind);

// Byte offsets [start, end) into the query text, and the 1-based line and column of `start`.
struct SourceSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t line = 1;
  uint32_t column = 1;

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

struct QueryError {
  std::optional<SourceSpan> span;
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> hint;
  QueryErrorKind kind;

  QueryError(QueryErrorKind k, std::string msg) : message(std::move(msg)), kind(k) {}
  QueryError& with_span(SourceSpan s) & { span = s; return *this; }
  QueryError& with_source(std::string s) & { source = std::move(s); return *this; }
  QueryError& with_hint(std::string h) & { hint = std::move(h); return *this; }
  QueryError&& with_span(SourceSpan s) && { span = s; return std::move(*this); }
  QueryError&& with_source(std::string s) && { source = std::move(s); return std::move(*this); }
  QueryError&& with_hint(std::string h) && { hint = std::move(h); return std::move(*this); }

  // The kind's name and message, then (with span and source) the caret diagram, then the hint.
  std::string render() const;
};

class Error {
 public:
  enum class Kind : uint8_t {
    NodeNotFound,
    EdgeNotFound,
    PropertyNotFound,
    LabelNotFound,
    TypeMismatch,
    InvalidValue,
    Transaction,
    Storage,
    Query,
    Serialization,
    Io,
    Internal,
  };

  static Error node_not_found(NodeId id) { return Error(Kind::NodeNotFound, id); }
  static Error edge_not_found(EdgeId id) { return Error(Kind::EdgeNotFound, id); }
  static Error property_not_found(std::string name) { return Error(Kind::PropertyNotFound, std::move(name)); }
  static Error label_not_found(std::string name) { return Error(Kind::LabelNotFound, std::move(name)); }
  static Error type_mismatch(std::string expected, std::string found) {
    return Error(Kind::TypeMismatch, Mismatch{std::move(expected), std::move(found)});
  }
  static Error invalid_value(std::string text) { return Error(Kind::InvalidValue, std::move(text)); }
  static Error transaction(TransactionError e) { return Error(Kind::Transaction, std::move(e)); }
  static Error storage(StorageError e) { return Error(Kind::Storage, std::move(e)); }
  static Error query(QueryError e) { return Error(Kind::Query, std::move(e)); }
  static Error serialization(std::string text) { return Error(Kind::Serialization, std::move(text)); }
  // Keeps the operating-system error; `context` (optional) is appended after its description.
  static Error io(std::error_code code, std::string context = {}) {
    return Error(Kind::Io, IoFailure{code, std::move(context)});
  }
  static Error internal(std::string text) { return Error(Kind::Internal, std::move(text)); }

  Kind kind() const { return kind_; }
  const QueryError* query_error() const { return std::get_if<QueryError>(&payload_); }
  const TransactionError* transaction_error() const { return std::get_if<TransactionError>(&payload_); }
  const StorageError* storage_error() const { return std::get_if<StorageError>(&payload_); }
  std::error_code io_code() const {
    auto* io = std::get_if<IoFailure>(&payload_);
    return io ? io->code : std::error_code();
  }

  std::string render() const;

 private:
  struct Mismatch {
    std::string expected, found;
  };
  struct IoFailure {
    std::error_code code;
    std::string context;
  };
  using Payload = std::variant<NodeId, EdgeId, std::string, Mismatch, TransactionError, StorageError,
                               QueryError, IoFailure>;

  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace tessarn
