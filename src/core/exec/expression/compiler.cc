// Compiles a FilterExpression into postfix programs with an explicit work list (no recursion per
// tree level). Comprehension parts are compiled as separate programs in the reduced mode, which
// sees only the current element; that mode has no comprehensions, so compilation nests at most
// one level.

#include <algorithm>

#include "core/exec/expression/functions.h"
#include "core/exec/expression/program.h"
#include "core/exec/expression/property_test.h"
#include "core/store/lpg_store.h"

namespace tessarn::expr {

namespace {

BinaryOp mirrored(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return BinaryOp::Gt;
    case BinaryOp::Le: return BinaryOp::Ge;
    case BinaryOp::Gt: return BinaryOp::Lt;
    case BinaryOp::Ge: return BinaryOp::Le;
    default: return op;  // Eq and Ne are symmetric
  }
}

class Compiler {
 public:
  Compiler(Compiled& out, const VariableColumns& variables) : out_(out), variables_(variables) {}

  // Compiles `root` into a new program; `element` names the comprehension variable in the reduced
  // mode (nullptr for the full evaluator). Returns the program index.
  uint32_t compile(const FilterExpression& root, const std::string* element) {
    auto index = static_cast<uint32_t>(out_.programs.size());
    out_.programs.emplace_back();
    std::vector<Instr> code;
    std::vector<uint32_t> label_pc;
    std::vector<Task> tasks;
    tasks.push_back(Task::visit(&root));
    while (!tasks.empty()) {
      Task t = std::move(tasks.back());
      tasks.pop_back();
      switch (t.kind) {
        case Task::Emit: code.push_back(t.instr); break;
        case Task::Label:
          if (t.label >= label_pc.size()) label_pc.resize(t.label + 1);
          label_pc[t.label] = static_cast<uint32_t>(code.size());
          break;
        case Task::Visit:
          if (element) visit_reduced(*t.expr, *element, tasks);
          else visit(*t.expr, tasks, code);
          break;
      }
    }
    // Jump operands hold label numbers until here.
    for (Instr& in : code) {
      switch (in.op) {
        case Op::Jump:
        case Op::JumpIfAbsent: in.a = label_pc[in.a]; break;
        case Op::CaseTest:
        case Op::CaseOperandTest:
          in.a = label_pc[in.a];
          in.b = label_pc[in.b];
          break;
        default: break;
      }
    }
    out_.programs[index] = std::move(code);
    return index;
  }

 private:
  struct Task {
    enum Kind : uint8_t { Visit, Emit, Label } kind;
    const FilterExpression* expr = nullptr;
    Instr instr{};
    uint32_t label = 0;
    static Task visit(const FilterExpression* e) { return Task{Visit, e, {}, 0}; }
    static Task emit(Instr i) { return Task{Emit, nullptr, i, 0}; }
    static Task mark(uint32_t l) { return Task{Label, nullptr, {}, l}; }
  };

  uint32_t column_of(const std::string& name) const {
    auto it = variables_.find(name);
    if (it == variables_.end() || it->second >= kNoColumn) return kNoColumn;
    return static_cast<uint32_t>(it->second);
  }
  uint32_t literal(Value v) {
    out_.literals.push_back(std::move(v));
    return static_cast<uint32_t>(out_.literals.size() - 1);
  }
  uint32_t key(const std::string& k) {
    out_.keys.push_back(k);
    return static_cast<uint32_t>(out_.keys.size() - 1);
  }
  uint32_t property_key(const std::string& k) {
    uint32_t index = key(k);
    out_.property_keys.push_back(index);
    return index;
  }
  void note_property_column(uint32_t column) {
    if (std::find(out_.property_columns.begin(), out_.property_columns.end(), column) == out_.property_columns.end())
      out_.property_columns.push_back(column);
  }
  static Instr op(Op o, uint8_t sub = 0, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) { return Instr{o, sub, a, b, c}; }

  // Children are pushed after their consumer, so they run first (the work list is a stack). A
  // missing required child evaluates to absent.
  static void then_children(std::vector<Task>& tasks, std::initializer_list<const FilterExpression*> children) {
    for (auto it = std::rbegin(children); it != std::rend(children); ++it)
      tasks.push_back(*it ? Task::visit(*it) : Task::emit(op(Op::PushAbsent)));
  }
  // Every child of `e`, in evaluation order, for the operators that take all their operands.
  static void then_all_children(std::vector<Task>& tasks, const FilterExpression& e) {
    std::vector<const FilterExpression*> children;
    e.for_each_child([&children](const FilterExpression* child) { children.push_back(child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      tasks.push_back(*it ? Task::visit(*it) : Task::emit(op(Op::PushAbsent)));
  }

  void visit(const FilterExpression& e, std::vector<Task>& tasks, std::vector<Instr>& code) {
    auto emit_now = [&](Instr i) { code.push_back(i); };
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, filter::Literal>) {
            emit_now(op(Op::PushLiteral, 0, literal(n.value)));
          } else if constexpr (std::is_same_v<T, filter::Variable>) {
            emit_now(op(Op::PushColumn, 0, column_of(n.name)));
          } else if constexpr (std::is_same_v<T, filter::Property>) {
            uint32_t column = column_of(n.variable);
            note_property_column(column);
            emit_now(op(Op::PushProperty, 0, column, property_key(n.property)));
          } else if constexpr (std::is_same_v<T, filter::Binary>) {
            if (fused_compare(n, code)) return;
            tasks.push_back(Task::emit(n.op == BinaryOp::In ? op(Op::In)
                                                                  : op(Op::Binary, static_cast<uint8_t>(n.op))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::Unary>) {
            tasks.push_back(Task::emit(op(Op::Unary, static_cast<uint8_t>(n.op))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::FunctionCall>) {
            function_call(e, n, tasks, code);
          } else if constexpr (std::is_same_v<T, filter::List>) {
            tasks.push_back(Task::emit(op(Op::MakeList, 0, static_cast<uint32_t>(n.elements.size()))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::Map>) {
            auto first = static_cast<uint32_t>(out_.keys.size());
            for (const filter::MapEntry& entry : n.entries) key(entry.key);
            tasks.push_back(Task::emit(op(Op::MakeMap, 0, first, static_cast<uint32_t>(n.entries.size()))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::IndexAccess>) {
            tasks.push_back(Task::emit(op(Op::Index)));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::SliceAccess>) {
            uint8_t flags = (n.start ? 1 : 0) | (n.end ? 2 : 0);
            tasks.push_back(Task::emit(op(Op::Slice, flags)));
            if (n.end) tasks.push_back(Task::visit(n.end.get()));
            if (n.start) tasks.push_back(Task::visit(n.start.get()));
            then_children(tasks, {n.base.get()});
          } else if constexpr (std::is_same_v<T, filter::Case>) {
            case_expression(n, tasks);
          } else if constexpr (std::is_same_v<T, filter::Id>) {
            emit_now(op(Op::IdOf, 0, column_of(n.variable)));
          } else if constexpr (std::is_same_v<T, filter::Labels>) {
            labels_of(column_of(n.variable), code);
          } else if constexpr (std::is_same_v<T, filter::Type>) {
            type_of(column_of(n.variable), code);
          } else if constexpr (std::is_same_v<T, filter::ListComprehension>) {
            uint32_t filter = n.filter_expr ? compile(*n.filter_expr, &n.variable) : kNoProgram;
            uint32_t map = n.map_expr ? compile(*n.map_expr, &n.variable) : kNoProgram;
            tasks.push_back(Task::emit(op(Op::Comprehension, 0, filter, map)));
            then_children(tasks, {n.list_expr.get()});
          } else if constexpr (std::is_same_v<T, filter::ExistsSubquery>) {
            out_.exists.push_back(
                ExistsPattern{n.plan ? kNoColumn : column_of(n.start_variable), n.edge_type, n.end_labels, n.direction, n.plan});
            out_.walks_adjacency = true;
            emit_now(op(Op::Exists, 0, static_cast<uint32_t>(out_.exists.size() - 1)));
          }
        },
        e.node);
  }

  // `n.prop <op> literal` (either order) becomes one instruction that compares the stored value in
  // place: the common filter shape pays no stack traffic and copies no value.
  bool fused_compare(const filter::Binary& n, std::vector<Instr>& code) {
    if (!is_comparison(n.op) || !n.left || !n.right) return false;
    const auto* lp = std::get_if<filter::Property>(&n.left->node);
    const auto* rp = std::get_if<filter::Property>(&n.right->node);
    const auto* ll = std::get_if<filter::Literal>(&n.left->node);
    const auto* rl = std::get_if<filter::Literal>(&n.right->node);
    const filter::Property* prop = lp && rl ? lp : rp && ll ? rp : nullptr;
    if (!prop) return false;
    const Value& value = lp ? rl->value : ll->value;
    BinaryOp o = lp ? n.op : mirrored(n.op);
    uint32_t column = column_of(prop->variable);
    note_property_column(column);
    code.push_back(op(Op::PropertyCompare, static_cast<uint8_t>(o), column, property_key(prop->property), literal(value)));
    return true;
  }

  void labels_of(uint32_t column, std::vector<Instr>& code) {
    out_.record_structures |= LpgStore::RecordReader::kNodes | LpgStore::RecordReader::kLabelNames |
                              LpgStore::RecordReader::kNodeLabels;
    code.push_back(op(Op::LabelsOf, 0, column));
  }
  void type_of(uint32_t column, std::vector<Instr>& code) {
    out_.record_structures |= LpgStore::RecordReader::kEdges | LpgStore::RecordReader::kEdgeTypeNames;
    code.push_back(op(Op::TypeOf, 0, column));
  }

  // Unknown names and wrong counts are refused before planning; here they are simply absent.
  void function_call(const FilterExpression& e, const filter::FunctionCall& n, std::vector<Task>& tasks,
                     std::vector<Instr>& code) {
    const FunctionInfo* f = find_function(n.name);
    if (!f || !accepts_argument_count(*f, n.args.size()) || f->kind == FunctionKind::Aggregate) {
      code.push_back(op(Op::PushAbsent));
      return;
    }
    if (f->kind == FunctionKind::Value) {
      out_.functions.push_back(f);
      tasks.push_back(Task::emit(op(Op::ValueFunction, 0, static_cast<uint32_t>(n.args.size()),
                                    static_cast<uint32_t>(out_.functions.size() - 1))));
      then_all_children(tasks, e);
      return;
    }
    // id, type, labels and haslabel name a variable; any other first argument gives absent.
    const filter::Variable* var = n.args[0] ? std::get_if<filter::Variable>(&n.args[0]->node) : nullptr;
    if (!var) {
      code.push_back(op(Op::PushAbsent));
      return;
    }
    switch (f->id) {
      case FunctionId::Id: code.push_back(op(Op::IdOf, 0, column_of(var->name))); return;
      case FunctionId::Type: type_of(column_of(var->name), code); return;
      case FunctionId::Labels: labels_of(column_of(var->name), code); return;
      default:  // HasLabel
        out_.record_structures |= LpgStore::RecordReader::kNodes | LpgStore::RecordReader::kLabelNames |
                                  LpgStore::RecordReader::kNodeLabels;
        tasks.push_back(Task::emit(op(Op::HasLabel, 0, column_of(var->name))));
        then_children(tasks, {n.args[1].get()});
        return;
    }
  }

  //   [operand]
  //   per clause: cond, Case(Operand)Test next end, result, Jump end, next:
  //   [Pop operand], else or Null, end:
  void case_expression(const filter::Case& n, std::vector<Task>& tasks) {
    uint32_t end = next_label_++;
    std::vector<Task> seq;  // in execution order; pushed reversed below
    if (n.operand) {
      seq.push_back(Task::visit(n.operand.get()));
    }
    for (const filter::WhenClause& w : n.when_clauses) {
      uint32_t next = next_label_++;
      seq.push_back(w.condition ? Task::visit(w.condition.get()) : Task::emit(op(Op::PushAbsent)));
      seq.push_back(Task::emit(op(n.operand ? Op::CaseOperandTest : Op::CaseTest, 0, next, end)));
      seq.push_back(w.result ? Task::visit(w.result.get()) : Task::emit(op(Op::PushAbsent)));
      seq.push_back(Task::emit(op(Op::Jump, 0, end)));
      seq.push_back(Task::mark(next));
    }
    if (n.operand) seq.push_back(Task::emit(op(Op::Pop)));
    seq.push_back(n.else_clause ? Task::visit(n.else_clause.get()) : Task::emit(op(Op::PushLiteral, 0, literal(Value::null()))));
    seq.push_back(Task::mark(end));
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) tasks.push_back(std::move(*it));
  }

  // Inside a comprehension only the element is visible: its name gives the element, a property of
  // it gives the element's map entry; Binary and Unary work as usual (In gives absent), the rest is
  // absent.
  void visit_reduced(const FilterExpression& e, const std::string& element, std::vector<Task>& tasks) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, filter::Literal>) {
            tasks.push_back(Task::emit(op(Op::PushLiteral, 0, literal(n.value))));
          } else if constexpr (std::is_same_v<T, filter::Variable>) {
            tasks.push_back(Task::emit(n.name == element ? op(Op::PushElement) : op(Op::PushAbsent)));
          } else if constexpr (std::is_same_v<T, filter::Property>) {
            tasks.push_back(Task::emit(n.variable == element ? op(Op::PushElementField, 0, 0, key(n.property))
                                                             : op(Op::PushAbsent)));
          } else if constexpr (std::is_same_v<T, filter::Binary>) {
            // eval_binary_op gives absent for In: the reduced evaluator has no list test.
            tasks.push_back(Task::emit(op(Op::Binary, static_cast<uint8_t>(n.op))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::Unary>) {
            tasks.push_back(Task::emit(op(Op::Unary, static_cast<uint8_t>(n.op))));
            then_all_children(tasks, e);
          } else {
            tasks.push_back(Task::emit(op(Op::PushAbsent)));
          }
        },
        e.node);
  }

  Compiled& out_;
  const VariableColumns& variables_;
  uint32_t next_label_ = 0;
};

}  // namespace

Compiled compile(const FilterExpression& expression, const VariableColumns& variables) {
  Compiled out;
  Compiler(out, variables).compile(expression, nullptr);
  return out;
}

}  // namespace tessarn::expr

namespace tessarn {

// The shape the compiler fuses into one PropertyCompare instruction, on a given column.
std::optional<PropertyTest> as_property_test(const FilterExpression& expression, const VariableColumns& columns,
                                             uint64_t column) {
  const auto* n = std::get_if<filter::Binary>(&expression.node);
  if (!n || !is_comparison(n->op) || !n->left || !n->right) return std::nullopt;
  const auto* lp = std::get_if<filter::Property>(&n->left->node);
  const auto* rp = std::get_if<filter::Property>(&n->right->node);
  const auto* ll = std::get_if<filter::Literal>(&n->left->node);
  const auto* rl = std::get_if<filter::Literal>(&n->right->node);
  const filter::Property* prop = lp && rl ? lp : rp && ll ? rp : nullptr;
  if (!prop) return std::nullopt;
  auto it = columns.find(prop->variable);
  if (it == columns.end() || it->second != column) return std::nullopt;
  return PropertyTest{prop->property, lp ? n->op : expr::mirrored(n->op), lp ? rl->value : ll->value};
}

}  // namespace tessarn
