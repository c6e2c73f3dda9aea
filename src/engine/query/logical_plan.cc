/*
 * Builds and tears down logical plan trees without recursion, and renders, names and compares
 * them. Destruction hands a node to Release, which moves children into work lists so each
 * destructor stays shallow. Copying sets the thread-local shell flag, so nested copy constructors
 * leave placeholders, and Copier then fills them slot by slot. Printer formats one node at a time
 * into text runs and child placeholders kept on a stack. same_expression checks two expressions
 * pair by pair, with same_node comparing each node's own fields and child counts.
 */
#include "engine/query/logical_plan.h"

#include <array>

#include "engine/query/plan_visit.h"

namespace tessarn::logical {

// The table is indexed by the enum's underlying value, so its entries must stay in the enum's
// declaration order; the other name_of tables below follow the same rule.
std::string_view name_of(ExpandDirection d) {
  static constexpr std::array<std::string_view, 3> kNames = {"Outgoing", "Incoming", "Both"};
  return kNames[static_cast<size_t>(d)];
}
std::string_view name_of(JoinType t) {
  static constexpr std::array<std::string_view, 7> kNames = {"Inner", "Left", "Right", "Full",
                                                             "Cross", "Semi", "Anti"};
  return kNames[static_cast<size_t>(t)];
}
std::string_view name_of(AggregateFunction f) {
  static constexpr std::array<std::string_view, 10> kNames = {"Count",          "Sum",           "Avg",   "Min",
                                                              "Max",            "Collect",       "PercentileCont",
                                                              "PercentileDisc", "StDev",         "StDevP"};
  return kNames[static_cast<size_t>(f)];
}
std::string_view name_of(SortOrder order) {
  // Any value other than Ascending prints as "Descending".
  return order == SortOrder::Ascending ? "Ascending" : "Descending";
}

namespace {

// Frees a tree without recursion: the children of a node (sub-expressions, inputs, held
// expressions, block plans) are moved out into work lists before the node itself is destroyed, so
// every destruction is shallow however deep the tree is.
class Release {
 public:
  // Moves every child sub-expression, and a held subquery plan, into the work lists. When this
  // node is destroyed afterwards, its children have already been moved out, so the destruction
  // does not descend.
  void detach(LogicalExpression& e) {
    for_each_child(e, [this](LogicalExpression& child) { expressions_.push_back(std::move(child)); });
    if (LogicalOperator* plan = subquery_plan(e)) operators_.push_back(std::move(*plan));
  }
  // An operator's inputs and the expressions it holds both go to the lists. An input's own held
  // expressions are reached only when that input is popped and detached in its turn.
  void detach(LogicalOperator& op) {
    for_each_input(op, [this](LogicalOperator& input) { operators_.push_back(std::move(input)); });
    for_each_expression(op, [this](LogicalExpression& e) { expressions_.push_back(std::move(e)); });
  }
  // Each popped node is a local that is detached before the iteration ends. Its destructor then
  // runs with the children already moved out, so the call stack stays the same depth however long
  // the chain is.
  void run() {
    while (!expressions_.empty() || !operators_.empty()) {
      if (!expressions_.empty()) {
        LogicalExpression e = std::move(expressions_.back());
        expressions_.pop_back();
        detach(e);
      } else {
        LogicalOperator op = std::move(operators_.back());
        operators_.pop_back();
        detach(op);
      }
    }
  }

 private:
  // Nodes that still own subtrees not yet taken apart; run drains both lists until they are empty.
  std::vector<LogicalExpression> expressions_;
  std::vector<LogicalOperator> operators_;
};

// While set, copying an expression or operator makes a placeholder instead of a copy: used to
// copy one node's record without its children (see Copier).
thread_local bool t_copying_shell = false;

// RAII guard: sets the shell flag for its lifetime and restores the previous value, so nested
// guards unwind correctly. The flag is thread_local, so copies on other threads are unaffected.
// The guard is non-copyable because a copy would restore the flag twice.
class ShellCopy {
 public:
  ShellCopy() : saved_(t_copying_shell) { t_copying_shell = true; }
  ~ShellCopy() { t_copying_shell = saved_; }
  ShellCopy(const ShellCopy&) = delete;
  ShellCopy& operator=(const ShellCopy&) = delete;

 private:
  bool saved_;
};

// Copies a tree without recursion: each node's record is copied as a shell (every child a
// placeholder), then the placeholders are filled from a work list, child slot by child slot.
class Copier {
 public:
  // Queues a source and destination pair. The destination is a placeholder whose address must stay
  // fixed until run reaches it, because only a pointer to it is kept.
  void add(const LogicalExpression& from, LogicalExpression& to) { expressions_.emplace_back(&from, &to); }
  void add(const LogicalOperator& from, LogicalOperator& to) { operators_.emplace_back(&from, &to); }

  // Pairs are handled in LIFO order, which does not matter because each destination slot is
  // already fixed. The shell must be copied before pair_up, since the destination's child slots
  // exist only once its record has the same alternative as the source.
  void run() {
    while (!expressions_.empty() || !operators_.empty()) {
      if (!expressions_.empty()) {
        auto [from, to] = expressions_.back();
        expressions_.pop_back();
        shell(*from, *to);
        pair_up<LogicalExpression>([](auto& e, auto f) { for_each_child(e, f); }, *from, *to);
        // The destination's subquery plan exists because the shell copy gave it the same
        // alternative. It is a placeholder here and is filled when its pair is popped.
        if (const LogicalOperator* plan = subquery_plan(*from)) add(*plan, *subquery_plan(*to));
      } else {
        auto [from, to] = operators_.back();
        operators_.pop_back();
        shell(*from, *to);
        pair_up<LogicalOperator>([](auto& op, auto f) { for_each_input(op, f); }, *from, *to);
        pair_up<LogicalExpression>([](auto& op, auto f) { for_each_expression(op, f); }, *from, *to);
      }
    }
  }

 private:
  // While the guard is live, the copy constructors leave each nested expression as Literal{} and
  // each nested operator as EmptyOp{}. Copying a Binary therefore copies its op, and its left and
  // right become placeholders that pair_up queues next.
  template <typename T>
  static void shell(const T& from, T& to) {
    ShellCopy guard;
    to.node = from.node;
  }
  // Both nodes enumerate the same slots in the same order (a shell keeps every slot present).
  template <typename Child, typename Each, typename Node>
  void pair_up(Each each, const Node& from, Node& to) {
    // Source addresses are gathered first, then the destination slots are walked in the same order
    // and matched by position i. This relies on both sides listing the same number of slots.
    std::vector<const Child*> sources;
    each(from, [&sources](const Child& c) { sources.push_back(&c); });
    size_t i = 0;
    each(to, [&](Child& c) { add(*sources[i++], c); });
  }

  // Pending pairs whose destination still holds a placeholder. Every entry is filled exactly once,
  // when it is popped.
  std::vector<std::pair<const LogicalExpression*, LogicalExpression*>> expressions_;
  std::vector<std::pair<const LogicalOperator*, LogicalOperator*>> operators_;
};

}  // namespace

// Freed through Release rather than by member destructors, so a deeply nested chain, such as
// thousands of Binary nodes built from repeated additions, does not use one stack frame per level.
LogicalExpression::~LogicalExpression() {
  Release release;
  release.detach(*this);
  release.run();
}

// Starts as a Literal placeholder. In shell mode it returns right away, which keeps the enclosing
// record copy shallow. Otherwise a Copier rooted at this object fills the whole tree.
LogicalExpression::LogicalExpression(const LogicalExpression& other) : node(expr::Literal{}) {
  if (t_copying_shell) return;
  Copier copier;
  copier.add(other, *this);
  copier.run();
}

LogicalExpression& LogicalExpression::operator=(const LogicalExpression& other) {
  // A full copy is built into a temporary first and then assigned. The self-assignment check skips
  // copying a tree onto itself.
  if (this != &other) *this = LogicalExpression(other);
  return *this;
}

LogicalOperator::~LogicalOperator() {
  Release release;
  release.detach(*this);
  release.run();
}

// Same scheme as the expression copy, with EmptyOp as the placeholder.
LogicalOperator::LogicalOperator(const LogicalOperator& other) : node(EmptyOp{}) {
  if (t_copying_shell) return;
  Copier copier;
  copier.add(other, *this);
  copier.run();
}

// Mirrors the expression assignment: copy into a temporary, then assign; self-assignment does
// nothing.
LogicalOperator& LogicalOperator::operator=(const LogicalOperator& other) {
  if (this != &other) *this = LogicalOperator(other);
  return *this;
}

namespace {

// Writes the structured debug form: records as `Name { field: value, ... }`, one-field
// alternatives as `Name(value)`, optionals as None / Some(value), lists in brackets.
//
// Without recursion along the tree: formatting one node yields its own text in pieces, with a
// placeholder where each child expression or operator goes; the pieces go on a stack that is
// worked off in order, a child placeholder being replaced by that child's pieces.
class Printer {
 public:
  // The root enters as a placeholder. Formatting a Binary with children a and b yields the pieces
  // "Binary { left: ", [a], ", op: …, right: ", [b], " }". Each placeholder is later replaced by
  // its own pieces, so the final text reads as if the tree had been printed recursively.
  std::string render(const LogicalExpression* e, const LogicalOperator* op) {
    std::string result;
    std::vector<Piece> stack;
    stack.push_back(Piece{{}, e, op});
    while (!stack.empty()) {
      Piece piece = std::move(stack.back());
      stack.pop_back();
      // A piece with neither pointer set is finished text and is appended as it is.
      if (!piece.expression && !piece.op) {
        result += piece.text;
        continue;
      }
      if (piece.expression) {
        std::visit([this](const auto& alt) { expression(alt); }, piece.expression->node);
      } else {
        std::visit([this](const auto& rec) { operation(rec); }, piece.op->node);
      }
      // The text written after the last child becomes the node's final piece. It may be empty,
      // which adds nothing to the output.
      pieces_.push_back(Piece{std::move(out_), nullptr, nullptr});
      out_.clear();
      // Pushed in reverse so the node's first piece is on top of the stack and output stays left
      // to right.
      for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) stack.push_back(std::move(*it));
      pieces_.clear();
    }
    return result;
  }

  // Strings and string views are written quoted by append_quoted, so names print differently from
  // enum fields, which are written bare.
  void print(const std::string& s) { append_quoted(out_, s); }
  void print(std::string_view s) { append_quoted(out_, s); }
  // Values format themselves through append_debug.
  void print(const Value& v) { v.append_debug(out_); }
  void print(bool b) { out_ += b ? "true" : "false"; }
  void print(uint64_t n) { out_ += std::to_string(n); }
  void print(uint32_t n) { out_ += std::to_string(n); }
  void print(ExpandDirection d) { out_ += name_of(d); }
  void print(JoinType t) { out_ += name_of(t); }
  void print(AggregateFunction f) { out_ += name_of(f); }
  void print(UnaryOp op) { out_ += name_of(op); }
  void print(BinaryOp op) { out_ += name_of(op); }
  void print(SortOrder o) { out_ += name_of(o); }
  // A Box prints its pointee, so a boxed child is deferred exactly like a direct one.
  template <typename T>
  void print(const Box<T>& b) {
    print(*b);
  }
  template <typename T>
  void print(const std::optional<T>& o) {
    // An empty optional prints None; a present one prints Some(value).
    if (!o) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    print(*o);
    out_ += ')';
  }
  template <typename T>
  void print(const std::vector<T>& list) {
    // Elements are separated by ", "; an empty list prints "[]".
    out_ += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ", ";
      print(list[i]);
    }
    out_ += ']';
  }
  template <typename A, typename B>
  void print(const std::pair<A, B>& p) {
    out_ += '(';
    print(p.first);
    out_ += ", ";
    print(p.second);
    out_ += ')';
  }

  // Children are not written here but left as placeholders (see render).
  void print(const LogicalExpression& e) { defer(&e, nullptr); }
  // Like expressions, operator children are only marked in place here and formatted later by
  // render.
  void print(const LogicalOperator& op) { defer(nullptr, &op); }
  void print(const Projection& p) { record("Projection", "expression", p.expression, "alias", p.alias); }
  void print(const ReturnItem& r) { record("ReturnItem", "expression", r.expression, "alias", r.alias); }
  void print(const SortKey& k) { record("SortKey", "expression", k.expression, "order", k.order); }
  void print(const AggregateExpr& a) {
    record("AggregateExpr", "function", a.function, "expression", a.expression, "distinct", a.distinct,
           "alias", a.alias);
  }
  // The record name comes from the table indexed by kind. Every field is printed whatever the
  // kind, and holds goes through the uint32_t overload.
  void print(const WriteAction& a) {
    static constexpr std::string_view kinds[] = {"CreateNode", "CreateEdge", "SetProperty", "SetAll",
                                                 "AddLabels",  "RemoveLabels", "Delete", "MergeNode", "MergePath"};
    record(kinds[static_cast<size_t>(a.kind)], "variable", a.variable, "from", a.from, "to", a.to, "labels",
           a.labels, "properties", a.properties, "value", a.value, "replace", a.replace, "detach", a.detach,
           "flag", a.flag, "condition", a.condition, "condition_value", a.condition_value, "holds",
           static_cast<uint32_t>(a.holds));
  }
  void print(const JoinCondition& c) { record("JoinCondition", "left", c.left, "right", c.right); }
  // Anything that is neither Variable nor Iri is read as a Value and printed as Literal(...).
  void print(const TripleComponent& t) {
    if (auto* v = std::get_if<TripleComponent::Variable>(&t.value)) return tuple("Variable", v->name);
    if (auto* i = std::get_if<TripleComponent::Iri>(&t.value)) return tuple("Iri", i->iri);
    tuple("Literal", std::get<Value>(t.value));
  }
  // Printed as a pair: (key, value).
  void print(const expr::MapEntry& m) {
    out_ += '(';
    print(m.key);
    out_ += ", ";
    print(m.value);
    out_ += ')';
  }
  // Printed as a pair: (condition, result).
  void print(const expr::WhenClause& w) {
    out_ += '(';
    print(w.condition);
    out_ += ", ";
    print(w.result);
    out_ += ')';
  }

 private:
  // A piece is finished text when both pointers are null; otherwise it is a placeholder for
  // exactly one child.
  struct Piece {
    std::string text;
    const LogicalExpression* expression = nullptr;
    const LogicalOperator* op = nullptr;
  };

  // The text written so far is closed into its own piece before the placeholder, so the child's
  // text lands between the text before it and the text after it.
  void defer(const LogicalExpression* e, const LogicalOperator* op) {
    pieces_.push_back(Piece{std::move(out_), nullptr, nullptr});
    out_.clear();
    pieces_.push_back(Piece{{}, e, op});
  }

  template <typename T>
  void tuple(std::string_view name, const T& value) {
    out_ += name;
    out_ += '(';
    print(value);
    out_ += ')';
  }
  // Ends the field recursion; it is reached directly only by a record that has no fields.
  void fields() {}
  template <typename T, typename... Rest>
  void fields(std::string_view name, const T& value, const Rest&... rest) {
    out_ += name;
    out_ += ": ";
    print(value);
    // A separator is written only between fields, never after the last one.
    if constexpr (sizeof...(rest) > 0) {
      out_ += ", ";
      fields(rest...);
    }
  }
  template <typename... Fields>
  void record(std::string_view name, const Fields&... f) {
    out_ += name;
    out_ += " { ";
    fields(f...);
    out_ += " }";
  }
  // An operator alternative: Name(RecordName { fields }).
  template <typename... Fields>
  void op_record(std::string_view alt, std::string_view rec, const Fields&... f) {
    out_ += alt;
    out_ += '(';
    record(rec, f...);
    out_ += ')';
  }

  void expression(const expr::Literal& e) { tuple("Literal", e.value); }
  void expression(const expr::Variable& e) { tuple("Variable", e.name); }
  void expression(const expr::Property& e) {
    record("Property", "variable", e.variable, "property", e.property);
  }
  void expression(const expr::Binary& e) {
    record("Binary", "left", e.left, "op", e.op, "right", e.right);
  }
  void expression(const expr::Unary& e) { record("Unary", "op", e.op, "operand", e.operand); }
  void expression(const expr::FunctionCall& e) { record("FunctionCall", "name", e.name, "args", e.args); }
  void expression(const expr::List& e) { tuple("List", e.elements); }
  void expression(const expr::Map& e) { tuple("Map", e.entries); }
  void expression(const expr::IndexAccess& e) { record("IndexAccess", "base", e.base, "index", e.index); }
  void expression(const expr::SliceAccess& e) {
    record("SliceAccess", "base", e.base, "start", e.start, "end", e.end);
  }
  void expression(const expr::Case& e) {
    record("Case", "operand", e.operand, "when_clauses", e.when_clauses, "else_clause", e.else_clause);
  }
  void expression(const expr::Parameter& e) { tuple("Parameter", e.name); }
  void expression(const expr::Labels& e) { tuple("Labels", e.variable); }
  void expression(const expr::Type& e) { tuple("Type", e.variable); }
  void expression(const expr::Id& e) { tuple("Id", e.variable); }
  void expression(const expr::ListComprehension& e) {
    record("ListComprehension", "variable", e.variable, "list_expr", e.list_expr, "filter_expr",
           e.filter_expr, "map_expr", e.map_expr);
  }
  // The subquery plan is printed as a child, so it is deferred like any other operator.
  void expression(const expr::ExistsSubquery& e) { tuple("ExistsSubquery", e.plan); }
  void expression(const expr::CountSubquery& e) { tuple("CountSubquery", e.plan); }
  void expression(const expr::Reduce& e) {
    record("Reduce", "accumulator", e.accumulator, "init", e.init, "variable", e.variable, "list", e.list, "step",
           e.step);
  }

  void operation(const NodeScanOp& o) {
    op_record("NodeScan", "NodeScanOp", "variable", o.variable, "label", o.label, "input", o.input);
  }
  void operation(const EdgeScanOp& o) {
    op_record("EdgeScan", "EdgeScanOp", "variable", o.variable, "edge_type", o.edge_type, "input", o.input);
  }
  // A variable-length expand prints edge_types, edge_properties, search and nodes_variable. A
  // fixed-length one prints the single edge_type instead, and both forms print the hop bounds.
  void operation(const ExpandOp& o) {
    if (o.variable_length) {
      // Any search value other than All or Shortest prints as AllShortest. As a std::string it is
      // written quoted, unlike the enum fields around it.
      const std::string search = o.search == gql::PathSearch::All        ? "All"
                                 : o.search == gql::PathSearch::Shortest ? "Shortest"
                                                                         : "AllShortest";
      op_record("Expand", "ExpandOp", "from_variable", o.from_variable, "to_variable", o.to_variable,
                "edge_variable", o.edge_variable, "direction", o.direction, "edge_types", o.edge_types,
                "edge_properties", o.edge_properties, "min_hops", o.min_hops, "max_hops", o.max_hops, "search",
                search, "nodes_variable", o.nodes_variable, "input", o.input);
      return;
    }
    op_record("Expand", "ExpandOp", "from_variable", o.from_variable, "to_variable", o.to_variable,
              "edge_variable", o.edge_variable, "direction", o.direction, "edge_type", o.edge_type,
              "min_hops", o.min_hops, "max_hops", o.max_hops, "input", o.input);
  }
  void operation(const FilterOp& o) {
    op_record("Filter", "FilterOp", "predicate", o.predicate, "input", o.input);
  }
  void operation(const ProjectOp& o) {
    op_record("Project", "ProjectOp", "projections", o.projections, "input", o.input);
  }
  void operation(const JoinOp& o) {
    op_record("Join", "JoinOp", "left", o.left, "right", o.right, "join_type", o.join_type, "conditions",
              o.conditions);
  }
  void operation(const AggregateOp& o) {
    // group_names appears only when non-empty, so aggregates without names keep the shorter form.
    if (!o.group_names.empty()) {
      return op_record("Aggregate", "AggregateOp", "group_by", o.group_by, "group_names", o.group_names,
                       "aggregates", o.aggregates, "input", o.input);
    }
    op_record("Aggregate", "AggregateOp", "group_by", o.group_by, "aggregates", o.aggregates, "input",
              o.input);
  }
  void operation(const LimitOp& o) {
    // parameter is printed only when it is set; count is always printed.
    if (o.parameter)
      return op_record("Limit", "LimitOp", "count", o.count, "parameter", o.parameter, "input", o.input);
    op_record("Limit", "LimitOp", "count", o.count, "input", o.input);
  }
  void operation(const SkipOp& o) {
    if (o.parameter)
      return op_record("Skip", "SkipOp", "count", o.count, "parameter", o.parameter, "input", o.input);
    op_record("Skip", "SkipOp", "count", o.count, "input", o.input);
  }
  void operation(const SortOp& o) { op_record("Sort", "SortOp", "keys", o.keys, "input", o.input); }
  void operation(const DistinctOp& o) { op_record("Distinct", "DistinctOp", "input", o.input); }
  void operation(const CreateNodeOp& o) {
    op_record("CreateNode", "CreateNodeOp", "variable", o.variable, "labels", o.labels, "properties",
              o.properties, "input", o.input);
  }
  void operation(const CreateEdgeOp& o) {
    op_record("CreateEdge", "CreateEdgeOp", "variable", o.variable, "from_variable", o.from_variable,
              "to_variable", o.to_variable, "edge_type", o.edge_type, "properties", o.properties, "input",
              o.input);
  }
  void operation(const DeleteNodeOp& o) {
    op_record("DeleteNode", "DeleteNodeOp", "variable", o.variable, "input", o.input);
  }
  void operation(const DeleteEdgeOp& o) {
    op_record("DeleteEdge", "DeleteEdgeOp", "variable", o.variable, "input", o.input);
  }
  void operation(const SetPropertyOp& o) {
    op_record("SetProperty", "SetPropertyOp", "variable", o.variable, "properties", o.properties, "replace",
              o.replace, "input", o.input);
  }
  void operation(const AddLabelOp& o) {
    op_record("AddLabel", "AddLabelOp", "variable", o.variable, "labels", o.labels, "input", o.input);
  }
  void operation(const RemoveLabelOp& o) {
    op_record("RemoveLabel", "RemoveLabelOp", "variable", o.variable, "labels", o.labels, "input", o.input);
  }
  void operation(const ReturnOp& o) {
    op_record("Return", "ReturnOp", "items", o.items, "distinct", o.distinct, "input", o.input);
  }
  // EmptyOp has no fields and prints as a bare word.
  void operation(const EmptyOp&) { out_ += "Empty"; }
  void operation(const TripleScanOp& o) {
    op_record("TripleScan", "TripleScanOp", "subject", o.subject, "predicate", o.predicate, "object",
              o.object, "graph", o.graph, "input", o.input);
  }
  void operation(const UnionOp& o) { op_record("Union", "UnionOp", "inputs", o.inputs); }
  void operation(const LeftJoinOp& o) {
    op_record("LeftJoin", "LeftJoinOp", "left", o.left, "right", o.right, "condition", o.condition);
  }
  void operation(const AntiJoinOp& o) {
    op_record("AntiJoin", "AntiJoinOp", "left", o.left, "right", o.right);
  }
  void operation(const BindOp& o) {
    op_record("Bind", "BindOp", "expression", o.expression, "variable", o.variable, "input", o.input);
  }
  void operation(const UnwindOp& o) {
    op_record("Unwind", "UnwindOp", "expression", o.expression, "variable", o.variable, "input", o.input);
  }
  void operation(const UpdateOp& o) {
    op_record("Update", "UpdateOp", "actions", o.actions, "input", o.input, "pass_rows", o.pass_rows);
  }
  void operation(const OptionalOp& o) {
    op_record("Optional", "OptionalOp", "block", o.block, "variables", o.variables, "input", o.input);
  }
  void operation(const MergeOp& o) {
    op_record("Merge", "MergeOp", "variable", o.variable, "labels", o.labels, "match_properties",
              o.match_properties, "on_create", o.on_create, "on_match", o.on_match, "input", o.input);
  }

  std::string out_;            // text of the current piece
  std::vector<Piece> pieces_;  // the node being formatted, in order
};

}  // namespace

std::string LogicalExpression::debug() const { return Printer().render(this, nullptr); }

std::string LogicalOperator::debug() const { return Printer().render(nullptr, this); }

// Examples: Property{variable "n", property "age"} gives "n.age", and a call to size gives
// "size(...)". Any other kind of expression gives "expr", so different expressions can share a
// column name.
std::string output_column_name(const LogicalExpression& e) {
  if (auto* l = e.as<expr::Literal>()) return l->value.debug();
  if (auto* v = e.as<expr::Variable>()) return v->name;
  if (auto* p = e.as<expr::Property>()) return p->variable + "." + p->property;
  if (auto* f = e.as<expr::FunctionCall>()) return f->name + "(...)";
  return "expr";
}

}  // namespace tessarn::logical

namespace tessarn::logical {

namespace {

// Lengths are compared first. Each byte is cast to unsigned char before tolower so that negative
// char values stay in range, and only single-byte case folding is done.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// One node against another, children aside (their counts included).
bool same_node(const LogicalExpression& a, const LogicalExpression& b) {
  // Different alternatives never match. Within one alternative, only the fields that are not
  // children are compared here; same_expression compares the children themselves.
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      [&b](const auto& x) -> bool {
        using X = std::decay_t<decltype(x)>;
        // std::get cannot fail here because both variants hold the same index.
        const X& y = std::get<X>(b.node);
        // Some checks exist because matching child lists alone are ambiguous. A slice [1..] and a
        // slice [..1] each have one bound child, so the presence of start and end is what tells
        // them apart. Function names ignore case, so count and COUNT match.
        if constexpr (std::is_same_v<X, expr::Literal>) return x.value == y.value;
        else if constexpr (std::is_same_v<X, expr::Variable> || std::is_same_v<X, expr::Parameter>) return x.name == y.name;
        else if constexpr (std::is_same_v<X, expr::Property>) return x.variable == y.variable && x.property == y.property;
        else if constexpr (std::is_same_v<X, expr::Binary> || std::is_same_v<X, expr::Unary>) return x.op == y.op;
        else if constexpr (std::is_same_v<X, expr::FunctionCall>)
          return same_name_ignoring_case(x.name, y.name) && x.args.size() == y.args.size() && x.distinct == y.distinct;
        else if constexpr (std::is_same_v<X, expr::List>) return x.elements.size() == y.elements.size();
        else if constexpr (std::is_same_v<X, expr::Map>) {
          // Map keys are compared in order, so {a: 1, b: 2} and {b: 2, a: 1} are different.
          if (x.entries.size() != y.entries.size()) return false;
          for (size_t i = 0; i < x.entries.size(); ++i)
            if (x.entries[i].key != y.entries[i].key) return false;
          return true;
        } else if constexpr (std::is_same_v<X, expr::SliceAccess>)
          return x.start.has_value() == y.start.has_value() && x.end.has_value() == y.end.has_value();
        else if constexpr (std::is_same_v<X, expr::Case>)
          return x.operand.has_value() == y.operand.has_value() && x.when_clauses.size() == y.when_clauses.size() &&
                 x.else_clause.has_value() == y.else_clause.has_value();
        else if constexpr (std::is_same_v<X, expr::Labels> || std::is_same_v<X, expr::Type> || std::is_same_v<X, expr::Id>)
          return x.variable == y.variable;
        else if constexpr (std::is_same_v<X, expr::ListComprehension>)
          return x.variable == y.variable && x.filter_expr.has_value() == y.filter_expr.has_value();
        else if constexpr (std::is_same_v<X, expr::Reduce>)
          return x.accumulator == y.accumulator && x.variable == y.variable;
        else if constexpr (std::is_same_v<X, expr::ExistsSubquery> || std::is_same_v<X, expr::CountSubquery>)
          return x.plan->debug() == y.plan->debug();
        else return true;  // IndexAccess: its children decide
      },
      a.node);
}

}  // namespace

// Walks both trees in step using an explicit stack of pairs. For a.x + 1 against a.x + 2, the
// Binary nodes match, the Property pair matches, and the Literal pair 1 against 2 returns false.
bool same_expression(const LogicalExpression& a, const LogicalExpression& b) {
  std::vector<std::pair<const LogicalExpression*, const LogicalExpression*>> pending{{&a, &b}};
  std::vector<const LogicalExpression*> left, right;
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!same_node(*x, *y)) return false;
    left.clear();
    right.clear();
    // Subquery plans are not among these children; same_node compares them through their debug
    // text.
    for_each_child(*x, [&left](const LogicalExpression& c) { left.push_back(&c); });
    for_each_child(*y, [&right](const LogicalExpression& c) { right.push_back(&c); });
    // The count check covers alternatives such as Binary, whose child count same_node does not
    // check.
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i) pending.emplace_back(left[i], right[i]);
  }
  return true;
}

// Group columns use group_names by position and fall back to output_column_name when the names
// list is shorter. Aggregates use their alias, or the lowercased function name. For example,
// grouping by n.city with Count unaliased and Avg aliased "a" gives ["n.city", "count(...)", "a"].
std::vector<std::string> aggregate_output_columns(const AggregateOp& aggregate) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < aggregate.group_by.size(); ++i) {
    columns.push_back(i < aggregate.group_names.size() ? aggregate.group_names[i]
                                                       : output_column_name(aggregate.group_by[i]));
  }
  for (const AggregateExpr& a : aggregate.aggregates) {
    if (a.alias) {
      columns.push_back(*a.alias);
      continue;
    }
    std::string name(name_of(a.function));
    // Lowercases the enum name byte by byte, so "PercentileCont" becomes "percentilecont".
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    columns.push_back(name + "(...)");
  }
  return columns;
}

}  // namespace tessarn::logical
