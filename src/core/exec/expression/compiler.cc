// Compiles a FilterExpression into postfix programs with an explicit work list (no recursion per
// tree level). The parts of a comprehension or reduce are separate programs that see the row's
// columns and every enclosing comprehension's variable (held in local slots); compiling them nests
// one level per comprehension level, at most kMaxComprehensionDepth.

#include <algorithm>

#include "core/exec/expression/functions.h"
#include "core/exec/expression/program.h"
#include "core/exec/expression/property_test.h"
#include "core/store/lpg_store.h"

namespace tessarn::expr {

namespace {

// Swaps the direction of an ordered comparison so that `literal op prop` can be rewritten as `prop
// op' literal`; for example, `5 < n.age` becomes `n.age > 5`.
BinaryOp mirrored(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return BinaryOp::Gt;
    case BinaryOp::Le: return BinaryOp::Ge;
    case BinaryOp::Gt: return BinaryOp::Lt;
    case BinaryOp::Ge: return BinaryOp::Le;
    default: return op;  // Eq and Ne are symmetric
  }
}

// Appends programs, literals, keys and side tables to one shared Compiled, and instructions refer
// to those tables by index, so entries are only ever appended. The label counter, the local slot
// counter and the scope list live on the compiler and span every nested program.
class Compiler {
 public:
  Compiler(Compiled& out, const VariableColumns& variables) : out_(out), variables_(variables) {}

  // Compiles `root` into a new program and returns its index.
  uint32_t compile(const FilterExpression& root) {
    // The program slot is reserved before anything is visited, so comprehension parts compiled
    // during the visit get later indexes; the root expression of the top-level call therefore
    // lands at index 0, which is the program the evaluator runs.
    auto index = static_cast<uint32_t>(out_.programs.size());
    out_.programs.emplace_back();
    std::vector<Instr> code;
    std::vector<uint32_t> label_pc;
    std::vector<Task> tasks;
    tasks.push_back(Task::visit(&root));
    // Visit expands a node into further tasks or emits its instruction directly, Emit appends an
    // instruction queued earlier, and Label records the index of the next instruction to be
    // emitted.
    while (!tasks.empty()) {
      Task t = std::move(tasks.back());
      tasks.pop_back();
      switch (t.kind) {
        case Task::Emit: code.push_back(t.instr); break;
        case Task::Label:
          // Label numbers come from the compiler-wide counter, so a program's labels need not
          // start at 0; the table grows to the largest label seen so far.
          if (t.label >= label_pc.size()) label_pc.resize(t.label + 1);
          label_pc[t.label] = static_cast<uint32_t>(code.size());
          break;
        case Task::Visit: visit(*t.expr, tasks, code); break;
      }
    }
    // Jump operands hold label numbers until here.
    for (Instr& in : code) {
      // After this pass, Jump and JumpIfAbsent carry their target in `a`, and the two case tests
      // carry the next-clause target in `a` and the end target in `b`.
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
    // The program is stored by index and not through a reference taken earlier, because nested
    // compile calls grow out_.programs and may move its elements.
    out_.programs[index] = std::move(code);
    return index;
  }

 private:
  // One entry of the work list: visit a subexpression, emit a prepared instruction, or mark a
  // label. Each kind uses only its own field.
  struct Task {
    enum Kind : uint8_t { Visit, Emit, Label } kind;
    const FilterExpression* expr = nullptr;
    Instr instr{};
    uint32_t label = 0;
    static Task visit(const FilterExpression* e) { return Task{Visit, e, {}, 0}; }
    static Task emit(Instr i) { return Task{Emit, nullptr, i, 0}; }
    static Task mark(uint32_t l) { return Task{Label, nullptr, {}, l}; }
  };

  // The slot of a comprehension variable in scope (the innermost of a name), or kNoColumn.
  uint32_t local_of(const std::string& name) const {
    // The search runs from the innermost binding outwards, so an inner comprehension that reuses a
    // name shadows the outer one.
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it)
      if (it->first == name) return it->second;
    return kNoColumn;
  }
  // Unknown names and names hidden by a local both give kNoColumn, and so does a map entry at or
  // above kNoColumn.
  uint32_t column_of(const std::string& name) const {
    if (local_of(name) != kNoColumn) return kNoColumn;  // a local hides a column of its name
    auto it = variables_.find(name);
    if (it == variables_.end() || it->second >= kNoColumn) return kNoColumn;
    return static_cast<uint32_t>(it->second);
  }
  // Each call appends, so equal literals get separate entries. The returned index is what
  // instructions carry in their operands.
  uint32_t literal(Value v) {
    out_.literals.push_back(std::move(v));
    return static_cast<uint32_t>(out_.literals.size() - 1);
  }
  uint32_t key(const std::string& k) {
    out_.keys.push_back(k);
    return static_cast<uint32_t>(out_.keys.size() - 1);
  }
  // Works like key, but also records the index in property_keys, so begin() resolves a store
  // property column for it.
  uint32_t property_key(const std::string& k) {
    uint32_t index = key(k);
    out_.property_keys.push_back(index);
    return index;
  }
  // Keeps property_columns free of duplicates. begin() scans this list to choose the record
  // structures for the chunk-wide reader.
  void note_property_column(uint32_t column) {
    if (std::find(out_.property_columns.begin(), out_.property_columns.end(), column) == out_.property_columns.end())
      out_.property_columns.push_back(column);
  }
  static Instr op(Op o, uint8_t sub = 0, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) { return Instr{o, sub, a, b, c}; }

  // Children are pushed after their consumer, so they run first (the work list is a stack). A
  // missing required child evaluates to absent.
  static void then_children(std::vector<Task>& tasks, std::initializer_list<const FilterExpression*> children) {
    // Walks the list backwards so the first child ends up on top of the work list and is visited
    // first; its code is emitted first.
    for (auto it = std::rbegin(children); it != std::rend(children); ++it)
      tasks.push_back(*it ? Task::visit(*it) : Task::emit(op(Op::PushAbsent)));
  }
  // Every child of `e`, in evaluation order, for the operators that take all their operands.
  static void then_all_children(std::vector<Task>& tasks, const FilterExpression& e) {
    // Collects the children first so they can be pushed in reverse. A null child becomes
    // PushAbsent.
    std::vector<const FilterExpression*> children;
    e.for_each_child([&children](const FilterExpression* child) { children.push_back(child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      tasks.push_back(*it ? Task::visit(*it) : Task::emit(op(Op::PushAbsent)));
  }

  // Leaf nodes emit at once. Operators queue their own instruction first and their children after
  // it, so the children's code comes first and leaves the operands on the value stack in order.
  void visit(const FilterExpression& e, std::vector<Task>& tasks, std::vector<Instr>& code) {
    auto emit_now = [&](Instr i) { code.push_back(i); };
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, filter::Literal>) {
            emit_now(op(Op::PushLiteral, 0, literal(n.value)));
          } else if constexpr (std::is_same_v<T, filter::Variable>) {
            // A name bound by an enclosing comprehension reads its local slot; any other name
            // reads the row's column.
            if (uint32_t slot = local_of(n.name); slot != kNoColumn) emit_now(op(Op::PushLocal, 0, slot));
            else emit_now(op(Op::PushColumn, 0, column_of(n.name)));
          } else if constexpr (std::is_same_v<T, filter::Property>) {
            // A property of a local is looked up by key inside the local map. It never reaches the
            // store, so no property column or property key is recorded for it.
            if (uint32_t slot = local_of(n.variable); slot != kNoColumn) {
              emit_now(op(Op::PushLocalField, 0, slot, key(n.property)));
              return;
            }
            uint32_t column = column_of(n.variable);
            note_property_column(column);
            emit_now(op(Op::PushProperty, 0, column, property_key(n.property)));
          } else if constexpr (std::is_same_v<T, filter::Binary>) {
            // A comparison between a property and a literal becomes one instruction. Every other
            // binary operator evaluates both sides onto the stack first.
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
            // The entry keys are appended contiguously, so MakeMap needs only the first key index
            // and the count. For example, 3 entries whose first key is 7 use keys 7, 8 and 9.
            auto first = static_cast<uint32_t>(out_.keys.size());
            for (const filter::MapEntry& entry : n.entries) key(entry.key);
            tasks.push_back(Task::emit(op(Op::MakeMap, 0, first, static_cast<uint32_t>(n.entries.size()))));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::IndexAccess>) {
            tasks.push_back(Task::emit(op(Op::Index)));
            then_all_children(tasks, e);
          } else if constexpr (std::is_same_v<T, filter::SliceAccess>) {
            // Bit 0 marks a written start and bit 1 a written end. The evaluator pops only the
            // flagged bounds.
            uint8_t flags = (n.start ? 1 : 0) | (n.end ? 2 : 0);
            tasks.push_back(Task::emit(op(Op::Slice, flags)));
            // End is pushed before start, and base last, so execution runs base, start, end, and
            // the end bound is left on top of the stack.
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
            // Past the nesting limit the whole comprehension yields absent instead of compiling
            // another level.
            if (depth_ >= kMaxComprehensionDepth) {
              emit_now(op(Op::PushAbsent));
              return;
            }
            ++depth_;
            // The slot counter never goes down, so each comprehension variable in the expression
            // gets its own slot, even one whose scope has already closed.
            uint32_t slot = out_.local_count++;
            locals_.emplace_back(n.variable, slot);
            // The filter and map parts are compiled as separate programs while the variable is in
            // scope. The instruction carries their indexes, with kNoProgram for an omitted part.
            uint32_t filter = n.filter_expr ? compile(*n.filter_expr) : kNoProgram;
            uint32_t map = n.map_expr ? compile(*n.map_expr) : kNoProgram;
            locals_.pop_back();
            --depth_;
            tasks.push_back(Task::emit(op(Op::Comprehension, 0, filter, map, slot)));
            then_children(tasks, {n.list_expr.get()});
          } else if constexpr (std::is_same_v<T, filter::Reduce>) {
            // Without a step there is nothing to fold, so the reduce yields absent, the same as
            // one nested too deep.
            if (depth_ >= kMaxComprehensionDepth || !n.step) {
              emit_now(op(Op::PushAbsent));
              return;
            }
            ++depth_;
            // Two fresh slots are used, one for the accumulator and one for the element, and the
            // step program sees both names.
            uint32_t accumulator = out_.local_count++;
            uint32_t element = out_.local_count++;
            locals_.emplace_back(n.accumulator, accumulator);
            locals_.emplace_back(n.variable, element);
            uint32_t step = compile(*n.step);
            locals_.pop_back();
            locals_.pop_back();
            --depth_;
            tasks.push_back(Task::emit(op(Op::Reduce, 0, step, accumulator, element)));
            // init runs before list, so when Reduce runs the list is on top of the stack and the
            // initial value lies under it.
            then_children(tasks, {n.init.get(), n.list.get()});
          } else if constexpr (std::is_same_v<T, filter::ExistsSubquery>) {
            // A subquery with a plan carries the plan whole and needs no start column. Otherwise
            // the start variable's column, edge type, end labels and direction describe the
            // pattern. walks_adjacency makes the evaluator skip its chunk-wide reader.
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
    // Exactly one side must be a property and the other a literal. Two properties or two literals
    // fall back to the general path.
    const filter::Property* prop = lp && rl ? lp : rp && ll ? rp : nullptr;
    if (!prop) return false;
    const Value& value = lp ? rl->value : ll->value;
    // When the literal is on the left the operator is mirrored, so the instruction always reads
    // `property op literal`.
    BinaryOp o = lp ? n.op : mirrored(n.op);
    uint32_t column = column_of(prop->variable);
    note_property_column(column);
    code.push_back(op(Op::PropertyCompare, static_cast<uint8_t>(o), column, property_key(prop->property), literal(value)));
    return true;
  }

  void labels_of(uint32_t column, std::vector<Instr>& code) {
    // Labels need the node records, the label name table and each node's label set. The bits
    // accumulate in record_structures for the chunk-wide reader.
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
    // Aggregates yield absent here, as unknown names and wrong argument counts do.
    const FunctionInfo* f = find_function(n.name);
    if (!f || !accepts_argument_count(*f, n.args.size()) || f->kind == FunctionKind::Aggregate) {
      code.push_back(op(Op::PushAbsent));
      return;
    }
    // Value functions first try a direct read of a row's node or edge. Failing that, their
    // arguments are evaluated and the function receives that many stack values.
    if (f->kind == FunctionKind::Value && entity_read(*f, n, code, tasks)) return;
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
    // The default branch treats every remaining entity function as haslabel.
    switch (f->id) {
      case FunctionId::Id: code.push_back(op(Op::IdOf, 0, column_of(var->name))); return;
      case FunctionId::Type: type_of(column_of(var->name), code); return;
      case FunctionId::Labels: labels_of(column_of(var->name), code); return;
      default:  // HasLabel
        out_.record_structures |= LpgStore::RecordReader::kNodes | LpgStore::RecordReader::kLabelNames |
                                  LpgStore::RecordReader::kLabelIndex;
        // A written label is read from the constants: no copy of it per row.
        if (const auto* label = n.args[1] ? std::get_if<filter::Literal>(&n.args[1]->node) : nullptr;
            label && label->value.kind() == ValueKind::String) {
          code.push_back(op(Op::HasLabelLiteral, 0, column_of(var->name), 0, literal(label->value)));
          return;
        }
        // A computed label is evaluated onto the stack, and HasLabel replaces it with the result.
        tasks.push_back(Task::emit(op(Op::HasLabel, 0, column_of(var->name))));
        then_children(tasks, {n.args[1].get()});
        return;
    }
  }

  //   [operand]
  //   per clause: cond, Case(Operand)Test next end, result, Jump end, next:
  //   [Pop operand], else or Null, end:
  void case_expression(const filter::Case& n, std::vector<Task>& tasks) {
    // seq is built in execution order and pushed reversed onto the stack-shaped work list. With no
    // operand and one clause the code is: cond, CaseTest L1 L0, result, Jump L0, L1: else, L0:. A
    // false or unknown condition falls through to the else branch; a true one runs the result and
    // jumps to the end.
    uint32_t end = next_label_++;
    std::vector<Task> seq;  // in execution order; pushed reversed below
    if (n.operand) {
      seq.push_back(Task::visit(n.operand.get()));
    }
    for (const filter::WhenClause& w : n.when_clauses) {
      uint32_t next = next_label_++;
      seq.push_back(w.condition ? Task::visit(w.condition.get()) : Task::emit(op(Op::PushAbsent)));
      // CaseOperandTest compares the candidate with the operand that lies under it and pops the
      // operand on a match. The Pop below therefore runs only when every clause missed.
      seq.push_back(Task::emit(op(n.operand ? Op::CaseOperandTest : Op::CaseTest, 0, next, end)));
      seq.push_back(w.result ? Task::visit(w.result.get()) : Task::emit(op(Op::PushAbsent)));
      seq.push_back(Task::emit(op(Op::Jump, 0, end)));
      seq.push_back(Task::mark(next));
    }
    if (n.operand) seq.push_back(Task::emit(op(Op::Pop)));
    // Without ELSE the result is the literal NULL.
    seq.push_back(n.else_clause ? Task::visit(n.else_clause.get()) : Task::emit(op(Op::PushLiteral, 0, literal(Value::null()))));
    seq.push_back(Task::mark(end));
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) tasks.push_back(std::move(*it));
  }

  // keys(v), properties(v) and exists(v.key) on a row's variable read the node or edge it holds;
  // they fall back to the plain function at run time for other values.
  bool entity_read(const FunctionInfo& f, const filter::FunctionCall& n, std::vector<Instr>& code,
                   std::vector<Task>& tasks) {
    // Only one-argument calls qualify. A false return sends the call down the general
    // value-function path.
    if (n.args.size() != 1 || !n.args[0]) return false;
    if (f.id == FunctionId::Keys || f.id == FunctionId::Properties) {
      const auto* var = std::get_if<filter::Variable>(&n.args[0]->node);
      // A comprehension local is not a row column, so keys() or properties() over it go through
      // the plain function.
      if (!var || local_of(var->name) != kNoColumn) return false;
      out_.functions.push_back(&f);
      out_.reads_entities = true;
      // sub 1 asks for the key list and 0 for the property map. `b` indexes the function that
      // handles values which are not entities.
      code.push_back(op(Op::PropertiesOf, f.id == FunctionId::Keys ? 1 : 0, column_of(var->name),
                        static_cast<uint32_t>(out_.functions.size() - 1)));
      return true;
    }
    if (f.id == FunctionId::Exists) {
      // exists(m.key) on any other value: m.key reads as an index of m by its key.
      const auto* entry = std::get_if<filter::IndexAccess>(&n.args[0]->node);
      // Only a string literal key qualifies; exists(m[expr]) with any other index takes the
      // general path.
      const auto* key_literal = entry && entry->index ? std::get_if<filter::Literal>(&entry->index->node) : nullptr;
      if (entry && entry->base && key_literal && key_literal->value.kind() == ValueKind::String) {
        // The base is evaluated onto the stack and EntryExists tests the map it leaves there; the
        // key string is stored once in keys.
        tasks.push_back(Task::emit(op(Op::EntryExists, 0, 0, key(std::string(key_literal->value.as_string())))));
        tasks.push_back(Task::visit(entry->base.get()));
        return true;
      }
      const auto* prop = std::get_if<filter::Property>(&n.args[0]->node);
      if (!prop || local_of(prop->variable) != kNoColumn) return false;
      uint32_t column = column_of(prop->variable);
      note_property_column(column);
      code.push_back(op(Op::PropertyExists, 0, column, property_key(prop->property)));
      return true;
    }
    return false;
  }

  // Receives every program and table, and nested compile calls append to this same object.
  Compiled& out_;
  const VariableColumns& variables_;
  // Shared by every program this compiler builds, so label numbers never collide between nested
  // programs.
  uint32_t next_label_ = 0;
  std::vector<std::pair<std::string, uint32_t>> locals_;  // comprehension variables in scope, outermost first
  uint32_t depth_ = 0;                                     // comprehension nesting being compiled
};

}  // namespace

// Program 0 of the result is the root expression.
Compiled compile(const FilterExpression& expression, const VariableColumns& variables) {
  Compiled out;
  Compiler(out, variables).compile(expression);
  return out;
}

}  // namespace tessarn::expr

namespace tessarn {

// The shape the compiler fuses into one PropertyCompare instruction, on a given column.
std::optional<PropertyTest> as_property_test(const FilterExpression& expression, const VariableColumns& columns,
                                             uint64_t column) {
  // Recognises the same shape as fused_compare and returns nullopt for any other shape, an unknown
  // variable, or a variable mapped to a different column. The operator is mirrored the same way,
  // so `3 <= n.x` yields the test `x >= 3`.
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
