/*
 * Checks the rendered text of every Error family, the caret diagram a QueryError draws from its
 * span, source and hint, and that the Result macros pass the first error up unchanged. Each case
 * compares render() to a literal string, so any change in message wording must be matched here.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include "common/result.h"

namespace tessarn {
namespace {

// An empty detail renders the kind's phrase alone, as with Aborted; a non-empty one follows that
// phrase after a colon, as Corruption gives 'Storage corruption: bad'.
TEST(ErrorTest, RendersEveryFamily) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error::node_not_found(NodeId(42)), "Node not found: 42"},
      {Error::edge_not_found(EdgeId(3)), "Edge not found: 3"},
      {Error::property_not_found("age"), "Property not found: age"},
      {Error::label_not_found("Person"), "Label not found: Person"},
      {Error::type_mismatch("Int64", "Null"), "Type mismatch: expected Int64, found Null"},
      {Error::invalid_value("x"), "Invalid value: x"},
      {Error::storage({StorageError::Kind::Full, ""}), "Storage error: Storage is full"},
      {Error::storage({StorageError::Kind::Corruption, "bad"}), "Storage error: Storage corruption: bad"},
      {Error::storage({StorageError::Kind::InvalidWalEntry, "e"}), "Storage error: Invalid WAL entry: e"},
      {Error::storage({StorageError::Kind::RecoveryFailed, "r"}), "Storage error: Recovery failed: r"},
      {Error::storage({StorageError::Kind::CheckpointFailed, "c"}), "Storage error: Checkpoint failed: c"},
      {Error::transaction({TransactionError::Kind::WriteConflict, "t"}), "Transaction error: Write conflict: t"},
      {Error::transaction({TransactionError::Kind::Aborted, ""}), "Transaction error: Transaction aborted"},
      {Error::transaction({TransactionError::Kind::Conflict, ""}), "Transaction error: Transaction conflict"},
      {Error::transaction({TransactionError::Kind::Deadlock, ""}), "Transaction error: Deadlock detected"},
      {Error::transaction({TransactionError::Kind::Timeout, ""}), "Transaction error: Transaction timeout"},
      {Error::transaction({TransactionError::Kind::ReadOnly, ""}),
       "Transaction error: Cannot write in read-only transaction"},
      {Error::transaction({TransactionError::Kind::InvalidState, "s"}),
       "Transaction error: Invalid transaction state: s"},
      {Error::query(QueryError(QueryErrorKind::Semantic, "Undefined variable 'm'")),
       "Query error: semantic error: Undefined variable 'm'"},
      {Error::serialization("s"), "Serialization error: s"},
      {Error::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "I/O error: No such file or directory"},
      {Error::internal("boom"), "Internal error: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.render(), c.text);
}

TEST(QueryErrorTest, CaretDiagram) {
  QueryError worked(QueryErrorKind::Syntax, "Expected RETURN");
  worked.with_span({10, 15, 2, 1}).with_source("MATCH (n)\nRETUN n");
  const std::string diagram =
      "syntax error: Expected RETURN\n"
      "  --> query:2:1\n"
      "   |\n"
      " 2 | RETUN n\n"
      "   | ^^^^^";
  EXPECT_EQ(worked.render(), diagram);
  // Wrapped in Error, the whole multi-line diagram follows the 'Query error: ' prefix.
  EXPECT_EQ(Error::query(worked).render(), "Query error: " + diagram);

  // These are edge cases of the diagram; the caret line is padded with column minus one spaces, so
  // column 4 gives three.
  struct Case {
    QueryError error;
    std::string text;
  } cases[] = {
      // A span without source: first line only, then the hint.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({0, 1, 1, 1}).with_hint("try this"),
       "syntax error: m\n   |\n  help: try this"},
      // An empty span draws no caret, only the column padding.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({3, 3, 1, 4}).with_source("abcdef"),
       "syntax error: m\n  --> query:1:4\n   |\n 1 | abcdef\n   |    "},
      // A line beyond the source: location line only, then the hint.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({0, 1, 5, 1}).with_source("one\ntwo").with_hint("h"),
       "syntax error: m\n  --> query:5:1\n   |\n  help: h"},
      // CRLF is removed from the shown line; line 0 shows the first line.
      {QueryError(QueryErrorKind::Syntax, "m").with_span({0, 2, 0, 0}).with_source("ab\r\ncd"),
       "syntax error: m\n  --> query:0:0\n   |\n 0 | ab\n   | ^^"},
      {QueryError(QueryErrorKind::Execution, "m"), "execution error: m"},
      {QueryError(QueryErrorKind::Lexer, "m"), "lexer error: m"},
      {QueryError(QueryErrorKind::Optimization, "m"), "optimization error: m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.render(), c.text);
}

// Fails for odd input, which makes it the error source for the propagation tests.
Result<int> half(int x) {
  if (x % 2) return Error::invalid_value("odd");
  return x / 2;
}

Result<int> quarter(int x) {
  // If half fails, the macro returns its error at once and h is never bound. quarter(6) gets 3
  // here and then fails in the second call; quarter(8) gives 4, then 2.
  TESSARN_ASSIGN_OR_RETURN(int h, half(x));
  return half(h);
}

Status check_even(int x) {
  // Only the error matters here: a successful value is dropped, and the empty Status means
  // success.
  TESSARN_TRY(half(x));
  return {};
}

TEST(ResultTest, PropagatesErrors) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().render(), "Invalid value: odd");
  EXPECT_TRUE(check_even(2).ok());
  EXPECT_FALSE(check_even(3).ok());
}

}  // namespace
}  // namespace tessarn
