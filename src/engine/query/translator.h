#pragma once
// Translation of GQL text into a logical plan: parses the text, then walks the syntax tree once,
// building operators bottom-up. Looks at nothing but the tree (no store, no variable checks; the
// binder does those). Syntax errors pass through unchanged; translation's own errors are internal
// errors.

#include <string>
#include <string_view>
#include <vector>

#include "gql/ast.h"
#include "common/result.h"
#include "engine/query/logical_plan.h"

namespace tessarn {

// Parses and translates one query.
Result<logical::LogicalOperator> translate(std::string_view query);

// A call of count/sum/avg/min/max/collect (any case), or a binary or unary expression holding one.
bool contains_aggregate(const gql::Expression& expression);

// Stateless; anonymous variables come from a process-wide counter ("_anon_0", "_anon_1", ...).
class GqlTranslator {
 public:
  Result<logical::LogicalOperator> translate_statement(const gql::Statement& statement);
  // The comma-separated patterns of one MATCH clause; patterns sharing variables are joined on them.
  Result<logical::LogicalOperator> translate_match(const std::vector<gql::Pattern>& patterns);
  Result<logical::LogicalExpression> translate_expression(const gql::Expression& expression);
  // The plan of an EXISTS { ... } block: its MATCH clauses, then its WHERE as a filter.
  Result<logical::LogicalOperator> translate_subquery_to_operator(const gql::QueryStatement& query);

 private:
  Result<logical::LogicalOperator> translate_query(const gql::QueryStatement& query);
  Result<logical::LogicalOperator> translate_return(const gql::ReturnClause& clause,
                                                    logical::LogicalOperator plan);
  Result<logical::LogicalOperator> translate_aggregating_return(const gql::ReturnClause& clause,
                                                                logical::LogicalOperator plan);
  Result<logical::LogicalOperator> translate_insert(const gql::InsertStatement& insert);
  Result<logical::LogicalOperator> translate_pattern(const gql::Pattern& pattern);
  Result<logical::LogicalOperator> restrict_node(const gql::NodePattern& node, const std::string& variable,
                                                 bool label_in_scan, logical::LogicalOperator plan);
  Result<logical::LogicalExpression> translate_chain(const gql::BinaryExpr& top);
  Result<logical::LogicalOperator> apply_skip_limit(const gql::ReturnClause& clause,
                                                    logical::LogicalOperator plan);
};

}  // namespace tessarn
