#include "engine/query/translator.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/exec/expression/functions.h"
#include "engine/query/plan_visit.h"
#include "engine/query/seekable.h"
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
    case FunctionId::PercentileCont: return AggregateFunction::PercentileCont;
    case FunctionId::PercentileDisc: return AggregateFunction::PercentileDisc;
    case FunctionId::StDev: return AggregateFunction::StDev;
    case FunctionId::StDevP: return AggregateFunction::StDevP;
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
  absl::flat_hash_set<std::string> locals;  // comprehension and reduce variables (names of their own)
  auto expression = [&](const LogicalExpression& e) {
    (void)visit_expression(e, [&](const LogicalExpression& x) {
      if (auto* c = x.as<expr::ListComprehension>()) locals.insert(c->variable);
      if (auto* r = x.as<expr::Reduce>()) {
        locals.insert(r->accumulator);
        locals.insert(r->variable);
      }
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
  for (const std::string& name : locals) out.erase(name);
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
  explicit Translation(const PlanStatistics* statistics = nullptr) : statistics_(statistics) {}
  Result<LogicalOperator> statement(const gql::Statement& statement);
  // Whether a choice read the statistics (the plan then depends on the store, not on the text alone).
  bool used_statistics() const { return used_statistics_; }

 private:
  Result<LogicalOperator> query(const gql::QueryStatement& query);
  Result<LogicalOperator> insert(const gql::InsertStatement& insert);

  Status match_clause(const gql::MatchClause& clause, Part& part);
  Status match_patterns(const gql::MatchClause& clause, Part& part);
  std::vector<LogicalExpression> start_hints(const gql::MatchClause& clause, const Scope& scope);
  std::vector<const gql::Pattern*> pattern_order(const gql::MatchClause& clause, const Part& part) const;
  bool sought(const std::string& variable) const;
  size_t unbound_start(const std::vector<const gql::NodePattern*>& nodes, const std::vector<std::string>& names);
  // Statistics for choosing where a pattern without a bound node starts (null: by the plan alone).
  const PlanStatistics* statistics_;
  mutable bool used_statistics_ = false;
  // What the MATCH being translated says about its nodes (its WHERE's conjuncts, its node
  // patterns' labels and property maps), for choosing where its patterns start.
  std::vector<LogicalExpression> hints_;
  bool probing_ = false;  // translating a MATCH's conditions ahead of its patterns, for hints only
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
  Result<LogicalOperator> single_query(const gql::QueryStatement& query);

  // Writing clauses: each becomes one UpdateOp (an action that reads a variable the same clause
  // creates starts a new one, so that the variable has a column by then).
  struct Writes {
    std::vector<WriteAction> actions;
    absl::flat_hash_set<std::string> created;  // variables the pending actions create
  };
  static void flush(Writes& writes, Part& part);
  Result<LogicalExpression> write_value(const gql::Expression& e, Writes& writes, Part& part, std::string_view where);
  Status create_clause(const std::vector<gql::Pattern>& patterns, Part& part, std::string_view where);
  Status create_pattern(const gql::Pattern& pattern, Writes& writes, Part& part, std::string_view where);
  Status merge_path(const gql::MergeClause& merge, Part& part);
  bool merging_ = false;  // translating what a MERGE creates: it cannot read its own creations
  Status create_node(const gql::NodePattern& node, const std::string& name, Writes& writes, Part& part,
                     std::string_view where);
  Status set_items(const std::vector<gql::SetItem>& items, Writes& writes, Part& part);
  Status set_clause(const gql::SetClause& set, Part& part);
  Status remove_clause(const gql::RemoveClause& remove, Part& part);
  Status delete_clause(const gql::DeleteClause& del, Part& part);
  Status merge_clause(const gql::MergeClause& merge, Part& part);
  Status merge_sets(const gql::MergeClause& merge, const std::string& flag, Part& part);
  // The items of RETURN * / WITH *: every named variable in scope, by name.
  Result<std::vector<gql::ReturnItem>> star_items(const Scope& scope, std::string_view clause);

  struct Item {
    LogicalExpression expression;
    std::optional<std::string> alias;
    std::string name;  // the column name: the alias, else the text as written
  };
  Result<std::vector<Item>> items(const std::vector<gql::ReturnItem>& written, const Scope& scope);
  // The items of a RETURN or WITH, those of "*" first.
  Result<std::vector<Item>> items(bool star, const std::vector<gql::ReturnItem>& written, const Scope& scope,
                                  std::string_view clause);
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
  Result<LogicalOperator> skip_limit(const std::optional<gql::Expression>& skip,
                                     const std::optional<gql::Expression>& limit, LogicalOperator plan);
  Result<LogicalOperator> skip_limit(const gql::ReturnClause& clause, LogicalOperator plan) {
    return skip_limit(clause.skip, clause.limit, std::move(plan));
  }

  // A condition or value: `where` names the clause for the message when an aggregate occurs.
  Result<LogicalExpression> scalar(const gql::Expression& e, const Scope& scope, std::string_view where);
  Result<LogicalExpression> expression(const gql::Expression& e, const Scope& scope);
  Result<LogicalExpression> chain(const gql::BinaryExpr& top, const Scope& scope);
  Result<LogicalOperator> exists_block(const gql::QueryStatement& block, const Scope& scope);
  Result<LogicalExpression> comprehension(const gql::ComprehensionExpr& c, const Scope& scope);
  Result<LogicalExpression> reduce(const gql::ReduceExpr& r, const Scope& scope);
  Result<LogicalExpression> map_projection(const gql::MapProjection& m, const Scope& scope);
  Result<LogicalExpression> label_test(const gql::LabelTest& l, const Scope& scope);
  // The name a written variable has in the plan: a comprehension's or reduce's variable gets a
  // fresh one (so it never meets a row column of its name), any other keeps its own.
  std::string plan_name(const std::string& written) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
      if (it->first == written) return it->second;
    return written;
  }
  // v.key: a property of the node or edge v, or the entry of a value (a map from WITH, UNWIND or a
  // comprehension).
  LogicalExpression property_of(const std::string& written, const std::string& key, const Scope& scope) const {
    const std::string name = plan_name(written);
    auto it = scope.find(written);
    if (name != written || (it != scope.end() && it->second.kind == Kind::Value))
      return expr::IndexAccess{ExprBox(variable(name)), ExprBox(literal(Value::string(key)))};
    return property(name, key);
  }
  // A part of a comprehension or reduce: `name` bound to `internal` while it is translated.
  Result<LogicalExpression> local_part(const gql::Expression& e, const Scope& scope, std::string_view form,
                                       std::vector<std::pair<std::string, std::string>> names);

  std::vector<std::pair<std::string, std::string>> locals_;  // written name -> plan name, innermost last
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
  bool paths = false;
  for (const gql::Pattern& pattern : insert.patterns) paths = paths || std::holds_alternative<gql::PathPattern>(pattern);
  if (paths) {
    // Paths are created as CREATE creates them; the row holds the named nodes and edges.
    Part part{LogicalOperator(EmptyOp{}), {}};
    TESSARN_TRY(create_clause(insert.patterns, part, "INSERT"));
    std::vector<std::string> names;
    for (const auto& [name, binding] : part.scope) {
      if (!name.starts_with("_anon_")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<ReturnItem> items;
    for (const std::string& name : names) items.push_back(ReturnItem{variable(name), std::nullopt});
    if (items.empty()) part.plan->as<UpdateOp>()->pass_rows = false;
    return LogicalOperator(ReturnOp{std::move(items), false, OpBox(std::move(*part.plan))});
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

// UNION ALL keeps every row of its parts; UNION keeps distinct rows. Every part returns the same
// columns, in the same order.
Result<LogicalOperator> Translation::query(const gql::QueryStatement& query) {
  TESSARN_ASSIGN_OR_RETURN(LogicalOperator first, single_query(query));
  if (query.unions.empty()) return first;
  auto columns = [](const gql::QueryStatement& q) {
    std::vector<std::string> names;
    for (const gql::ReturnItem& item : q.return_clause.items) names.push_back(item.alias ? *item.alias : item.text);
    return names;
  };
  const std::vector<std::string> names = columns(query);
  const bool all = query.unions[0].all;
  std::vector<LogicalOperator> inputs;
  inputs.push_back(std::move(first));
  for (const gql::UnionPart& part : query.unions) {
    if (part.all != all) return semantic("UNION and UNION ALL cannot be mixed in one query");
    if (!part.query->returns || !query.returns) return semantic("Every part of a UNION must end with RETURN");
    if (part.query->return_clause.star || query.return_clause.star || columns(*part.query) != names) {
      return semantic("All parts of a UNION must return the same column names");
    }
    TESSARN_ASSIGN_OR_RETURN(LogicalOperator next, single_query(*part.query));
    inputs.push_back(std::move(next));
  }
  LogicalOperator plan = UnionOp{std::move(inputs)};
  if (!all) plan = DistinctOp{OpBox(std::move(plan))};
  return plan;
}

Result<LogicalOperator> Translation::single_query(const gql::QueryStatement& query) {
  Part part;
  for (const gql::QueryClause& clause : query.clauses) {
    if (auto* match = std::get_if<gql::MatchClause>(&clause)) {
      TESSARN_TRY(match_clause(*match, part));
      continue;
    }
    // Any other clause before a MATCH reads the one empty row, as RETURN alone does.
    if (!part.plan) part.plan = EmptyOp{};
    if (auto* with = std::get_if<gql::WithClause>(&clause)) {
      TESSARN_TRY(with_clause(*with, part));
    } else if (auto* unwind = std::get_if<gql::UnwindClause>(&clause)) {
      TESSARN_TRY(unwind_clause(*unwind, part));
    } else if (auto* create = std::get_if<gql::CreateClause>(&clause)) {
      TESSARN_TRY(create_clause(create->patterns, part, "CREATE"));
    } else if (auto* set = std::get_if<gql::SetClause>(&clause)) {
      TESSARN_TRY(set_clause(*set, part));
    } else if (auto* remove = std::get_if<gql::RemoveClause>(&clause)) {
      TESSARN_TRY(remove_clause(*remove, part));
    } else if (auto* del = std::get_if<gql::DeleteClause>(&clause)) {
      TESSARN_TRY(delete_clause(*del, part));
    } else {
      TESSARN_TRY(merge_clause(std::get<gql::MergeClause>(clause), part));
    }
  }
  if (!part.plan) part.plan = EmptyOp{};
  if (!query.returns) {
    // A query that ends in a write returns nothing: its last clause passes no row on.
    // (A CREATE of bound nodes only writes nothing: an empty write still ends the query.)
    if (!part.plan->as<UpdateOp>()) part.plan = UpdateOp{{}, OpBox(std::move(*part.plan))};
    part.plan->as<UpdateOp>()->pass_rows = false;
    return LogicalOperator(ReturnOp{{}, false, OpBox(std::move(*part.plan))});
  }
  return return_clause(query.return_clause, std::move(part));
}

void Translation::flush(Writes& writes, Part& part) {
  if (writes.actions.empty()) return;
  part.plan = UpdateOp{std::move(writes.actions), OpBox(std::move(*part.plan))};
  writes.actions.clear();
  writes.created.clear();
}

// A value a write stores, translated in the scope so far; when it reads a variable that a pending
// action of the clause creates, those actions are made first.
Result<LogicalExpression> Translation::write_value(const gql::Expression& e, Writes& writes, Part& part,
                                                   std::string_view where) {
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, scalar(e, part.scope, where));
  absl::flat_hash_set<std::string> names;
  collect_names(value, names);
  for (const std::string& name : names) {
    if (!writes.created.contains(name)) continue;
    if (merging_) return semantic("MERGE cannot use '" + name + "' in its own pattern's properties");
    flush(writes, part);
    break;
  }
  return value;
}

Status Translation::create_node(const gql::NodePattern& node, const std::string& name, Writes& writes, Part& part,
                                std::string_view where) {
  if (auto it = part.scope.find(name); it != part.scope.end()) {
    if (it->second.kind != Kind::Node) return semantic("Variable '" + name + "' is not a node");
    if (!node.labels.empty() || !node.properties.empty()) {
      return semantic("Variable '" + name + "' is already bound: " + std::string(where) +
                      " cannot add labels or properties to it");
    }
    return {};
  }
  WriteAction action;
  action.kind = WriteAction::Kind::CreateNode;
  action.variable = name;
  action.labels = node.labels;
  for (const auto& [key, value] : node.properties) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, write_value(value, writes, part, where));
    action.properties.emplace_back(key, std::move(translated));
  }
  writes.actions.push_back(std::move(action));
  writes.created.insert(name);
  part.scope.insert_or_assign(name, Binding{Kind::Node});
  return {};
}

// CREATE: every node of the patterns that is not bound yet is created, then every edge (one type,
// one direction) between its ends, in written order, once per input row.
Status Translation::create_clause(const std::vector<gql::Pattern>& patterns, Part& part, std::string_view where) {
  Writes writes;
  for (const gql::Pattern& pattern : patterns) TESSARN_TRY(create_pattern(pattern, writes, part, where));
  flush(writes, part);
  return {};
}

Status Translation::create_pattern(const gql::Pattern& pattern, Writes& writes, Part& part, std::string_view where) {
  const gql::NodePattern* start = std::get_if<gql::NodePattern>(&pattern);
  const gql::PathPattern* path = std::get_if<gql::PathPattern>(&pattern);
  if (path) start = &path->start;
  if (path && path->search != gql::PathSearch::All) return semantic(std::string(where) + " cannot take a shortest path");
  if (path && path->variable) return semantic(std::string(where) + " cannot name a path yet: name its nodes and edges");
  for (size_t i = 0; path && i < path->edges.size(); ++i) {
    if (path->edges[i].hops) return semantic(std::string(where) + " cannot make a variable-length edge");
  }
  std::string from = start->variable ? *start->variable : anonymous_variable();
  TESSARN_TRY(create_node(*start, from, writes, part, where));
  if (!path) return {};
  for (const gql::EdgePattern& edge : path->edges) {
    std::string to = edge.target.variable ? *edge.target.variable : anonymous_variable();
    TESSARN_TRY(create_node(edge.target, to, writes, part, where));
    if (edge.types.size() != 1) return semantic(std::string(where) + " needs exactly one type for each edge");
    // MERGE matches an undirected edge either way and creates it outgoing.
    if (edge.direction == gql::EdgeDirection::Both && !merging_) {
      return semantic(std::string(where) + " needs a direction for each edge: -> or <-");
    }
    WriteAction action;
    action.kind = WriteAction::Kind::CreateEdge;
    action.variable = edge.variable ? *edge.variable : anonymous_variable();
    if (part.scope.contains(action.variable)) {
      return semantic("Variable '" + action.variable + "' is already bound: " + std::string(where) +
                      " cannot create it again");
    }
    const bool outgoing = edge.direction != gql::EdgeDirection::Incoming;
    action.from = outgoing ? from : to;
    action.to = outgoing ? to : from;
    action.labels = edge.types;
    for (const auto& [key, value] : edge.properties) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, write_value(value, writes, part, where));
      action.properties.emplace_back(key, std::move(translated));
    }
    writes.created.insert(action.variable);
    part.scope.insert_or_assign(action.variable, Binding{Kind::Edge});
    writes.actions.push_back(std::move(action));
    from = std::move(to);
  }
  return {};
}

Status Translation::set_items(const std::vector<gql::SetItem>& items, Writes& writes, Part& part) {
  for (const gql::SetItem& item : items) {
    auto it = part.scope.find(item.variable);
    if (it == part.scope.end()) return semantic("Variable '" + item.variable + "' not defined");
    if (it->second.kind != Kind::Node && it->second.kind != Kind::Edge) {
      return semantic("SET needs a node or an edge: '" + item.variable + "' is neither");
    }
    WriteAction action;
    action.variable = item.variable;
    switch (item.kind) {
      case gql::SetItem::Kind::Property: {
        action.kind = WriteAction::Kind::SetProperty;
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, write_value(*item.value, writes, part, "SET"));
        action.properties.emplace_back(item.key, std::move(value));
        break;
      }
      case gql::SetItem::Kind::ReplaceAll:
      case gql::SetItem::Kind::MergeAll: {
        action.kind = WriteAction::Kind::SetAll;
        action.replace = item.kind == gql::SetItem::Kind::ReplaceAll;
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, write_value(*item.value, writes, part, "SET"));
        action.value = std::move(value);
        break;
      }
      case gql::SetItem::Kind::Labels:
        if (it->second.kind != Kind::Node) return semantic("Only nodes have labels: '" + item.variable + "' is an edge");
        action.kind = WriteAction::Kind::AddLabels;
        action.labels = item.labels;
        break;
    }
    writes.actions.push_back(std::move(action));
  }
  return {};
}

Status Translation::set_clause(const gql::SetClause& set, Part& part) {
  Writes writes;
  TESSARN_TRY(set_items(set.items, writes, part));
  flush(writes, part);
  return {};
}

Status Translation::remove_clause(const gql::RemoveClause& remove, Part& part) {
  Writes writes;
  for (const gql::RemoveItem& item : remove.items) {
    auto it = part.scope.find(item.variable);
    if (it == part.scope.end()) return semantic("Variable '" + item.variable + "' not defined");
    if (it->second.kind != Kind::Node && it->second.kind != Kind::Edge) {
      return semantic("REMOVE needs a node or an edge: '" + item.variable + "' is neither");
    }
    WriteAction action;
    action.variable = item.variable;
    if (item.key) {
      action.kind = WriteAction::Kind::SetProperty;
      action.properties.emplace_back(*item.key, literal(Value::null()));
    } else {
      if (it->second.kind != Kind::Node) return semantic("Only nodes have labels: '" + item.variable + "' is an edge");
      action.kind = WriteAction::Kind::RemoveLabels;
      action.labels = item.labels;
    }
    writes.actions.push_back(std::move(action));
  }
  flush(writes, part);
  return {};
}

// DELETE takes nodes, edges and paths: a variable, or an expression that can give one (a list
// element, a function's result); a literal or an arithmetic result never can.
Status Translation::delete_clause(const gql::DeleteClause& del, Part& part) {
  Writes writes;
  for (const gql::Expression& target : del.targets) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression value, scalar(target, part.scope, "DELETE"));
    const bool can_be_entity = value.as<expr::Variable>() || value.as<expr::FunctionCall>() ||
                               value.as<expr::IndexAccess>() || value.as<expr::Case>() ||
                               value.as<expr::Parameter>() || (value.as<expr::Literal>() &&
                                                               value.as<expr::Literal>()->value.is_null());
    if (!can_be_entity) return semantic("DELETE needs a node, an edge or a path");
    if (auto* v = value.as<expr::Variable>(); v && !part.scope.contains(v->name)) {
      return semantic("Variable '" + v->name + "' not defined");
    }
    WriteAction action;
    action.kind = WriteAction::Kind::Delete;
    if (auto* v = value.as<expr::Variable>()) {
      const Kind kind = part.scope.at(v->name).kind;
      action.holds = kind == Kind::Path ? WriteAction::Holds::Path
                     : kind == Kind::EdgeList ? WriteAction::Holds::Edges : WriteAction::Holds::Entity;
    }
    action.value = std::move(value);
    action.detach = del.detach;
    writes.actions.push_back(std::move(action));
  }
  flush(writes, part);
  return {};
}

// MERGE of a node: each row finds every node with the labels and properties, or creates one; the
// ON CREATE / ON MATCH items then apply to the rows that created / found it.
Status Translation::merge_clause(const gql::MergeClause& merge, Part& part) {
  const auto* node = std::get_if<gql::NodePattern>(&merge.pattern);
  if (!node) return merge_path(merge, part);
  std::string name = node->variable ? *node->variable : anonymous_variable();
  if (part.scope.contains(name)) return semantic("Variable '" + name + "' is already bound: MERGE cannot bind it again");
  WriteAction action;
  action.kind = WriteAction::Kind::MergeNode;
  action.variable = name;
  action.labels = node->labels;
  for (const auto& [key, value] : node->properties) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression translated, scalar(value, part.scope, "MERGE"));
    action.properties.emplace_back(key, std::move(translated));
  }
  action.flag = anonymous_variable();
  const std::string flag = action.flag;
  std::vector<WriteAction> actions;
  actions.push_back(std::move(action));
  part.plan = UpdateOp{std::move(actions), OpBox(std::move(*part.plan))};
  part.scope.insert_or_assign(name, Binding{Kind::Node});
  return merge_sets(merge, flag, part);
}

// ON CREATE SET / ON MATCH SET: made where the MERGE's `flag` says it created / found the pattern.
Status Translation::merge_sets(const gql::MergeClause& merge, const std::string& flag, Part& part) {
  part.scope.insert_or_assign(flag, Binding{Kind::Value});
  Writes writes;
  TESSARN_TRY(set_items(merge.on_create, writes, part));
  const size_t on_create = writes.actions.size();
  TESSARN_TRY(set_items(merge.on_match, writes, part));
  for (size_t i = 0; i < writes.actions.size(); ++i) {
    writes.actions[i].condition = flag;
    writes.actions[i].condition_value = i < on_create;
  }
  flush(writes, part);
  return {};
}

// MERGE of a path: each row runs the pattern as a block from its bound variables; every match is
// a row, and a row without one creates the whole pattern but its bound nodes. The rows carry the
// pattern's named variables and whether they were created.
Status Translation::merge_path(const gql::MergeClause& merge, Part& part) {
  const auto& path = std::get<gql::PathPattern>(merge.pattern);
  auto check = [&](const std::optional<std::string>& name, bool is_node) -> Status {
    if (!name) return {};
    auto it = part.scope.find(*name);
    if (it == part.scope.end()) return {};
    if (!is_node || it->second.kind != Kind::Node) {
      return semantic("Variable '" + *name + "' is already bound: MERGE cannot bind it again");
    }
    return {};
  };
  TESSARN_TRY(check(path.start.variable, true));
  for (const gql::EdgePattern& edge : path.edges) {
    if (edge.types.size() != 1) return semantic("MERGE needs exactly one type for each edge");
    TESSARN_TRY(check(edge.variable, false));
    TESSARN_TRY(check(edge.target.variable, true));
  }
  Part block{LogicalOperator(EmptyOp{}), part.scope};
  std::vector<ClauseEdge> edges;
  TESSARN_TRY(pattern(merge.pattern, block, path.edges.size() >= 2 ? &edges : nullptr));
  distinct_edges(edges, block);

  WriteAction action;
  action.kind = WriteAction::Kind::MergePath;
  action.value = LogicalExpression(expr::ExistsSubquery{OpBox(std::move(*block.plan))});
  action.flag = anonymous_variable();
  const std::string flag = action.flag;
  Writes creation;
  merging_ = true;
  Status created = create_pattern(merge.pattern, creation, part, "MERGE");
  merging_ = false;
  TESSARN_TRY(created);
  std::vector<WriteAction> actions;
  actions.push_back(std::move(action));
  for (WriteAction& a : creation.actions) actions.push_back(std::move(a));
  part.plan = UpdateOp{std::move(actions), OpBox(std::move(*part.plan))};
  return merge_sets(merge, flag, part);
}

Result<std::vector<gql::ReturnItem>> Translation::star_items(const Scope& scope, std::string_view clause) {
  std::vector<std::string> names;
  for (const auto& [name, binding] : scope) {
    if (!name.starts_with("_anon_")) names.push_back(name);
  }
  if (names.empty()) return semantic(std::string(clause) + " * is not allowed when there are no variables in scope");
  std::sort(names.begin(), names.end());
  std::vector<gql::ReturnItem> items;
  for (std::string& name : names) {
    items.push_back(gql::ReturnItem{gql::Expression(gql::VariableRef{name}), std::nullopt, name, std::nullopt});
  }
  return items;
}

// A MATCH extends the rows so far; an OPTIONAL MATCH (after the first clause) is a left join with
// its own patterns, its WHERE restricting the optional side only, so a row whose matches all fail
// it comes out once with NULLs.
Status Translation::match_clause(const gql::MatchClause& clause, Part& part) {
  if (clause.patterns.empty()) return internal("Empty MATCH clause");
  // Saved and restored: an EXISTS block inside a pattern's property map has a MATCH of its own.
  // A probe's own MATCH clauses (in EXISTS blocks) take none: probing them too would translate
  // nested blocks once per enclosing level, exponentially.
  std::vector<LogicalExpression> outer =
      std::exchange(hints_, probing_ ? std::vector<LogicalExpression>{} : start_hints(clause, part.scope));
  Status status = match_patterns(clause, part);
  hints_ = std::move(outer);
  return status;
}

// The WHERE and the node patterns' restrictions as conjuncts, translated ahead of the patterns with
// every variable of the clause in scope. Only a guide for choosing where patterns start: what
// fails to translate here is left out (the real translation reports it).
std::vector<LogicalExpression> Translation::start_hints(const gql::MatchClause& clause, const Scope& scope) {
  Scope visible = scope;
  std::vector<const gql::NodePattern*> nodes;
  for (const gql::Pattern& p : clause.patterns) {
    if (auto* node = std::get_if<gql::NodePattern>(&p)) {
      nodes.push_back(node);
      continue;
    }
    const auto& path = std::get<gql::PathPattern>(p);
    nodes.push_back(&path.start);
    for (const gql::EdgePattern& edge : path.edges) {
      const bool list = edge.hops || path.search != gql::PathSearch::All;
      if (edge.variable) visible.try_emplace(*edge.variable, Binding{list ? Kind::EdgeList : Kind::Edge});
      nodes.push_back(&edge.target);
    }
    if (path.variable) visible.try_emplace(*path.variable, Binding{Kind::Path});
  }
  for (const gql::NodePattern* n : nodes) {
    if (n->variable) visible.try_emplace(*n->variable, Binding{Kind::Node});
  }
  std::vector<LogicalExpression> hints;
  Translation probe;  // its own state, so a translation that fails half-way leaves ours alone
  probe.probing_ = true;
  if (clause.where_clause) {
    Result<LogicalExpression> where = probe.scalar(clause.where_clause->expression, visible, "WHERE");
    if (where.ok()) {
      std::vector<const LogicalExpression*> conjuncts;
      split_conjuncts(where.value(), conjuncts);
      for (const LogicalExpression* c : conjuncts) hints.push_back(*c);
    }
  }
  for (const gql::NodePattern* n : nodes) {
    if (!n->variable) continue;
    for (const std::string& label : n->labels) {
      std::vector<LogicalExpression> args;
      args.push_back(variable(*n->variable));
      args.push_back(literal(Value::string(label)));
      hints.push_back(expr::FunctionCall{"hasLabel", std::move(args)});
    }
    for (const auto& [key, value] : n->properties) {
      Result<LogicalExpression> translated = probe.scalar(value, visible, "a pattern");
      if (translated.ok()) hints.push_back(binary(property(*n->variable, key), BinaryOp::Eq, std::move(translated.value())));
    }
  }
  return hints;
}

bool Translation::sought(const std::string& variable) const {
  std::vector<const LogicalExpression*> conjuncts;
  for (const LogicalExpression& h : hints_) conjuncts.push_back(&h);
  // A start chosen through an index may be cached: creating or dropping an index clears the plan
  // cache, and a plan whose index has gone scans instead (the planner seeks only through an index
  // that exists).
  return can_seek(conjuncts, variable) || (statistics_ && can_seek(conjuncts, variable, statistics_));
}

// The written order, except that a clause whose patterns name nothing the rows bind starts with a
// pattern holding a node that can be sought, when the first one holds none: the patterns after it
// then expand from what it binds instead of scanning. (A shortest-path pattern needs its ends bound
// before it and never moves.)
std::vector<const gql::Pattern*> Translation::pattern_order(const gql::MatchClause& clause, const Part& part) const {
  std::vector<const gql::Pattern*> order;
  for (const gql::Pattern& p : clause.patterns) order.push_back(&p);
  auto variables = [](const gql::Pattern& p) {
    std::vector<std::string> names;
    if (auto* node = std::get_if<gql::NodePattern>(&p)) {
      if (node->variable) names.push_back(*node->variable);
      return names;
    }
    const auto& path = std::get<gql::PathPattern>(p);
    if (path.start.variable) names.push_back(*path.start.variable);
    for (const gql::EdgePattern& edge : path.edges) {
      if (edge.variable) names.push_back(*edge.variable);
      if (edge.target.variable) names.push_back(*edge.target.variable);
    }
    return names;
  };
  auto has_sought = [&](const gql::Pattern& p) {
    auto* path = std::get_if<gql::PathPattern>(&p);
    if (path && path->search != gql::PathSearch::All) return false;
    for (const std::string& name : variables(p)) {
      if (sought(name)) return true;
    }
    return false;
  };
  if (part.plan) {
    for (const gql::Pattern* p : order) {
      for (const std::string& name : variables(*p)) {
        if (part.scope.contains(name)) return order;
      }
    }
  }
  if (order.size() < 2 || has_sought(*order[0])) return order;
  for (size_t i = 1; i < order.size(); ++i) {
    if (!has_sought(*order[i])) continue;
    const gql::Pattern* moved = order[i];
    order.erase(order.begin() + static_cast<ptrdiff_t>(i));
    order.insert(order.begin(), moved);
    break;
  }
  return order;
}

Status Translation::match_patterns(const gql::MatchClause& clause, Part& part) {
  const std::vector<const gql::Pattern*> patterns = pattern_order(clause, part);
  // With two edges or more, the clause's edges must differ: each is named for the check.
  size_t edge_count = 0;
  for (const gql::Pattern& p : clause.patterns) {
    if (auto* path = std::get_if<gql::PathPattern>(&p)) edge_count += path->edges.size();
  }
  std::vector<ClauseEdge> edges;
  std::vector<ClauseEdge>* clause_edges = edge_count >= 2 ? &edges : nullptr;
  // An OPTIONAL MATCH that comes first matches against the one empty row: no match gives a row
  // of NULLs.
  if (clause.optional && !part.plan) part.plan = EmptyOp{};
  if (!clause.optional) {
    for (const gql::Pattern* p : patterns) TESSARN_TRY(pattern(*p, part, clause_edges));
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
  // Patterns that name a node or edge the rows bind are matched from each row (as a block whose
  // WHERE may read every variable of the row).
  bool from_rows = false;
  auto bound = [&](const std::optional<std::string>& name) {
    if (!name) return;
    auto it = part.scope.find(*name);
    from_rows = from_rows || (it != part.scope.end() && it->second.kind != Kind::Value);
  };
  for (const gql::Pattern& p : clause.patterns) {
    if (auto* node = std::get_if<gql::NodePattern>(&p)) {
      bound(node->variable);
      continue;
    }
    const auto& path = std::get<gql::PathPattern>(p);
    bound(path.start.variable);
    for (const gql::EdgePattern& edge : path.edges) {
      bound(edge.variable);
      bound(edge.target.variable);
    }
  }
  if (from_rows) {
    Part block{LogicalOperator(EmptyOp{}), part.scope};
    for (const gql::Pattern* p : patterns) TESSARN_TRY(pattern(*p, block, clause_edges));
    if (clause.where_clause) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate, scalar(clause.where_clause->expression, block.scope, "WHERE"));
      block.plan = FilterOp{std::move(predicate), OpBox(std::move(*block.plan))};
    }
    distinct_edges(edges, block);
    OptionalOp optional{LogicalExpression(expr::ExistsSubquery{OpBox(std::move(*block.plan))}), {}, {}, OpBox(std::move(*part.plan))};
    std::vector<std::string> names;
    for (const auto& [name, binding] : block.scope) {
      if (!part.scope.contains(name) && !name.starts_with("_anon_") && binding.kind != Kind::Value) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      optional.variables.push_back(name);
      const Kind kind = block.scope.at(name).kind;
      optional.variable_kinds.push_back(kind == Kind::Node ? 0 : kind == Kind::Edge ? 1 : 2);
      part.scope.insert_or_assign(name, Binding{kind, true});
    }
    part.plan = std::move(optional);
    return {};
  }
  Part optional;
  for (const gql::Pattern* p : patterns) TESSARN_TRY(pattern(*p, optional, clause_edges));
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
    if (it != part.scope.end() && it->second.kind != Kind::Node) return semantic("Variable '" + names[0] + "' is not a node");
  }
  auto direction = [&edges](size_t i) { return static_cast<ExpandDirection>(edges[i]->direction); };

  std::optional<size_t> start;
  if (part.plan) {
    for (size_t i = 0; i < names.size() && !start; ++i) {
      if (part.scope.contains(names[i])) start = i;
    }
  }
  // From node k forwards to the pattern's end, then backwards to its start.
  auto expand_from = [&](size_t k, Part& into) -> Status {
    for (size_t i = k; i < edges.size(); ++i) {
      TESSARN_TRY(expand(names[i], *edges[i], direction(i), *nodes[i + 1], names[i + 1], steps[i], search, into));
    }
    for (size_t i = k; i-- > 0;) {
      steps[i].reversed = true;
      TESSARN_TRY(expand(names[i + 1], *edges[i], reversed(direction(i)), *nodes[i], names[i], steps[i], search, into));
    }
    return {};
  };
  if (!start) {
    const size_t k = unbound_start(nodes, names);
    Part own;
    std::optional<std::string> label;
    if (!nodes[k]->labels.empty()) label = nodes[k]->labels[0];
    own.plan = NodeScanOp{names[k], std::move(label), std::nullopt};
    own.scope.insert_or_assign(names[k], Binding{Kind::Node});
    TESSARN_TRY(restrict_node(*nodes[k], names[k], true, own));
    TESSARN_TRY(expand_from(k, own));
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
    TESSARN_TRY(expand_from(k, part));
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

// Where a pattern that names no bound node starts: at a node that can be sought, else at the end
// whose labels promise fewer nodes (the written start on a tie, or without statistics). The counts
// are read only when the ends' labels differ; otherwise they could not tell the ends apart.
size_t Translation::unbound_start(const std::vector<const gql::NodePattern*>& nodes,
                                  const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (sought(names[i])) return i;
  }
  const size_t last = nodes.size() - 1;
  if (!statistics_ || last == 0 || nodes[0]->labels == nodes[last]->labels) return 0;
  used_statistics_ = true;
  auto estimate = [this](const gql::NodePattern& n) {
    uint64_t best = statistics_->nodes();
    for (const std::string& label : n.labels) best = std::min(best, statistics_->nodes_with(label));
    return best;
  };
  return estimate(*nodes[last]) < estimate(*nodes[0]) ? last : 0;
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

Result<std::vector<Translation::Item>> Translation::items(bool star, const std::vector<gql::ReturnItem>& written,
                                                          const Scope& scope, std::string_view clause) {
  if (!star) return items(written, scope);
  TESSARN_ASSIGN_OR_RETURN(std::vector<gql::ReturnItem> all, star_items(scope, clause));
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> out, items(all, scope));
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> more, items(written, scope));
  for (Item& item : more) {
    for (const Item& earlier : out) {
      if (earlier.name == item.name) return semantic("Multiple result columns with the same name: " + item.name);
    }
    out.push_back(std::move(item));
  }
  return out;
}

// WITH: its items become the only variables afterwards, under their aliases (a variable passed on
// without one keeps its name and kind). Its ORDER BY, SKIP and LIMIT apply to the projected rows,
// then its WHERE.
Status Translation::with_clause(const gql::WithClause& with, Part& part) {
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> list, items(with.star, with.items, part.scope, "WITH"));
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
  if (with.distinct) part.plan = DistinctOp{OpBox(std::move(*part.plan))};
  if (with.order_by) {
    std::vector<SortKey> keys;
    for (const gql::OrderByItem& item : with.order_by->items) {
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression e, scalar(item.expression, part.scope, "ORDER BY"));
      keys.push_back(SortKey{std::move(e), item.order});
    }
    part.plan = SortOp{std::move(keys), OpBox(std::move(*part.plan))};
  }
  TESSARN_ASSIGN_OR_RETURN(part.plan, skip_limit(with.skip, with.limit, std::move(*part.plan)));
  if (with.where_clause) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression predicate, scalar(with.where_clause->expression, part.scope, "WHERE"));
    part.plan = FilterOp{std::move(predicate), OpBox(std::move(*part.plan))};
  }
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
  TESSARN_ASSIGN_OR_RETURN(std::vector<Item> list, items(clause.star, clause.items, part.scope, "RETURN"));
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
        std::string text = (call->distinct ? "DISTINCT " : "") + e.debug();
        auto [it, fresh] = aggregate_columns.try_emplace(text, whole_call ? item.name : "#agg" + std::to_string(aggregate_columns.size()));
        if (fresh) {
          std::optional<LogicalExpression> argument;
          if (!call->args.empty()) argument = call->args[0];
          AggregateFunction function = *aggregate_function(find_function(call->name)->id);
          std::optional<LogicalExpression> fraction;
          if (call->args.size() > 1) fraction = call->args[1];
          aggregate.aggregates.push_back(
              AggregateExpr{function, std::move(argument), call->distinct, it->second, std::move(fraction)});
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
Result<LogicalOperator> Translation::skip_limit(const std::optional<gql::Expression>& skip,
                                               const std::optional<gql::Expression>& limit, LogicalOperator plan) {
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
  if (skip) {
    TESSARN_ASSIGN_OR_RETURN(Count c, count_of(*skip, "SKIP"));
    plan = SkipOp{c.value, std::move(c.parameter), OpBox(std::move(plan))};
  }
  if (limit) {
    TESSARN_ASSIGN_OR_RETURN(Count c, count_of(*limit, "LIMIT"));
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

// The fraction of percentileCont / percentileDisc: a number in [0, 1], written or a parameter
// (checked when the query is planned).
Status check_fraction(const std::string& name, const gql::Expression& argument) {
  if (std::holds_alternative<gql::ParameterRef>(argument.node)) return {};
  const auto* l = std::get_if<gql::Literal>(&argument.node);
  std::optional<double> p;
  if (l && std::holds_alternative<int64_t>(l->value)) p = static_cast<double>(std::get<int64_t>(l->value));
  if (l && std::holds_alternative<double>(l->value)) p = std::get<double>(l->value);
  if (const auto* u = std::get_if<gql::UnaryExpr>(&argument.node); u && u->op == UnaryOp::Neg) p = -1.0;
  if (!p) return semantic(name + " expects a number or a parameter as argument 2");
  if (!(*p >= 0.0 && *p <= 1.0)) return semantic(name + " expects a number between 0.0 and 1.0 as argument 2");
  return {};
}

Result<LogicalExpression> Translation::local_part(const gql::Expression& e, const Scope& scope, std::string_view form,
                                                  std::vector<std::pair<std::string, std::string>> names) {
  const size_t outer = locals_.size();
  for (auto& n : names) locals_.push_back(std::move(n));
  Result<LogicalExpression> translated = expression(e, scope);
  locals_.resize(outer);
  if (translated.ok() && contains_aggregate(*translated)) {
    std::string name;
    (void)visit_expression(*translated, [&name](const LogicalExpression& x) {
      if (auto* call = as_aggregate_call(x); call && name.empty()) name = call->name;
    });
    return semantic("Aggregate function " + name + " is not allowed in " + std::string(form));
  }
  return translated;
}

// [x IN list WHERE p | m] is a ListComprehension. A quantifier maps each element to its
// predicate's value and counts the answers (so NULL predicates make it unknown as they should).
Result<LogicalExpression> Translation::comprehension(const gql::ComprehensionExpr& c, const Scope& scope) {
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression list, expression(*c.list, scope));
  const std::string local = anonymous_variable();
  const std::string_view form = c.form == gql::ListForm::Comprehension ? "a list comprehension" : "a quantifier";
  expr::ListComprehension out{local, ExprBox(std::move(list)), std::nullopt, ExprBox(variable(local))};
  std::optional<LogicalExpression> where;
  if (c.where) {
    TESSARN_ASSIGN_OR_RETURN(where, local_part(*c.where, scope, form, {{c.variable, local}}));
  }
  if (c.form != gql::ListForm::Comprehension) {
    out.map_expr = ExprBox(std::move(*where));
    const char* name = c.form == gql::ListForm::All    ? "#all"
                       : c.form == gql::ListForm::Any  ? "#any"
                       : c.form == gql::ListForm::None ? "#none"
                                                  : "#single";
    std::vector<LogicalExpression> args;
    args.emplace_back(std::move(out));
    return LogicalExpression(expr::FunctionCall{name, std::move(args)});
  }
  if (where) out.filter_expr = ExprBox(std::move(*where));
  if (c.map) {
    TESSARN_ASSIGN_OR_RETURN(LogicalExpression map, local_part(*c.map, scope, form, {{c.variable, local}}));
    out.map_expr = ExprBox(std::move(map));
  }
  return LogicalExpression(std::move(out));
}

Result<LogicalExpression> Translation::reduce(const gql::ReduceExpr& r, const Scope& scope) {
  const std::string& variable = r.over->variable;
  if (r.accumulator == variable) return semantic("reduce needs two different names, got '" + variable + "' twice");
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression init, expression(*r.init, scope));
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression list, expression(*r.over->list, scope));
  const std::string accumulator = anonymous_variable();
  const std::string element = anonymous_variable();
  TESSARN_ASSIGN_OR_RETURN(LogicalExpression step,
                           local_part(*r.over->map, scope, "reduce", {{r.accumulator, accumulator}, {variable, element}}));
  return LogicalExpression(
      expr::Reduce{accumulator, ExprBox(std::move(init)), element, ExprBox(std::move(list)), ExprBox(std::move(step))});
}

// v {.a, .*, k: e, w}: a map of v's properties (a node's, an edge's or a map's entries) and the
// written entries, later ones winning; NULL when v is NULL.
Result<LogicalExpression> Translation::map_projection(const gql::MapProjection& m, const Scope& scope) {
  const std::string base = plan_name(m.variable);
  expr::Map entries;
  bool all = false;
  for (const gql::ProjectionItem& item : m.items) {
    using Kind = gql::ProjectionItem::Kind;
    if (item.kind == Kind::AllProperties) {
      all = true;
      continue;
    }
    LogicalExpression value = literal(Value::null());
    if (item.kind == Kind::Property) {
      value = property_of(m.variable, item.key, scope);
    } else if (item.kind == Kind::Variable) {
      value = variable(plan_name(item.key));
    } else {
      TESSARN_ASSIGN_OR_RETURN(value, expression(*item.value, scope));
    }
    // A missing property is an entry of NULL, not a missing entry.
    std::vector<LogicalExpression> present;
    present.push_back(std::move(value));
    value = expr::FunctionCall{"coalesce", std::move(present)};
    // A key written twice keeps its last value, as in a map literal.
    auto same = std::find_if(entries.entries.begin(), entries.entries.end(),
                             [&item](const expr::MapEntry& e) { return e.key == item.key; });
    if (same != entries.entries.end()) *same->value = std::move(value);
    else entries.entries.push_back(expr::MapEntry{item.key, ExprBox(std::move(value))});
  }
  LogicalExpression projected(std::move(entries));
  if (all) {
    std::vector<LogicalExpression> of;
    of.push_back(variable(base));
    std::vector<LogicalExpression> args;
    args.emplace_back(expr::FunctionCall{"properties", std::move(of)});
    args.push_back(std::move(projected));
    projected = expr::FunctionCall{"#merge", std::move(args)};
  }
  expr::Case out;
  out.when_clauses.push_back(expr::WhenClause{ExprBox(expr::Unary{UnaryOp::IsNull, ExprBox(variable(base))}),
                                              ExprBox(literal(Value::null()))});
  out.else_clause = ExprBox(std::move(projected));
  return LogicalExpression(std::move(out));
}

// n:A:B holds when the node carries every label (r:T when the edge has type T); NULL for NULL.
Result<LogicalExpression> Translation::label_test(const gql::LabelTest& l, const Scope& scope) {
  auto* v = std::get_if<gql::VariableRef>(&l.operand->node);
  if (!v) return semantic("A label test needs a variable on its left, as in n:Label");
  auto it = scope.find(v->name);
  const bool edge = plan_name(v->name) == v->name && it != scope.end() && it->second.kind == Kind::Edge;
  std::optional<LogicalExpression> test;
  for (const std::string& label : l.labels) {
    std::vector<LogicalExpression> args;
    args.push_back(variable(plan_name(v->name)));
    LogicalExpression one = literal(Value::null());
    if (edge) {
      one = binary(expr::FunctionCall{"type", std::move(args)}, BinaryOp::Eq, literal(Value::string(label)));
    } else {
      args.push_back(literal(Value::string(label)));
      one = expr::FunctionCall{"hasLabel", std::move(args)};
    }
    test = test ? binary(std::move(*test), BinaryOp::And, std::move(one)) : std::move(one);
  }
  return std::move(*test);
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
    Result<LogicalExpression> operator()(const gql::VariableRef& v) { return variable(t.plan_name(v.name)); }
    Result<LogicalExpression> operator()(const gql::ParameterRef& p) { return LogicalExpression(expr::Parameter{p.name}); }
    Result<LogicalExpression> operator()(const gql::PropertyAccess& p) { return t.property_of(p.variable, p.property, scope); }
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
      // exists((a)-->()) is the pattern's own test.
      if (info->id == FunctionId::Exists && f.args.size() == 1 &&
          std::holds_alternative<gql::ExistsSubquery>(f.args[0].node))
        return t.expression(f.args[0], scope);
      if (f.distinct && info->kind != FunctionKind::Aggregate)
        return semantic("DISTINCT is only allowed in aggregate functions, not in " + f.name);
      for (size_t i = 0; i < f.args.size(); ++i) {
        std::string wanted = argument_mismatch(argument_kind(info->id, i), f.args[i]);
        if (!wanted.empty()) {
          return semantic(f.name + " expects " + wanted + " as argument " + std::to_string(i + 1));
        }
      }
      if (info->id == FunctionId::PercentileCont || info->id == FunctionId::PercentileDisc) {
        TESSARN_TRY(check_fraction(f.name, f.args[1]));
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
      return LogicalExpression(expr::FunctionCall{f.name, std::move(args), f.distinct});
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
    // n['key'] and n.key read the same property; other bases are indexed at run time.
    Result<LogicalExpression> operator()(const gql::IndexExpr& x) {
      auto* name = std::get_if<gql::VariableRef>(&x.base->node);
      auto* key = std::get_if<gql::Literal>(&x.index->node);
      if (name && key && std::holds_alternative<std::string>(key->value))
        return t.property_of(name->name, std::get<std::string>(key->value), scope);
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression base, t.expression(*x.base, scope));
      TESSARN_ASSIGN_OR_RETURN(LogicalExpression index, t.expression(*x.index, scope));
      return LogicalExpression(expr::IndexAccess{ExprBox(std::move(base)), ExprBox(std::move(index))});
    }
    Result<LogicalExpression> operator()(const gql::SliceExpr& x) {
      expr::SliceAccess out{ExprBox(literal(Value::null())), std::nullopt, std::nullopt};
      TESSARN_ASSIGN_OR_RETURN(*out.base, t.expression(*x.base, scope));
      if (x.start) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression start, t.expression(*x.start, scope));
        out.start = ExprBox(std::move(start));
      }
      if (x.end) {
        TESSARN_ASSIGN_OR_RETURN(LogicalExpression end, t.expression(*x.end, scope));
        out.end = ExprBox(std::move(end));
      }
      return LogicalExpression(std::move(out));
    }
    Result<LogicalExpression> operator()(const gql::ComprehensionExpr& c) { return t.comprehension(c, scope); }
    Result<LogicalExpression> operator()(const gql::ReduceExpr& r) { return t.reduce(r, scope); }
    Result<LogicalExpression> operator()(const gql::MapProjection& m) { return t.map_projection(m, scope); }
    Result<LogicalExpression> operator()(const gql::LabelTest& l) { return t.label_test(l, scope); }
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

Result<LogicalOperator> translate(std::string_view query) { return translate(query, nullptr, nullptr); }

Result<LogicalOperator> translate(std::string_view query, const PlanStatistics* statistics, bool* used_statistics) {
  gql::Parser parser(query);
  TESSARN_ASSIGN_OR_RETURN(gql::Statement statement, parser.parse());
  return translate(statement, statistics, used_statistics);
}

Result<LogicalOperator> translate(const gql::Statement& statement, const PlanStatistics* statistics,
                                  bool* used_statistics) {
  Translation translation(statistics);
  Result<LogicalOperator> plan = translation.statement(statement);
  if (used_statistics) *used_statistics = translation.used_statistics();
  return plan;
}

Result<LogicalOperator> GqlTranslator::translate_statement(const gql::Statement& statement) {
  return Translation().statement(statement);
}

}  // namespace tessarn
