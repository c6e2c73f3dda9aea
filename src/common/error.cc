/*
 * Turns each error value into the text users see: storage and transaction errors map their kind to
 * a fixed phrase, adding `text` only for kinds that carry it; query errors add a location line,
 * the offending source line with a caret underline, and a help hint; Error::render prefixes its
 * kind and delegates to the nested payload's render.
 */
#include "common/error.h"

#include <string_view>

namespace tessarn {

std::string StorageError::render() const {
  switch (kind) {
    case Kind::Corruption: return "Storage corruption: " + text;
    case Kind::Full: return "Storage is full";
    case Kind::InvalidWalEntry: return "Invalid WAL entry: " + text;
    case Kind::RecoveryFailed: return "Recovery failed: " + text;
    case Kind::CheckpointFailed: return "Checkpoint failed: " + text;
  }
  // Reached only for a kind outside the listed enumerators, such as one cast from a stray integer;
  // the result is then empty.
  return {};
}

std::string TransactionError::render() const {
  switch (kind) {
    case Kind::Aborted: return "Transaction aborted";
    case Kind::Conflict: return "Transaction conflict";
    case Kind::WriteConflict: return "Write conflict: " + text;
    case Kind::Deadlock: return "Deadlock detected";
    case Kind::Timeout: return "Transaction timeout";
    case Kind::ReadOnly: return "Cannot write in read-only transaction";
    case Kind::InvalidState: return "Invalid transaction state: " + text;
  }
  return {};
}

const char* render(QueryErrorKind kind) {
  switch (kind) {
    case QueryErrorKind::Lexer: return "lexer error";
    case QueryErrorKind::Syntax: return "syntax error";
    case QueryErrorKind::Semantic: return "semantic error";
    case QueryErrorKind::Optimization: return "optimization error";
    case QueryErrorKind::Execution: return "execution error";
  }
  return "";
}

namespace {

// Line `line` of `source` (1-based; 0 means 1) without its line break, or nothing when the source
// has fewer lines. Pieces end after each '\n'; text after the last '\n' (if any) is the last piece.
std::optional<std::string_view> select_line(std::string_view source, uint32_t line) {
  uint32_t wanted = line == 0 ? 1 : line;
  size_t begin = 0;
  // Skips wanted - 1 line breaks; when the source runs out first, begin stops at its end.
  for (uint32_t current = 1; current < wanted && begin < source.size(); ++current) {
    size_t nl = source.find('\n', begin);
    begin = nl == std::string_view::npos ? source.size() : nl + 1;
  }
  if (begin >= source.size()) return std::nullopt;
  size_t nl = source.find('\n', begin);
  if (nl == std::string_view::npos) return source.substr(begin);
  std::string_view piece = source.substr(begin, nl - begin);
  if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
  return piece;
}

}  // namespace

std::string QueryError::render() const {
  std::string out = tessarn::render(kind);
  out += ": ";
  out += message;
  // The location and diagram need both the span and the source; the hint below is added even
  // without them.
  if (span && source) {
    out += "\n  --> query:" + std::to_string(span->line) + ":" + std::to_string(span->column);
    if (auto text = select_line(*source, span->line)) {
      out += "\n   |";
      out += "\n " + std::to_string(span->line) + " | ";
      out += *text;
      out += "\n   | ";
      // Column 5 with span [10, 13) gives four spaces, then three carets; an empty or reversed
      // span draws no carets.
      if (span->column > 1) out.append(span->column - 1, ' ');
      if (span->end > span->start) out.append(span->end - span->start, '^');
    }
  }
  if (hint) {
    out += "\n   |\n  help: ";
    out += *hint;
  }
  return out;
}

std::string Error::render() const {
  switch (kind_) {
    // std::get throws if the payload's alternative does not match; the factories always pair each
    // kind with its alternative.
    case Kind::NodeNotFound: return "Node not found: " + display(std::get<NodeId>(payload_));
    case Kind::EdgeNotFound: return "Edge not found: " + display(std::get<EdgeId>(payload_));
    case Kind::PropertyNotFound: return "Property not found: " + std::get<std::string>(payload_);
    case Kind::LabelNotFound: return "Label not found: " + std::get<std::string>(payload_);
    case Kind::TypeMismatch: {
      const auto& m = std::get<Mismatch>(payload_);
      return "Type mismatch: expected " + m.expected + ", found " + m.found;
    }
    case Kind::InvalidValue: return "Invalid value: " + std::get<std::string>(payload_);
    case Kind::Transaction: return "Transaction error: " + std::get<TransactionError>(payload_).render();
    case Kind::Storage: return "Storage error: " + std::get<StorageError>(payload_).render();
    case Kind::Query: return "Query error: " + std::get<QueryError>(payload_).render();
    case Kind::Serialization: return "Serialization error: " + std::get<std::string>(payload_);
    case Kind::Io: {
      const auto& io = std::get<IoFailure>(payload_);
      std::string text = "I/O error: " + io.code.message();
      if (!io.context.empty()) text += " (" + io.context + ")";
      return text;
    }
    case Kind::Internal: return "Internal error: " + std::get<std::string>(payload_);
  }
  return {};
}

}  // namespace tessarn
