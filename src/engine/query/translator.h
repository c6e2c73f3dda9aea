#pragma once
// Translation of GQL text into a logical plan: parses the text, then walks the syntax tree once,
// clause by clause in written order, building operators bottom-up. It keeps the variables each
// clause binds, so a variable written again (later in a path, in another pattern, in a later
// clause) means the same node or edge: patterns expand from what is bound, and a bound far end is
// tested rather than bound anew. A pattern that names nothing bound starts where the work is
// small: at a node that can be sought (engine/query/seekable.h), else at its end with the fewer
// nodes by the store's counts, when it is given them; otherwise it looks at nothing but the tree.
// Syntax errors pass through unchanged; a user's mistake (an unknown function, a wrong argument
// count, an aggregate where none can be computed, two columns of one name) is a semantic error,
// and so is a form the dialect does not build yet.

#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/query/logical_plan.h"
#include "engine/query/statistics.h"
#include "gql/ast.h"

namespace tessarn {

// Parses and translates one query.
Result<logical::LogicalOperator> translate(std::string_view query);
// The same, choosing where a pattern without a bound node or seek starts by `statistics` (when not
// null); `used_statistics` (when not null) says whether any choice read them.
Result<logical::LogicalOperator> translate(std::string_view query, const PlanStatistics* statistics,
                                           bool* used_statistics);
// The same for a parsed statement.
Result<logical::LogicalOperator> translate(const gql::Statement& statement, const PlanStatistics* statistics,
                                           bool* used_statistics);

// Whether an aggregate call (any aggregate of the function table, in any case) occurs anywhere in
// the expression outside EXISTS blocks.
bool contains_aggregate(const gql::Expression& expression);
bool contains_aggregate(const logical::LogicalExpression& expression);

class GqlTranslator {
 public:
  Result<logical::LogicalOperator> translate_statement(const gql::Statement& statement);
};

}  // namespace tessarn
