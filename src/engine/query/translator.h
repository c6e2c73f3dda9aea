#pragma once
// Translation of GQL text into a logical plan: parses the text, then walks the syntax tree once,
// clause by clause in written order, building operators bottom-up. It keeps the variables each
// clause binds, so a variable written again (later in a path, in another pattern, in a later
// clause) means the same node or edge: patterns expand from what is bound, and a bound far end is
// tested rather than bound anew. It looks at nothing but the tree (no store). Syntax errors pass
// through unchanged; a user's mistake (an unknown function, a wrong argument count, an aggregate
// where none can be computed, two columns of one name) is a semantic error, and so is a form the
// dialect does not build yet.

#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/query/logical_plan.h"
#include "gql/ast.h"

namespace tessarn {

// Parses and translates one query.
Result<logical::LogicalOperator> translate(std::string_view query);

// Whether an aggregate call (any aggregate of the function table, in any case) occurs anywhere in
// the expression outside EXISTS blocks.
bool contains_aggregate(const gql::Expression& expression);
bool contains_aggregate(const logical::LogicalExpression& expression);

class GqlTranslator {
 public:
  Result<logical::LogicalOperator> translate_statement(const gql::Statement& statement);
};

}  // namespace tessarn
