#include "engine/query/translator.h"

#include <atomic>
#include <optional>

#include "absl/container/flat_hash_set.h"
#include "gql/parser.h"
#include "engine/query/plan_visit.h"

namespace tessarn {

using namespace logical;

namespace {

// Process-wide source of anonymous variable names; never reset, so names differ between queries.
std::atomic<uint32_t> rand_id{0};

std::string anonymous_variable() {
  return "_anon_" + std::to_string(rand_id.fetch_add(1, std::memory_order_relaxed));
}

std::optional<AggregateFunction> aggregate_function(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "COUNT") return AggregateFunction::Count;
  if (upper == "SUM") return AggregateFunction::Sum;
  if (upper == "AVG") return AggregateFunction::Avg;
  if (upper == "MIN") return AggregateFunction::Min;
  if (upper == "MAX") return AggregateFunction::Max;
  if (upper == "COLLECT") return AggregateFunction::Collect;
  return std::nullopt;
}

Value literal_value(const gql::Literal& literal) {
  struct Visitor {
    Value operator()(gql::Literal::Null) const { return Value::null(); }
    Value operator()(bool b) const { return Value::boolean(b); }
    Value operator()(int64_t i) const { return Value::integer(i); }
    Value operator()(double d) const { return Value::floating(d); }
    Value operator()(const std::string& s) const { return Value::string(s); }
  };
  return std::visit(Visitor{}, literal.value);
}

// The variables that the rows of a pattern plan bind, in binding order.
void bound_variables(const LogicalOperator& plan, std::vector<std::string>& out) {
  (void)visit_plan(
      plan,
      [](const LogicalOperator& op) {
        return op.as<ExpandOp>() || op.as<FilterOp>() || op.as<JoinOp>() || op.as<LeftJoinOp>();
      },
      [&out](const LogicalOperator& op) {
        if (auto* scan = op.as<NodeScanOp>()) {
          out.push_back(scan->variable);
        } else if (auto* expand = op.as<ExpandOp>()) {
          if (expand->edge_variable) out.push_back(*expand->edge_variable);
          out.push_back(expand->to_variable);
        }
      });
}

// Combines the plan so far with the plan of a later pattern or MATCH clause. An optional clause
// becomes a left join; otherwise the two are joined on every variable they share (an inner join),
// or crossed when they share none.
LogicalOperator combine(LogicalOperator left, LogicalOperator right, bool optional) {
  if (optional) return LeftJoinOp{OpBox(std::move(left)), OpBox(std::move(right)), std::nullopt};
  std::vector<std::string> left_vars, right_vars;
  bound_variables(left, left_vars);
  bound_variables(right, right_vars);
  absl::flat_hash_set<std::string> in_left(left_vars.begin(), left_vars.end());
  absl::flat_hash_set<std::string> seen;
  std::vector<JoinCondition> conditions;
  for (const std::string& v : right_vars) {
    if (in_left.contains(v) && seen.insert(v).second)
      conditions.push_back(JoinCondition{variable(v), variable(v)});
  }
  JoinType type = conditions.empty() ? JoinType::Cross : JoinType::Inner;
  return JoinOp{OpBox(std::move(left)), OpBox(std::move(right)), type, std::move(conditions)};
}

Error internal(std::string message) { return Error::internal(std::move(message)); }

}  // namespace

bool contains_aggregate(const gql::Expression& expression) {
  // Walks the left spine of an operator chain in a loop; only right operands recurse.
  const gql::Expression* e = &expression;
  while (auto* b = std::get_if<gql::BinaryExpr>(&e->node)) {
    if (contains_aggregate(*b->right)) return true;
    e = b->left.get();
  }
  if (auto* call = std::get_if<gql::FunctionCall>(&e->node))
    return aggregate_function(call->name).has_value();
  if (auto* u = std::get_if<gql::UnaryExpr>(&e->node)) return contains_aggregate(*u->operand);
  return false;
}

Result<LogicalOperator> translate(std::string_view query) {
  gql::Parser parser(query);
  TESSARN_ASSIGN_OR_RETURN(gql::Statement statement, parser.parse());
  return GqlTranslator().translate_statement(statement);
}

Result<LogicalOperator> GqlTranslator::translate_statement(const gql::Statement& statement) {
  if (auto* query = std::get_if<gql::QueryStatement>(&statement)) return translate_query(*query);
  if (std::holds_alternative<gql::SchemaStatement>(statement)) {
    return internal("Schema statements not yet supported");
  }
  const auto& modification = std::get<gql::DataModificationStatement>(statement);
  if (auto* insert = std::get_if<gql::InsertStatement>(&modification)) return translate_insert(*insert);
  if (auto* del = std::get_if<gql::DeleteStatement>(&modification)) {
    if (del->variables.empty()) return internal("DELETE requires at least one variable");
    // A stand-alone DELETE visits every node: the scan has no label.
    LogicalOperator plan = NodeScanOp{del->variables[0], std::nullopt, std::nullopt};
    for (const std::string& v : del->variables) plan = DeleteNodeOp{v, OpBox(std::move(plan))};
    return plan;
  }
  const auto& set = std::get<gql::SetStatement>(modification);
  if (set.assignments.empty()) return internal("SET requires at least one assignment");
  PropertyList properties;
  for (const gql::PropertyAssignment& a : set.assignments) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, translate_expression(a.value));
    properties.emplace_back(a.property, std::move(value));
  }
  const std::string& var = set.assignments[0].variable;
  return LogicalOperator(
      SetPropertyOp{var, std::move(properties), false, OpBox(NodeScanOp{var, std::nullopt, std::nullopt})});
}

// Every node pattern is created, in written order, each once (a node created after the first runs
// over the single row made so far); the one result row holds all the new nodes.
Result<LogicalOperator> GqlTranslator::translate_insert(const gql::InsertStatement& insert) {
  if (insert.patterns.empty()) return internal("Empty INSERT statement");
  for (const gql::Pattern& pattern : insert.patterns) {
    if (std::holds_alternative<gql::PathPattern>(pattern)) return internal("Path INSERT not yet supported");
  }
  std::optional<LogicalOperator> plan;
  std::vector<ReturnItem> items;
  for (const gql::Pattern& pattern : insert.patterns) {
    const auto& node = std::get<gql::NodePattern>(pattern);
    std::string var = node.variable ? *node.variable : anonymous_variable();
    PropertyList properties;
    for (const auto& [key, value] : node.properties) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, translate_expression(value));
      properties.emplace_back(key, std::move(translated));
    }
    std::optional<OpBox> input;
    if (plan) input = OpBox(std::move(*plan));
    plan = CreateNodeOp{var, node.labels, std::move(properties), std::move(input)};
    items.push_back(ReturnItem{variable(var), std::nullopt});
  }
  return LogicalOperator(ReturnOp{std::move(items), false, OpBox(std::move(*plan))});
}

Result<LogicalOperator> GqlTranslator::translate_query(const gql::QueryStatement& query) {
  std::optional<LogicalOperator> plan;
  for (const gql::MatchClause& clause : query.match_clauses) {
    TESSARN_ASSIGN_OR_RETURN(LogicalOperator clause_plan, translate_match(clause.patterns));
    plan = plan ? combine(std::move(*plan), std::move(clause_plan), clause.optional) : std::move(clause_plan);
  }
  if (!plan) return internal("Empty MATCH clause");
  if (query.where_clause) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate,
                             translate_expression(query.where_clause->expression));
    plan = FilterOp{std::move(predicate), OpBox(std::move(*plan))};
  }
  for (const gql::WithClause& with : query.with_clauses) {
    std::vector<Projection> projections;
    for (const gql::ReturnItem& item : with.items) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, translate_expression(item.expression));
      projections.push_back(Projection{std::move(e), item.alias});
    }
    plan = ProjectOp{std::move(projections), OpBox(std::move(*plan))};
    if (with.where_clause) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate,
                               translate_expression(with.where_clause->expression));
      plan = FilterOp{std::move(predicate), OpBox(std::move(*plan))};
    }
    if (with.distinct) plan = DistinctOp{OpBox(std::move(*plan))};
  }
  return translate_return(query.return_clause, std::move(*plan));
}

Result<LogicalOperator> GqlTranslator::translate_return(const gql::ReturnClause& clause,
                                                        LogicalOperator plan) {
  for (const gql::ReturnItem& item : clause.items) {
    if (contains_aggregate(item.expression)) return translate_aggregating_return(clause, std::move(plan));
  }
  // The sort lies below the return, so its keys may name any variable of the match.
  if (clause.order_by) {
    std::vector<SortKey> keys;
    for (const gql::OrderByItem& item : clause.order_by->items) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, translate_expression(item.expression));
      keys.push_back(SortKey{std::move(e), item.order});
    }
    plan = SortOp{std::move(keys), OpBox(std::move(plan))};
  }
  std::vector<ReturnItem> items;
  for (const gql::ReturnItem& item : clause.items) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, translate_expression(item.expression));
    items.push_back(ReturnItem{std::move(e), item.alias});
  }
  plan = ReturnOp{std::move(items), clause.distinct, OpBox(std::move(plan))};
  return apply_skip_limit(clause, std::move(plan));
}

// Aggregate over the match; then DISTINCT over the output rows, ORDER BY over the output columns
// (a key names a return item by alias or repeats its expression), SKIP and LIMIT.
Result<LogicalOperator> GqlTranslator::translate_aggregating_return(const gql::ReturnClause& clause,
                                                                    LogicalOperator plan) {
  AggregateOp aggregate{{}, {}, OpBox(EmptyOp{})};
  struct Item {
    std::optional<std::string> alias;
    std::string expression_text;  // debug text of the translated expression
    std::string column;           // the output column it becomes
  };
  std::vector<Item> items;
  for (const gql::ReturnItem& item : clause.items) {
    auto* call = std::get_if<gql::FunctionCall>(&item.expression.node);
    std::optional<AggregateFunction> function = call ? aggregate_function(call->name) : std::nullopt;
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression whole, translate_expression(item.expression));
    std::string text = whole.debug();
    if (function) {
      std::optional<LogicalExpression> argument;
      if (!call->args.empty()) {
        TESSARN_ASSIGN_OR_RETURN(argument, translate_expression(call->args[0]));
      }
      aggregate.aggregates.push_back(AggregateExpr{*function, std::move(argument), false, item.alias});
      std::string column = item.alias ? *item.alias : aggregate_output_columns(aggregate).back();
      items.push_back(Item{item.alias, std::move(text), std::move(column)});
    } else {
      std::string column = output_column_name(whole);
      aggregate.group_by.push_back(std::move(whole));
      items.push_back(Item{item.alias, std::move(text), std::move(column)});
    }
  }
  aggregate.input = OpBox(std::move(plan));
  plan = std::move(aggregate);
  if (clause.distinct) plan = DistinctOp{OpBox(std::move(plan))};
  if (clause.order_by) {
    std::vector<SortKey> keys;
    for (const gql::OrderByItem& order : clause.order_by->items) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, translate_expression(order.expression));
      const Item* found = nullptr;
      if (auto* v = e.as<expr::Variable>()) {
        for (const Item& item : items) {
          if (item.alias == v->name) {
            found = &item;
            break;
          }
        }
      }
      std::string text = e.debug();
      for (size_t i = 0; !found && i < items.size(); ++i) {
        if (items[i].expression_text == text) found = &items[i];
      }
      if (!found) {
        return internal("ORDER BY after aggregation must name a returned item or its alias: " + text);
      }
      keys.push_back(SortKey{variable(found->column), order.order});
    }
    plan = SortOp{std::move(keys), OpBox(std::move(plan))};
  }
  return apply_skip_limit(clause, std::move(plan));
}

// SKIP and LIMIT take an integer literal or a parameter (resolved when parameters are
// substituted); anything else is refused rather than ignored.
Result<LogicalOperator> GqlTranslator::apply_skip_limit(const gql::ReturnClause& clause,
                                                        LogicalOperator plan) {
  struct Count {
    uint64_t value = 0;
    std::optional<std::string> parameter;
  };
  auto count_of = [](const gql::Expression& e, std::string_view clause_name) -> Result<Count> {
    if (auto* literal = std::get_if<gql::Literal>(&e.node)) {
      if (auto* i = std::get_if<int64_t>(&literal->value); i && *i >= 0)
        return Count{static_cast<uint64_t>(*i), {}};
    }
    if (auto* p = std::get_if<gql::ParameterRef>(&e.node)) return Count{0, p->name};
    return internal(std::string(clause_name) + " requires a non-negative integer literal or a parameter");
  };
  if (clause.skip) {
    TESSARN_ASSIGN_OR_RETURN(Count c, count_of(*clause.skip, "SKIP"));
    plan = SkipOp{c.value, std::move(c.parameter), OpBox(std::move(plan))};
  }
  if (clause.limit) {
    TESSARN_ASSIGN_OR_RETURN(Count c, count_of(*clause.limit, "LIMIT"));
    plan = LimitOp{c.value, std::move(c.parameter), OpBox(std::move(plan))};
  }
  return plan;
}

Result<LogicalOperator> GqlTranslator::translate_match(const std::vector<gql::Pattern>& patterns) {
  if (patterns.empty()) return internal("Empty MATCH clause");
  std::optional<LogicalOperator> plan;
  for (const gql::Pattern& pattern : patterns) {
    TESSARN_ASSIGN_OR_RETURN(LogicalOperator pattern_plan, translate_pattern(pattern));
    plan = plan ? combine(std::move(*plan), std::move(pattern_plan), false) : std::move(pattern_plan);
  }
  return std::move(*plan);
}

Result<LogicalOperator> GqlTranslator::translate_pattern(const gql::Pattern& pattern) {
  const gql::NodePattern& start = std::holds_alternative<gql::NodePattern>(pattern)
                                      ? std::get<gql::NodePattern>(pattern)
                                      : std::get<gql::PathPattern>(pattern).start;
  std::string start_var = start.variable ? *start.variable : anonymous_variable();
  std::optional<std::string> label;
  if (!start.labels.empty()) label = start.labels[0];
  LogicalOperator plan = NodeScanOp{start_var, std::move(label), std::nullopt};
  TESSARN_ASSIGN_OR_RETURN(plan, restrict_node(start, start_var, true, std::move(plan)));
  auto* path = std::get_if<gql::PathPattern>(&pattern);
  if (!path) return plan;
  std::string from = start_var;
  for (const gql::EdgePattern& edge : path->edges) {
    std::string to = edge.target.variable ? *edge.target.variable : anonymous_variable();
    std::optional<std::string> edge_type;
    if (!edge.types.empty()) edge_type = edge.types[0];
    plan = ExpandOp{
        from, to, edge.variable,         static_cast<ExpandDirection>(edge.direction), std::move(edge_type),
        1,    1,  OpBox(std::move(plan))};
    TESSARN_ASSIGN_OR_RETURN(plan, restrict_node(edge.target, to, false, std::move(plan)));
    from = to;
  }
  return plan;
}

// The labels and property map of a node pattern restrict the match: a filter directly above the
// scan or expansion that binds the node checks every label (but the one the scan already uses) with
// hasLabel and every property by equality, in written order.
Result<LogicalOperator> GqlTranslator::restrict_node(const gql::NodePattern& node, const std::string& var,
                                                     bool label_in_scan, LogicalOperator plan) {
  std::optional<LogicalExpression> predicate;
  auto add = [&predicate](LogicalExpression condition) {
    predicate =
        predicate ? binary(std::move(*predicate), BinaryOp::And, std::move(condition)) : std::move(condition);
  };
  for (size_t i = label_in_scan ? 1 : 0; i < node.labels.size(); ++i) {
    std::vector<LogicalExpression> args;
    args.push_back(variable(var));
    args.push_back(literal(Value::string(node.labels[i])));
    add(expr::FunctionCall{"hasLabel", std::move(args)});
  }
  for (const auto& [key, value] : node.properties) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, translate_expression(value));
    add(binary(property(var, key), BinaryOp::Eq, std::move(translated)));
  }
  if (!predicate) return plan;
  return LogicalOperator(FilterOp{std::move(*predicate), OpBox(std::move(plan))});
}

Result<LogicalOperator> GqlTranslator::translate_subquery_to_operator(const gql::QueryStatement& query) {
  std::optional<LogicalOperator> plan;
  for (const gql::MatchClause& clause : query.match_clauses) {
    TESSARN_ASSIGN_OR_RETURN(LogicalOperator clause_plan, translate_match(clause.patterns));
    plan = plan ? combine(std::move(*plan), std::move(clause_plan), false) : std::move(clause_plan);
  }
  if (!plan) return internal("Empty MATCH clause");
  if (query.where_clause) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate,
                             translate_expression(query.where_clause->expression));
    plan = FilterOp{std::move(predicate), OpBox(std::move(*plan))};
  }
  return std::move(*plan);
}

// A chain of binary operators ("a OR b OR c ...") is a left-deep tree as deep as the chain is
// long: its left spine is walked in a loop, so only right operands recurse. Parts are translated in
// the same order as a plain recursion would (leftmost operand first, then the right operands from
// the bottom up).
Result<LogicalExpression> GqlTranslator::translate_chain(const gql::BinaryExpr& top) {
  std::vector<const gql::BinaryExpr*> spine{&top};
  while (auto* b = std::get_if<gql::BinaryExpr>(&spine.back()->left->node)) spine.push_back(b);
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression acc, translate_expression(*spine.back()->left));
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression right, translate_expression(*(*it)->right));
    acc = binary(std::move(acc), (*it)->op, std::move(right));
  }
  return acc;
}

Result<LogicalExpression> GqlTranslator::translate_expression(const gql::Expression& expression) {
  struct Visitor {
    GqlTranslator& t;
    Result<LogicalExpression> operator()(const gql::Literal& l) { return literal(literal_value(l)); }
    Result<LogicalExpression> operator()(const gql::VariableRef& v) { return variable(v.name); }
    Result<LogicalExpression> operator()(const gql::ParameterRef& p) {
      return LogicalExpression(expr::Parameter{p.name});
    }
    Result<LogicalExpression> operator()(const gql::PropertyAccess& p) {
      return property(p.variable, p.property);
    }
    Result<LogicalExpression> operator()(const gql::BinaryExpr& b) { return t.translate_chain(b); }
    Result<LogicalExpression> operator()(const gql::UnaryExpr& u) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression operand, t.translate_expression(*u.operand));
      UnaryOp op = u.op;
      return LogicalExpression(expr::Unary{op, ExprBox(std::move(operand))});
    }
    Result<LogicalExpression> operator()(const gql::FunctionCall& f) {
      TESSARN_ASSIGN_OR_RETURN(std::vector<LogicalExpression> args, list(f.args));
      return LogicalExpression(expr::FunctionCall{f.name, std::move(args)});
    }
    Result<LogicalExpression> operator()(const gql::ListExpr& l) {
      TESSARN_ASSIGN_OR_RETURN(std::vector<LogicalExpression> elements, list(l.elements));
      return LogicalExpression(expr::List{std::move(elements)});
    }
    Result<LogicalExpression> operator()(const gql::CaseExpr& c) {
      expr::Case out;
      if (c.operand) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression operand, t.translate_expression(*c.operand));
        out.operand = ExprBox(std::move(operand));
      }
      for (const gql::CaseWhen& w : c.when_clauses) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression condition, t.translate_expression(*w.condition));
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression result, t.translate_expression(*w.result));
        out.when_clauses.push_back(
            expr::WhenClause{ExprBox(std::move(condition)), ExprBox(std::move(result))});
      }
      if (c.else_clause) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression else_clause, t.translate_expression(*c.else_clause));
        out.else_clause = ExprBox(std::move(else_clause));
      }
      return LogicalExpression(std::move(out));
    }
    Result<LogicalExpression> operator()(const gql::ExistsSubquery& e) {
      TESSARN_ASSIGN_OR_RETURN(LogicalOperator plan, t.translate_subquery_to_operator(*e.query));
      return LogicalExpression(expr::ExistsSubquery{OpBox(std::move(plan))});
    }
    Result<std::vector<LogicalExpression>> list(const std::vector<gql::Expression>& in) {
      std::vector<LogicalExpression> out;
      out.reserve(in.size());
      for (const gql::Expression& e : in) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, t.translate_expression(e));
        out.push_back(std::move(translated));
      }
      return out;
    }
  };
  return std::visit(Visitor{*this}, expression.node);
}

}  // namespace tessarn
