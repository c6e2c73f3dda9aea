#include "engine/query/translator.h"

#include <atomic>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/exec/expression/functions.h"
#include "engine/query/plan_visit.h"
#include "gql/parser.h"

namespace tessarn {

using namespace logical;

namespace {

// Process-wide source of anonymous variable names; never reset, so names differ between queries.
std::atomic<uint32_t> rand_id{0};

std::string anonymous_variable() {
  return "_anon_" + std::to_string(rand_id.fetch_add(1, std::memory_order_relaxed));
}

Error internal(std::string message) { return Error::internal(std::move(message)); }
Error semantic(std::string message) { return Error::query(QueryError(QueryErrorKind::Semantic, std::move(message))); }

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

std::optional<AggregateFunction> aggregate_function(FunctionId id) {
  switch (id) {
    case FunctionId::Count: return AggregateFunction::Count;
    case FunctionId::Sum: return AggregateFunction::Sum;
    case FunctionId::Avg: return AggregateFunction::Avg;
    case FunctionId::Min: return AggregateFunction::Min;
    case FunctionId::Max: return AggregateFunction::Max;
    case FunctionId::Collect: return AggregateFunction::Collect;
    default: return std::nullopt;
  }
}

// The kind a value function needs at an argument position, where it needs one: a literal of
// another kind there can only be a mistake, which the check reports instead of giving NULL.
enum class ArgumentKind : uint8_t { Any, String, Number, Integer, List };

ArgumentKind argument_kind(FunctionId id, size_t index) {
  switch (id) {
    case FunctionId::ToUpper:
    case FunctionId::ToLower:
    case FunctionId::Trim:
    case FunctionId::LTrim:
    case FunctionId::RTrim:
    case FunctionId::Split:
    case FunctionId::Replace: return ArgumentKind::String;
    case FunctionId::Substring:
    case FunctionId::Left:
    case FunctionId::Right: return index == 0 ? ArgumentKind::String : ArgumentKind::Integer;
    case FunctionId::Range: return ArgumentKind::Integer;
    case FunctionId::Head:
    case FunctionId::Last:
    case FunctionId::Tail: return ArgumentKind::List;
    case FunctionId::Abs:
    case FunctionId::Ceil:
    case FunctionId::Floor:
    case FunctionId::Round:
    case FunctionId::Sqrt:
    case FunctionId::Sign:
    case FunctionId::Exp:
    case FunctionId::Log:
    case FunctionId::Log10:
    case FunctionId::Sin:
    case FunctionId::Cos:
    case FunctionId::Tan:
    case FunctionId::Asin:
    case FunctionId::Acos:
    case FunctionId::Atan:
    case FunctionId::Atan2: return ArgumentKind::Number;
    default: return ArgumentKind::Any;
  }
}

// A message when `argument` is a literal (or list) that `kind` refuses; empty otherwise.
std::string argument_mismatch(ArgumentKind kind, const gql::Expression& argument) {
  const char* wanted = kind == ArgumentKind::String    ? "a string"
                       : kind == ArgumentKind::Number  ? "a number"
                       : kind == ArgumentKind::Integer ? "an integer"
                                                       : "a list";
  if (kind == ArgumentKind::Any) return {};
  if (std::holds_alternative<gql::ListExpr>(argument.node)) return kind == ArgumentKind::List ? "" : wanted;
  if (std::holds_alternative<gql::MapExpr>(argument.node)) return wanted;
  auto* literal = std::get_if<gql::Literal>(&argument.node);
  if (!literal) return {};
  const auto& v = literal->value;
  bool fits = std::holds_alternative<gql::Literal::Null>(v);
  if (kind == ArgumentKind::String) fits = fits || std::holds_alternative<std::string>(v);
  if (kind == ArgumentKind::Integer || kind == ArgumentKind::Number) fits = fits || std::holds_alternative<int64_t>(v);
  if (kind == ArgumentKind::Number) fits = fits || std::holds_alternative<double>(v);
  return fits ? "" : wanted;
}

const expr::FunctionCall* as_aggregate_call(const LogicalExpression& e) {
  auto* call = e.as<expr::FunctionCall>();
  return call && is_aggregate_function(call->name) ? call : nullptr;
}

// Every name an expression uses, those inside EXISTS blocks included (their plans come from a
// work list, not recursion).
void collect_names(const LogicalExpression& root, absl::flat_hash_set<std::string>& out) {
  std::vector<const LogicalExpression*> expressions{&root};
  auto expression = [&](const LogicalExpression& e) {
    (void)visit_expression(e, [&](const LogicalExpression& x) {
      if (const std::string* name = named_variable(x)) out.insert(*name);
      if (const LogicalOperator* plan = subquery_plan(x)) {
        (void)visit_plan_post_order(*plan, [&](const LogicalOperator& op) {
          if (auto* o = op.as<ExpandOp>()) out.insert(o->from_variable);
          for_each_expression(op, [&](const LogicalExpression& held) { expressions.push_back(&held); });
        });
      }
    });
  };
  while (!expressions.empty()) {
    const LogicalExpression* e = expressions.back();
    expressions.pop_back();
    expression(*e);
  }
}

ExpandDirection reversed(ExpandDirection d) {
  return d == ExpandDirection::Outgoing   ? ExpandDirection::Incoming
         : d == ExpandDirection::Incoming ? ExpandDirection::Outgoing
                                          : ExpandDirection::Both;
}

}  // namespace

bool contains_aggregate(const gql::Expression& expression) {
  std::vector<const gql::Expression*> pending{&expression};
  while (!pending.empty()) {
    const gql::Expression* e = pending.back();
    pending.pop_back();
    auto* call = std::get_if<gql::FunctionCall>(&e->node);
    if (call && is_aggregate_function(call->name)) return true;
    gql::for_each_child(*e, [&pending](const gql::Expression& child) { pending.push_back(&child); });
  }
  return false;
}

bool contains_aggregate(const LogicalExpression& expression) {
  bool found = false;
  (void)visit_expression(expression, [&found](const LogicalExpression& e) {
    if (as_aggregate_call(e)) found = true;
  });
  return found;
}

namespace {

// What a variable is bound to, for deciding how later patterns use it. A variable bound by an
// optional part may be NULL: a pattern that expands from it first drops the rows where it is.
// EdgeList: a variable-length edge's list of edges; Path: a path variable.
enum class Kind : uint8_t { Node, Edge, Value, EdgeList, Path };
struct Binding {
  Kind kind;
  bool nullable = false;
};
using Scope = absl::flat_hash_map<std::string, Binding>;

// The plan built so far and the variables its rows bind.
struct Part {
  std::optional<LogicalOperator> plan;
  Scope scope;
};

// An edge variable of a MATCH: one edge, or the list of a variable-length edge. The edges a MATCH
// binds are pairwise distinct.
struct ClauseEdge {
  std::string name;
  bool list;
};

// How one edge of a pattern was bound, for assembling the pattern's path: `edges` names the edge
// (or list), `inner` the list of inner nodes of a variable-length edge, both in traversal order,
// which `reversed` says is against the written order.
struct Step {
  std::string edges;
  std::optional<std::string> inner;
  bool list = false;
  bool reversed = false;
};

// One translation of a statement (and of the EXISTS blocks inside it).
class Translation {
 public:
  Result<LogicalOperator> statement(const gql::Statement& statement);

 private:
  Result<LogicalOperator> query(const gql::QueryStatement& query);
  Result<LogicalOperator> insert(const gql::InsertStatement& insert);

  Status match_clause(const gql::MatchClause& clause, Part& part);
  Status pattern(const gql::Pattern& pattern, Part& part, std::vector<ClauseEdge>* clause_edges);
  Status restrict_node(const gql::NodePattern& node, const std::string& var, bool label_in_scan, Part& part);
  Status expand(const std::string& from, const gql::EdgePattern& edge, ExpandDirection direction,
                const gql::NodePattern& target, const std::string& to, Step& step, gql::PathSearch search,
                Part& part);
  static void distinct_edges(const std::vector<ClauseEdge>& edges, Part& part);
  Status optional_search(const gql::MatchClause& clause, Part& part);
  // Set while an OPTIONAL MATCH's shortest-path search is translated (its expansion keeps rows
  // without a path).
  bool optional_search_ = false;
  static void combine(Part& part, Part pattern_part);
  Status with_clause(const gql::WithClause& with, Part& part);
  Status unwind_clause(const gql::UnwindClause& unwind, Part& part);
  Result<LogicalOperator> return_clause(const gql::ReturnClause& clause, Part part);

  struct Item {
    LogicalExpression expression;
    std::optional<std::string> alias;
    std::string name;  // the column name: the alias, else the text as written
  };
  Result<std::vector<Item>> items(const std::vector<gql::ReturnItem>& written, const Scope& scope);
  // An aggregating RETURN or WITH: the aggregation, then (when the items are not its columns in
  // order) a projection computing the items from its columns. Sets `aggregate_columns` to the
  // names of the aggregation's output columns.
  struct Aggregation {
    LogicalOperator plan;
    bool projected;                      // a projection of the items sits on the aggregation
    std::vector<std::string> columns;    // the aggregation's output columns
  };
  Result<Aggregation> aggregation(std::vector<Item> items, LogicalOperator input, const Scope& scope, bool is_return,
                                  bool distinct);
  Result<LogicalOperator> skip_limit(const gql::ReturnClause& clause, LogicalOperator plan);

  // A condition or value: `where` names the clause for the message when an aggregate occurs.
  Result<LogicalExpression> scalar(const gql::Expression& e, const Scope& scope, std::string_view where);
  Result<LogicalExpression> expression(const gql::Expression& e, const Scope& scope);
  Result<LogicalExpression> chain(const gql::BinaryExpr& top, const Scope& scope);
  Result<LogicalOperator> exists_block(const gql::QueryStatement& block, const Scope& scope);
};

Result<LogicalOperator> Translation::statement(const gql::Statement& statement) {
  if (auto* q = std::get_if<gql::QueryStatement>(&statement)) return query(*q);
  if (std::holds_alternative<gql::SchemaStatement>(statement)) return semantic("Schema statements not yet supported");
  const auto& modification = std::get<gql::DataModificationStatement>(statement);
  if (auto* i = std::get_if<gql::InsertStatement>(&modification)) return insert(*i);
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
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, scalar(a.value, {}, "SET"));
    properties.emplace_back(a.property, std::move(value));
  }
  const std::string& var = set.assignments[0].variable;
  return LogicalOperator(
      SetPropertyOp{var, std::move(properties), false, OpBox(NodeScanOp{var, std::nullopt, std::nullopt})});
}

// Every node pattern is created, in written order, each once (a node created after the first runs
// over the single row made so far); the one result row holds all the new nodes.
Result<LogicalOperator> Translation::insert(const gql::InsertStatement& insert) {
  if (insert.patterns.empty()) return internal("Empty INSERT statement");
  for (const gql::Pattern& pattern : insert.patterns) {
    if (std::holds_alternative<gql::PathPattern>(pattern)) return semantic("Path INSERT not yet supported");
  }
  std::optional<LogicalOperator> plan;
  std::vector<ReturnItem> items;
  for (const gql::Pattern& pattern : insert.patterns) {
    const auto& node = std::get<gql::NodePattern>(pattern);
    std::string var = node.variable ? *node.variable : anonymous_variable();
    PropertyList properties;
    for (const auto& [key, value] : node.properties) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, scalar(value, {}, "INSERT"));
      properties.emplace_back(key, std::move(translated));
    }
    std::optional<OpBox> input;
    if (plan) input = OpBox(std::move(*plan));
    plan = CreateNodeOp{var, node.labels, std::move(properties), std::move(input)};
    items.push_back(ReturnItem{variable(var), std::nullopt});
  }
  return LogicalOperator(ReturnOp{std::move(items), false, OpBox(std::move(*plan))});
}

Result<LogicalOperator> Translation::query(const gql::QueryStatement& query) {
  Part part;
  for (const gql::QueryClause& clause : query.clauses) {
    if (auto* match = std::get_if<gql::MatchClause>(&clause)) {
      TESSARN_TRY(match_clause(*match, part));
      continue;
    }
    // A WITH or UNWIND before any MATCH reads the one empty row, as RETURN alone does.
    if (!part.plan) part.plan = EmptyOp{};
    if (auto* with = std::get_if<gql::WithClause>(&clause)) {
      TESSARN_TRY(with_clause(*with, part));
    } else {
      TESSARN_TRY(unwind_clause(std::get<gql::UnwindClause>(clause), part));
    }
  }
  if (!part.plan) part.plan = EmptyOp{};
  return return_clause(query.return_clause, std::move(part));
}

// A MATCH extends the rows so far; an OPTIONAL MATCH (after the first clause) is a left join with
// its own patterns, its WHERE restricting the optional side only, so a row whose matches all fail
// it comes out once with NULLs.
Status Translation::match_clause(const gql::MatchClause& clause, Part& part) {
  if (clause.patterns.empty()) return internal("Empty MATCH clause");
  // With two edges or more, the clause's edges must differ: each is named for the check.
  size_t edge_count = 0;
  for (const gql::Pattern& p : clause.patterns) {
    if (auto* path = std::get_if<gql::PathPattern>(&p)) edge_count += path->edges.size();
  }
  std::vector<ClauseEdge> edges;
  std::vector<ClauseEdge>* clause_edges = edge_count >= 2 ? &edges : nullptr;
  if (!clause.optional || !part.plan) {
    for (const gql::Pattern& p : clause.patterns) TESSARN_TRY(pattern(p, part, clause_edges));
    if (clause.where_clause) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate, scalar(clause.where_clause->expression, part.scope, "WHERE"));
      part.plan = FilterOp{std::move(predicate), OpBox(std::move(*part.plan))};
    }
    // Above the WHERE, which stays next to the patterns where push-down finds it (a filter stops
    // the push-down of the filters above it; the placement afterwards sinks this one again).
    distinct_edges(edges, part);
    return {};
  }
  for (const gql::Pattern& p : clause.patterns) {
    auto* path = std::get_if<gql::PathPattern>(&p);
    if (path && path->search != gql::PathSearch::All) return optional_search(clause, part);
  }
  Part optional;
  for (const gql::Pattern& p : clause.patterns) TESSARN_TRY(pattern(p, optional, clause_edges));
  if (clause.where_clause) {
    Scope visible = part.scope;
    for (const auto& [name, kind] : optional.scope) visible.insert_or_assign(name, kind);
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate, scalar(clause.where_clause->expression, visible, "WHERE"));
    absl::flat_hash_set<std::string> names;
    collect_names(predicate, names);
    for (const std::string& name : names) {
      if (part.scope.contains(name) && !optional.scope.contains(name)) {
        return semantic("A WHERE after OPTIONAL MATCH that uses '" + name +
                        "', which the optional pattern does not name, is not supported yet");
      }
    }
    optional.plan = FilterOp{std::move(predicate), OpBox(std::move(*optional.plan))};
  }
  distinct_edges(edges, optional);
  part.plan = LeftJoinOp{OpBox(std::move(*part.plan)), OpBox(std::move(*optional.plan)), std::nullopt};
  for (auto& [name, binding] : optional.scope) {
    if (!part.scope.contains(name)) part.scope.insert_or_assign(name, Binding{binding.kind, true});
  }
  return {};
}

// Misuse the plan could not express: a variable-length edge or path variable naming something
// bound already, one name for a node and an edge, a shortestPath that is not one edge between two
// bound nodes.
Status check_pattern(const gql::PathPattern* path, const std::vector<const gql::NodePattern*>& nodes,
                     const std::vector<const gql::EdgePattern*>& edges, const Scope& scope, bool has_rows) {
  auto quoted = [](const std::string& name) { return "'" + name + "'"; };
  const gql::PathSearch search = path ? path->search : gql::PathSearch::All;
  absl::flat_hash_set<std::string> node_names, edge_names;
  for (const gql::NodePattern* n : nodes) {
    if (!n->variable) continue;
    node_names.insert(*n->variable);
    auto it = scope.find(*n->variable);
    if (it != scope.end() && (it->second.kind == Kind::EdgeList || it->second.kind == Kind::Path)) {
      return semantic("Variable " + quoted(*n->variable) + " is not a node");
    }
  }
  for (const gql::EdgePattern* e : edges) {
    if (!e->variable) continue;
    const std::string& name = *e->variable;
    const bool list = e->hops || search != gql::PathSearch::All;
    if (node_names.contains(name)) return semantic("Variable " + quoted(name) + " is used both as a node and as an edge");
    if (!edge_names.insert(name).second && list) {
      return semantic("Variable " + quoted(name) + " names two edges of one pattern");
    }
    auto it = scope.find(name);
    if (list && it != scope.end()) {
      return semantic("Variable " + quoted(name) + " is already bound; a variable-length edge binds a new list of edges");
    }
    if (!list && it != scope.end() && it->second.kind == Kind::EdgeList) {
      return semantic("Variable " + quoted(name) + " is a list of edges (a variable-length edge), not a single edge");
    }
    if (!list && it != scope.end() && it->second.kind == Kind::Path) {
      return semantic("Variable " + quoted(name) + " is a path, not an edge");
    }
  }
  if (path && path->variable) {
    const std::string& name = *path->variable;
    if (scope.contains(name)) return semantic("Variable " + quoted(name) + " is already bound; a path variable names a new path");
    if (node_names.contains(name) || edge_names.contains(name)) {
      return semantic("Variable " + quoted(name) + " names both a path and an element of it");
    }
  }
  if (search == gql::PathSearch::All) return {};
  const char* function = search == gql::PathSearch::Shortest ? "shortestPath" : "allShortestPaths";
  if (edges.size() != 1) {
    return semantic(std::string(function) + " expects a pattern of exactly one edge, as in " + function +
                    "((a)-[*]->(b))");
  }
  if (edges[0]->hops && edges[0]->hops->min.value_or(1) > 1) {
    return semantic(std::string(function) + " takes a lower bound of 0 or 1");
  }
  for (const gql::NodePattern* n : nodes) {
    auto it = n->variable ? scope.find(*n->variable) : scope.end();
    if (!has_rows || it == scope.end() || it->second.kind != Kind::Node) {
      return semantic(std::string(function) +
                      " needs both end nodes bound by an earlier pattern, as in MATCH (a {..}), (b {..}), p = " +
                      function + "((a)-[*]-(b))");
    }
  }
  return {};
}


// The condition that the clause's edges are pairwise distinct, above the clause's patterns: single
// edges differ, a single edge is not in a list, two lists share no edge.
void Translation::distinct_edges(const std::vector<ClauseEdge>& written, Part& part) {
  std::vector<ClauseEdge> edges;
  absl::flat_hash_set<std::string> seen;
  for (const ClauseEdge& e : written) {
    if (seen.insert(e.name).second) edges.push_back(e);
  }
  std::optional<LogicalExpression> predicate;
  for (size_t i = 0; i < edges.size(); ++i) {
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const ClauseEdge* a = &edges[i];
      const ClauseEdge* b = &edges[j];
      if (a->list && !b->list) std::swap(a, b);
      LogicalExpression condition = binary(variable(a->name), BinaryOp::Ne, variable(b->name));
      if (!a->list && b->list) {
        condition = LogicalExpression(
            expr::Unary{UnaryOp::Not, ExprBox(binary(variable(a->name), BinaryOp::In, variable(b->name)))});
      } else if (a->list) {
        std::vector<LogicalExpression> args;
        args.push_back(variable(a->name));
        args.push_back(variable(b->name));
        condition = LogicalExpression(expr::FunctionCall{"#disjoint", std::move(args)});
      }
      predicate = predicate ? binary(std::move(*predicate), BinaryOp::And, std::move(condition)) : std::move(condition);
    }
  }
  if (predicate) part.plan = FilterOp{std::move(*predicate), OpBox(std::move(*part.plan))};
}

// A pattern that names a node the rows already bind starts there: it is restricted by the
// pattern's labels and properties and expanded from, forwards to the pattern's end and backwards
// to its start. Otherwise the pattern is matched on its own from a scan of its first node and
// joined with the rows so far on the variables both bind. A path variable is computed from the
// pattern's elements once they are all bound.
Status Translation::pattern(const gql::Pattern& written, Part& part, std::vector<ClauseEdge>* clause_edges) {
  std::vector<const gql::NodePattern*> nodes;
  std::vector<const gql::EdgePattern*> edges;
  const gql::PathPattern* path = std::get_if<gql::PathPattern>(&written);
  if (auto* node = std::get_if<gql::NodePattern>(&written)) {
    nodes.push_back(node);
  } else {
    nodes.push_back(&path->start);
    for (const gql::EdgePattern& e : path->edges) {
      edges.push_back(&e);
      nodes.push_back(&e.target);
    }
  }
  TESSARN_TRY(check_pattern(path, nodes, edges, part.scope, part.plan.has_value()));
  const gql::PathSearch search = path ? path->search : gql::PathSearch::All;
  const bool named_path = path && path->variable;
  std::vector<std::string> names;
  for (const gql::NodePattern* n : nodes) names.push_back(n->variable ? *n->variable : anonymous_variable());
  // Edges are named where something reads them: the path, the distinctness check, a property map
  // or a type test.
  std::vector<Step> steps(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const gql::EdgePattern& e = *edges[i];
    const bool list = e.hops || search != gql::PathSearch::All;
    const bool needed = named_path || clause_edges || (!list && (!e.properties.empty() || e.types.size() > 1));
    steps[i].list = list;
    if (e.variable || needed) steps[i].edges = e.variable ? *e.variable : anonymous_variable();
    if (list && named_path) steps[i].inner = anonymous_variable();
    if (clause_edges && !steps[i].edges.empty()) clause_edges->push_back(ClauseEdge{steps[i].edges, list});
  }
  // A lone node naming a value (a WITH or UNWIND variable) would match nothing to test it against;
  // with edges, the check that refuses expanding from a value reports it.
  if (edges.empty()) {
    auto it = part.scope.find(names[0]);
    if (it != part.scope.end() && it->second.kind == Kind::Value) return semantic("Variable '" + names[0] + "' is not a node");
  }
  auto direction = [&edges](size_t i) { return static_cast<ExpandDirection>(edges[i]->direction); };

  std::optional<size_t> start;
  if (part.plan) {
    for (size_t i = 0; i < names.size() && !start; ++i) {
      if (part.scope.contains(names[i])) start = i;
    }
  }
  if (!start) {
    Part own;
    std::optional<std::string> label;
    if (!nodes[0]->labels.empty()) label = nodes[0]->labels[0];
    own.plan = NodeScanOp{names[0], std::move(label), std::nullopt};
    own.scope.insert_or_assign(names[0], Binding{Kind::Node});
    TESSARN_TRY(restrict_node(*nodes[0], names[0], true, own));
    for (size_t i = 0; i < edges.size(); ++i) {
      TESSARN_TRY(expand(names[i], *edges[i], direction(i), *nodes[i + 1], names[i + 1], steps[i], search, own));
    }
    if (part.plan) {
      combine(part, std::move(own));
    } else {
      part = std::move(own);
    }
  } else {
    const size_t k = *start;
    if (part.scope.at(names[k]).nullable) {
      part.plan = FilterOp{LogicalExpression(expr::Unary{UnaryOp::IsNotNull, ExprBox(variable(names[k]))}),
                           OpBox(std::move(*part.plan))};
    }
    TESSARN_TRY(restrict_node(*nodes[k], names[k], false, part));
    for (size_t i = k; i < edges.size(); ++i) {
      TESSARN_TRY(expand(names[i], *edges[i], direction(i), *nodes[i + 1], names[i + 1], steps[i], search, part));
    }
    for (size_t i = k; i-- > 0;) {
      steps[i].reversed = true;
      TESSARN_TRY(expand(names[i + 1], *edges[i], reversed(direction(i)), *nodes[i], names[i], steps[i], search, part));
    }
    // Every element of a matched pattern is present.
    for (const std::string& name : names) part.scope.at(name).nullable = false;
  }
  for (const Step& step : steps) {
    if (!step.edges.empty()) part.scope.at(step.edges).nullable = false;
  }
  if (!named_path) return {};

  // The path: every variable bound so far passes on, and the path joins them.
  std::vector<LogicalExpression> args;
  args.push_back(variable(names[0]));
  auto in_order = [](const std::string& name, bool reverse) {
    if (!reverse) return variable(name);
    std::vector<LogicalExpression> list;
    list.push_back(variable(name));
    return LogicalExpression(expr::FunctionCall{"reverse", std::move(list)});
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    args.push_back(in_order(steps[i].edges, steps[i].list && steps[i].reversed));
    args.push_back(steps[i].inner ? in_order(*steps[i].inner, steps[i].reversed) : literal(Value::null()));
    args.push_back(variable(names[i + 1]));
  }
  std::vector<std::string> visible;
  for (const auto& [name, binding] : part.scope) visible.push_back(name);
  std::sort(visible.begin(), visible.end());  // a stable plan for a stable query
  std::vector<Projection> projections;
  for (const std::string& name : visible) projections.push_back(Projection{variable(name), std::nullopt, name});
  projections.push_back(Projection{LogicalExpression(expr::FunctionCall{"#path", std::move(args)}), *path->variable,
                                   *path->variable});
  part.plan = ProjectOp{std::move(projections), OpBox(std::move(*part.plan))};
  part.scope.insert_or_assign(*path->variable, Binding{Kind::Path});
  return {};
}

// The labels and property map of a node pattern restrict the match: a filter directly above the
// scan or expansion that binds the node checks every label (but the one the scan already uses) with
// hasLabel and every property by equality, in written order.
Status Translation::restrict_node(const gql::NodePattern& node, const std::string& var, bool label_in_scan, Part& part) {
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
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, scalar(value, part.scope, "a pattern"));
    add(binary(property(var, key), BinaryOp::Eq, std::move(translated)));
  }
  if (predicate) part.plan = FilterOp{std::move(*predicate), OpBox(std::move(*part.plan))};
  return {};
}

// One edge of a pattern. A far node or an edge the rows already bind is tested by the expansion
// (the planner sees its column), not bound a second time. A variable-length edge (or the edge of a
// shortest-path search) is one expansion that tests its types and properties on every edge; a
// single edge of several types or with properties is tested by a filter above it.
Status Translation::expand(const std::string& from, const gql::EdgePattern& edge, ExpandDirection direction,
                           const gql::NodePattern& target, const std::string& to, Step& step, gql::PathSearch search,
                           Part& part) {
  std::optional<std::string> edge_variable;
  if (!step.edges.empty()) edge_variable = step.edges;
  if (edge.hops || search != gql::PathSearch::All) {
    ExpandOp op{from, to, edge_variable, direction, std::nullopt, 1, 1, OpBox(std::move(*part.plan))};
    op.variable_length = true;
    op.search = search;
    if (edge.hops) {
      op.min_hops = edge.hops->min.value_or(1);
      op.max_hops = edge.hops->max;
    }
    op.edge_types = edge.types;
    op.nodes_variable = step.inner;
    op.optional = optional_search_ && search != gql::PathSearch::All;
    for (const auto& [key, value] : edge.properties) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, scalar(value, part.scope, "a pattern"));
      if (!translated.as<expr::Literal>() && !translated.as<expr::Parameter>()) {
        return semantic("A variable-length edge's property map takes constants or parameters only (property '" + key +
                        "')");
      }
      op.edge_properties.emplace_back(key, std::move(translated));
    }
    part.plan = std::move(op);
    if (edge_variable) part.scope.try_emplace(*edge_variable, Binding{Kind::EdgeList});
    part.scope.try_emplace(to, Binding{Kind::Node});
    return restrict_node(target, to, false, part);
  }
  std::optional<std::string> edge_type;
  if (edge.types.size() == 1) edge_type = edge.types[0];
  part.plan = ExpandOp{from,
                       to,
                       edge_variable,
                       direction,
                       std::move(edge_type),
                       1,
                       1,
                       OpBox(std::move(*part.plan))};
  if (edge_variable) part.scope.try_emplace(*edge_variable, Binding{Kind::Edge});
  std::optional<LogicalExpression> test;
  auto add = [&test](LogicalExpression condition) {
    test = test ? binary(std::move(*test), BinaryOp::And, std::move(condition)) : std::move(condition);
  };
  if (edge.types.size() > 1) {
    std::vector<LogicalExpression> names;
    for (const std::string& type : edge.types) names.push_back(literal(Value::string(type)));
    std::vector<LogicalExpression> args;
    args.push_back(variable(*edge_variable));
    add(binary(LogicalExpression(expr::FunctionCall{"type", std::move(args)}), BinaryOp::In,
               LogicalExpression(expr::List{std::move(names)})));
  }
  for (const auto& [key, value] : edge.properties) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, scalar(value, part.scope, "a pattern"));
    add(binary(property(*edge_variable, key), BinaryOp::Eq, std::move(translated)));
  }
  if (test) part.plan = FilterOp{std::move(*test), OpBox(std::move(*part.plan))};
  part.scope.try_emplace(to, Binding{Kind::Node});
  return restrict_node(target, to, false, part);
}

// OPTIONAL MATCH p = shortestPath((a)-[...]-(b)) between nodes the rows bind: the search runs on
// the rows themselves, and a row without a path keeps NULL for the path and its edges. The ends
// must be plain (a label or property there would drop rows, which an optional match must not).
Status Translation::optional_search(const gql::MatchClause& clause, Part& part) {
  const auto* path = std::get_if<gql::PathPattern>(&clause.patterns[0]);
  bool plain = clause.patterns.size() == 1 && !clause.where_clause && path && path->edges.size() == 1;
  if (plain) {
    for (const gql::NodePattern* n : {&path->start, &path->edges[0].target}) {
      plain = plain && n->labels.empty() && n->properties.empty();
    }
  }
  if (!plain) {
    return semantic("shortestPath in OPTIONAL MATCH is supported alone, without WHERE, between plain bound nodes, "
                    "as in OPTIONAL MATCH p = shortestPath((a)-[*]-(b))");
  }
  optional_search_ = true;
  Status status = pattern(clause.patterns[0], part, nullptr);
  optional_search_ = false;
  TESSARN_TRY(status);
  if (path->variable) part.scope.at(*path->variable).nullable = true;
  if (path->edges[0].variable) part.scope.at(*path->edges[0].variable).nullable = true;
  return {};
}

// Joined on every node or edge variable both bind; crossed when they share none.
void Translation::combine(Part& part, Part own) {
  std::vector<JoinCondition> conditions;
  std::vector<std::string> shared;
  for (const auto& [name, kind] : own.scope) {
    auto it = part.scope.find(name);
    if (it != part.scope.end() && (it->second.kind == Kind::Node || it->second.kind == Kind::Edge)) shared.push_back(name);
  }
  std::sort(shared.begin(), shared.end());  // a stable plan for a stable query
  for (const std::string& v : shared) conditions.push_back(JoinCondition{variable(v), variable(v)});
  JoinType type = conditions.empty() ? JoinType::Cross : JoinType::Inner;
  part.plan = JoinOp{OpBox(std::move(*part.plan)), OpBox(std::move(*own.plan)), type, std::move(conditions)};
  for (auto& [name, kind] : own.scope) part.scope.try_emplace(name, kind);
}

Result<std::vector<Translation::Item>> Translation::items(const std::vector<gql::ReturnItem>& written,
                                                          const Scope& scope) {
  std::vector<Item> out;
  absl::flat_hash_set<std::string> names;
  for (const gql::ReturnItem& item : written) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, expression(item.expression, scope));
    std::string name = item.alias ? *item.alias : item.text;
    if (name.empty()) name = output_column_name(e);
    if (!names.insert(name).second) return semantic("Multiple result columns with the same name: " + name);
    out.push_back(Item{std::move(e), item.alias, std::move(name)});
  }
  return out;
}

// WITH: its items become the only variables afterwards, under their aliases (a variable passed on
// without one keeps its name and kind).
Status Translation::with_clause(const gql::WithClause& with, Part& part) {
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> list, items(with.items, part.scope));
  Scope scope;
  for (const Item& item : list) {
    Binding binding{Kind::Value};
    if (auto* v = item.expression.as<expr::Variable>()) {
      auto it = part.scope.find(v->name);
      if (it != part.scope.end()) binding = it->second;
    }
    if (item.alias) scope.insert_or_assign(*item.alias, binding);
    else if (item.expression.as<expr::Variable>()) scope.insert_or_assign(item.name, binding);
  }
  bool aggregating = false;
  for (const Item& item : list) aggregating = aggregating || contains_aggregate(item.expression);
  if (aggregating) {
    TESSARN_ASSIGN_OR_RETURN(Aggregation a, aggregation(std::move(list), std::move(*part.plan), part.scope, false, false));
    part.plan = std::move(a.plan);
  } else {
    std::vector<Projection> projections;
    for (Item& item : list) projections.push_back(Projection{std::move(item.expression), item.alias, item.name});
    part.plan = ProjectOp{std::move(projections), OpBox(std::move(*part.plan))};
  }
  part.scope = std::move(scope);
  if (with.where_clause) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate, scalar(with.where_clause->expression, part.scope, "WHERE"));
    part.plan = FilterOp{std::move(predicate), OpBox(std::move(*part.plan))};
  }
  if (with.distinct) part.plan = DistinctOp{OpBox(std::move(*part.plan))};
  return {};
}

// UNWIND adds one variable, bound to each element of the list in turn.
Status Translation::unwind_clause(const gql::UnwindClause& unwind, Part& part) {
  if (part.scope.contains(unwind.variable)) return semantic("Variable '" + unwind.variable + "' already defined");
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression list, scalar(unwind.expression, part.scope, "UNWIND"));
  part.plan = UnwindOp{std::move(list), unwind.variable, OpBox(std::move(*part.plan))};
  part.scope.insert_or_assign(unwind.variable, Binding{Kind::Value});
  return {};
}

Result<LogicalOperator> Translation::return_clause(const gql::ReturnClause& clause, Part part) {
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> list, items(clause.items, part.scope));
  bool aggregating = false;
  for (const Item& item : list) aggregating = aggregating || contains_aggregate(item.expression);
  LogicalOperator plan = std::move(*part.plan);
  if (!aggregating) {
    // The sort lies below the return, so its keys may name any variable of the match.
    if (clause.order_by) {
      std::vector<SortKey> keys;
      for (const gql::OrderByItem& item : clause.order_by->items) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, scalar(item.expression, part.scope, "ORDER BY"));
        keys.push_back(SortKey{std::move(e), item.order});
      }
      plan = SortOp{std::move(keys), OpBox(std::move(plan))};
    }
    std::vector<ReturnItem> returned;
    for (Item& item : list) returned.push_back(ReturnItem{std::move(item.expression), item.alias, item.name});
    plan = ReturnOp{std::move(returned), clause.distinct, OpBox(std::move(plan))};
    return skip_limit(clause, std::move(plan));
  }

  // ORDER BY after aggregation names a returned item by its name or repeats its expression.
  std::vector<SortKey> keys;
  if (clause.order_by) {
    for (const gql::OrderByItem& order : clause.order_by->items) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, expression(order.expression, part.scope));
      const Item* found = nullptr;
      if (auto* v = e.as<expr::Variable>()) {
        for (const Item& item : list) {
          if (item.name == v->name) found = &item;
        }
      }
      for (size_t i = 0; !found && i < list.size(); ++i) {
        if (same_expression(list[i].expression, e)) found = &list[i];
      }
      if (!found) {
        const std::string& text = order.text.empty() ? e.debug() : order.text;
        return semantic("ORDER BY after aggregation must name a returned item or its alias: " + text);
      }
      keys.push_back(SortKey{variable(found->name), order.order});
    }
  }
  TESSARN_ASSIGN_OR_RETURN(Aggregation a, aggregation(std::move(list), std::move(plan), part.scope, true, clause.distinct));
  plan = std::move(a.plan);
  if (!a.projected && clause.distinct) plan = DistinctOp{OpBox(std::move(plan))};
  if (!keys.empty()) plan = SortOp{std::move(keys), OpBox(std::move(plan))};
  return skip_limit(clause, std::move(plan));
}

// The items that hold no aggregate are the grouping keys. Each aggregate call is computed once per
// group (repeated calls share one column); an item that holds one is then computed from the
// aggregation's columns, where a part equal to a grouping key, or a grouped variable, reads that
// key's column.
Result<Translation::Aggregation> Translation::aggregation(std::vector<Item> list, LogicalOperator input,
                                                          const Scope& scope, bool is_return, bool distinct) {
  (void)scope;
  AggregateOp aggregate{{}, {}, OpBox(std::move(input)), {}};
  struct Key {
    const LogicalExpression* expression;  // the grouped expression (in `list`, which outlives the keys)
    std::string name;                     // its column
    std::optional<std::string> variable;  // the variable it is, when it is one
  };
  std::vector<Key> keys;
  for (const Item& item : list) {
    if (contains_aggregate(item.expression)) continue;
    std::optional<std::string> var;
    if (auto* v = item.expression.as<expr::Variable>()) var = v->name;
    keys.push_back(Key{&item.expression, item.name, var});
    aggregate.group_by.push_back(item.expression);
    aggregate.group_names.push_back(item.name);
  }
  absl::flat_hash_map<std::string, std::string> aggregate_columns;  // call text -> column
  std::vector<LogicalExpression> outputs;
  bool plain = true;  // every aggregating item is one call: the aggregation's columns are the items
  for (Item& item : list) {
    if (!contains_aggregate(item.expression)) {
      outputs.push_back(variable(item.name));
      continue;
    }
    const bool whole_call = as_aggregate_call(item.expression) != nullptr;
    plain = plain && whole_call;
    Status failed;
    LogicalExpression rewritten = item.expression;
    (void)visit_expression(rewritten, [&](LogicalExpression& e) {
      if (!failed.ok()) return;
      if (const expr::FunctionCall* call = as_aggregate_call(e)) {
        for (const LogicalExpression& a : call->args) {
          if (contains_aggregate(a)) {
            failed = semantic("Aggregate functions cannot be nested: " + item.name);
            return;
          }
        }
        std::string text = e.debug();
        auto [it, fresh] = aggregate_columns.try_emplace(text, whole_call ? item.name : "#agg" + std::to_string(aggregate_columns.size()));
        if (fresh) {
          std::optional<LogicalExpression> argument;
          if (!call->args.empty()) argument = call->args[0];
          AggregateFunction function = *aggregate_function(find_function(call->name)->id);
          aggregate.aggregates.push_back(AggregateExpr{function, std::move(argument), false, it->second});
        } else if (whole_call) {
          plain = false;  // the same call returned twice: the second reads the first's column
        }
        e = variable(it->second);
        return;
      }
      if (!e.as<expr::Literal>()) {
        for (const Key& key : keys) {
          if (same_expression(*key.expression, e)) {
            e = variable(key.name);
            return;
          }
        }
      }
      if (std::string* name = named_variable(e)) {
        for (const Key& key : keys) {
          if (key.variable == *name) {
            *name = key.name;
            return;
          }
        }
      }
    });
    TESSARN_TRY(failed);
    // What is left must come from the aggregation's columns.
    absl::flat_hash_set<std::string> used;
    collect_names(rewritten, used);
    for (const std::string& name : used) {
      bool grouped = aggregate_columns.contains(name);
      for (const auto& [text, column] : aggregate_columns) grouped = grouped || column == name;
      for (const Key& key : keys) grouped = grouped || key.name == name;
      if (!grouped) {
        return semantic("Ambiguous aggregation expression: " + item.name +
                        " uses a value that is neither aggregated nor a grouping key");
      }
    }
    outputs.push_back(std::move(rewritten));
  }
  // Group columns keep their default names where those are the items' names.
  bool default_names = true;
  for (size_t i = 0; i < aggregate.group_by.size(); ++i)
    default_names = default_names && aggregate.group_names[i] == output_column_name(aggregate.group_by[i]);
  if (default_names) aggregate.group_names.clear();
  std::vector<std::string> columns = aggregate_output_columns(aggregate);
  std::vector<std::string> names;
  for (const Item& item : list) names.push_back(item.name);
  Aggregation out{LogicalOperator(std::move(aggregate)), false, columns};
  // A WITH always ends in its projection: that is where the variables before it go out of scope
  // (the planner elides it when it only passes the columns on).
  if (is_return && plain && columns == names) return out;
  out.projected = true;
  if (is_return) {
    std::vector<ReturnItem> returned;
    for (size_t i = 0; i < list.size(); ++i) returned.push_back(ReturnItem{std::move(outputs[i]), list[i].name, list[i].name});
    out.plan = ReturnOp{std::move(returned), distinct, OpBox(std::move(out.plan))};
  } else {
    std::vector<Projection> projections;
    for (size_t i = 0; i < list.size(); ++i) {
      projections.push_back(Projection{std::move(outputs[i]), list[i].name, list[i].name});
    }
    out.plan = ProjectOp{std::move(projections), OpBox(std::move(out.plan))};
  }
  return out;
}

// SKIP and LIMIT take a non-negative integer literal or a parameter (resolved when parameters are
// substituted); anything else is refused rather than ignored.
Result<LogicalOperator> Translation::skip_limit(const gql::ReturnClause& clause, LogicalOperator plan) {
  struct Count {
    uint64_t value = 0;
    std::optional<std::string> parameter;
  };
  auto count_of = [](const gql::Expression& e, std::string_view clause_name) -> Result<Count> {
    if (auto* literal = std::get_if<gql::Literal>(&e.node)) {
      if (auto* i = std::get_if<int64_t>(&literal->value); i && *i >= 0) return Count{static_cast<uint64_t>(*i), {}};
    }
    if (auto* p = std::get_if<gql::ParameterRef>(&e.node)) return Count{0, p->name};
    return semantic(std::string(clause_name) + " requires a non-negative integer literal or a parameter");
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

Result<LogicalExpression> Translation::scalar(const gql::Expression& e, const Scope& scope, std::string_view where) {
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, expression(e, scope));
  if (contains_aggregate(translated)) {
    std::string name;
    (void)visit_expression(translated, [&name](const LogicalExpression& x) {
      if (auto* call = as_aggregate_call(x); call && name.empty()) name = call->name;
    });
    return semantic("Aggregate function " + name + " is not allowed in " + std::string(where));
  }
  return translated;
}

// The block's patterns start from the outer row (the Empty leaf stands for it), so a variable the
// outer query binds is the same node inside the block.
Result<LogicalOperator> Translation::exists_block(const gql::QueryStatement& block, const Scope& scope) {
  Part part{LogicalOperator(EmptyOp{}), scope};
  for (const gql::QueryClause& clause : block.clauses) {
    auto* match = std::get_if<gql::MatchClause>(&clause);
    if (!match) return semantic("WITH inside EXISTS not supported yet");
    TESSARN_TRY(match_clause(*match, part));
  }
  return std::move(*part.plan);
}

// A chain of binary operators ("a OR b OR c ...") is a left-deep tree as deep as the chain is
// long: its left spine is walked in a loop, so only right operands recurse.
Result<LogicalExpression> Translation::chain(const gql::BinaryExpr& top, const Scope& scope) {
  std::vector<const gql::BinaryExpr*> spine{&top};
  while (auto* b = std::get_if<gql::BinaryExpr>(&spine.back()->left->node)) spine.push_back(b);
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression acc, expression(*spine.back()->left, scope));
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression right, expression(*(*it)->right, scope));
    acc = binary(std::move(acc), (*it)->op, std::move(right));
  }
  return acc;
}

Result<LogicalExpression> Translation::expression(const gql::Expression& e, const Scope& scope) {
  struct Visitor {
    Translation& t;
    const Scope& scope;
    Result<LogicalExpression> operator()(const gql::Literal& l) { return literal(literal_value(l)); }
    Result<LogicalExpression> operator()(const gql::VariableRef& v) { return variable(v.name); }
    Result<LogicalExpression> operator()(const gql::ParameterRef& p) { return LogicalExpression(expr::Parameter{p.name}); }
    Result<LogicalExpression> operator()(const gql::PropertyAccess& p) { return property(p.variable, p.property); }
    Result<LogicalExpression> operator()(const gql::BinaryExpr& b) { return t.chain(b, scope); }
    Result<LogicalExpression> operator()(const gql::UnaryExpr& u) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression operand, t.expression(*u.operand, scope));
      return LogicalExpression(expr::Unary{u.op, ExprBox(std::move(operand))});
    }
    Result<LogicalExpression> operator()(const gql::FunctionCall& f) {
      const FunctionInfo* info = find_function(f.name);
      if (!info) return semantic("Unknown function: " + f.name);
      if (!accepts_argument_count(*info, f.args.size()))
        return semantic(argument_count_message(*info, f.name, f.args.size()));
      for (size_t i = 0; i < f.args.size(); ++i) {
        std::string wanted = argument_mismatch(argument_kind(info->id, i), f.args[i]);
        if (!wanted.empty()) {
          return semantic(f.name + " expects " + wanted + " as argument " + std::to_string(i + 1));
        }
      }
      if (info->kind == FunctionKind::Entity && !f.args.empty()) {
        auto* v = std::get_if<gql::VariableRef>(&f.args[0].node);
        auto it = v ? scope.find(v->name) : scope.end();
        if (it != scope.end() && (it->second.kind == Kind::EdgeList || it->second.kind == Kind::Path)) {
          return semantic(f.name + " expects a node or an edge, but '" + v->name + "' is " +
                          (it->second.kind == Kind::Path ? "a path" : "a list of edges"));
        }
      }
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
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression operand, t.expression(*c.operand, scope));
        out.operand = ExprBox(std::move(operand));
      }
      for (const gql::CaseWhen& w : c.when_clauses) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression condition, t.expression(*w.condition, scope));
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression result, t.expression(*w.result, scope));
        out.when_clauses.push_back(expr::WhenClause{ExprBox(std::move(condition)), ExprBox(std::move(result))});
      }
      if (c.else_clause) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression else_clause, t.expression(*c.else_clause, scope));
        out.else_clause = ExprBox(std::move(else_clause));
      }
      return LogicalExpression(std::move(out));
    }
    Result<LogicalExpression> operator()(const gql::MapExpr& m) {
      expr::Map out;
      for (const auto& [key, value] : m.entries) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, t.expression(value, scope));
        out.entries.push_back(expr::MapEntry{key, ExprBox(std::move(translated))});
      }
      return LogicalExpression(std::move(out));
    }
    Result<LogicalExpression> operator()(const gql::ExistsSubquery& e) {
      TESSARN_ASSIGN_OR_RETURN(LogicalOperator plan, t.exists_block(*e.query, scope));
      return LogicalExpression(expr::ExistsSubquery{OpBox(std::move(plan))});
    }
    Result<std::vector<LogicalExpression>> list(const std::vector<gql::Expression>& in) {
      std::vector<LogicalExpression> out;
      out.reserve(in.size());
      for (const gql::Expression& x : in) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, t.expression(x, scope));
        out.push_back(std::move(translated));
      }
      return out;
    }
  };
  return std::visit(Visitor{*this, scope}, e.node);
}

}  // namespace

Result<LogicalOperator> translate(std::string_view query) {
  gql::Parser parser(query);
  TESSARN_ASSIGN_OR_RETURN(gql::Statement statement, parser.parse());
  return GqlTranslator().translate_statement(statement);
}

Result<LogicalOperator> GqlTranslator::translate_statement(const gql::Statement& statement) {
  return Translation().statement(statement);
}

}  // namespace tessarn
