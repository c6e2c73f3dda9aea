/*
 * Tests the filter expression evaluator against a small graph store. Each case builds an
 * expression tree and evaluates it on row 0 of a one-row chunk. It then compares the optional
 * result, where an empty optional (absent) is kept apart from a stored NULL value. In SetUp, the
 * EvaluatorTest fixture creates two nodes and one edge in an LpgStore, lays their ids into chunk
 * columns and maps variable names to column indexes; eval hands chunk, row, variable map and store
 * to eval_expr. Table-driven tests feed check(), which calls each case's factory so every
 * evaluation gets a freshly built tree. The later tests drive ExpressionPredicate over multi-row
 * chunks, and NodeRows checks that select() and row-by-row evaluate() keep the same rows.
 */
#include "core/exec/expression/evaluator.h"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/expression/expression_predicate.h"
#include "core/exec/expression/value_ops.h"

namespace tessarn {
namespace {

using E = FilterExpressionPtr;
using Op = BinaryOp;
using FE = FilterExpression;

// Builder shorthands that wrap FilterExpression factories so test cases read close to query text;
// lit wraps any Value, while i, f, s, b and null fix its type.
E lit(Value v) { return FE::literal(std::move(v)); }
E i(int64_t v) { return lit(Value::integer(v)); }
E f(double v) { return lit(Value::floating(v)); }
E s(std::string_view v) { return lit(Value::string(v)); }
E b(bool v) { return lit(Value::boolean(v)); }
E null() { return lit(Value::null()); }
// var reads a bound column by name; prop reads property p of the entity bound to variable v.
E var(std::string name) { return FE::variable(std::move(name)); }
E prop(std::string v, std::string p) { return FE::property(std::move(v), std::move(p)); }
E bin(E l, Op op, E r) { return FE::binary(std::move(l), op, std::move(r)); }
E un(UnaryOp op, E x) { return FE::unary(op, std::move(x)); }
// Moves each argument through make_args into the argument list of a call to the function named by
// name. The name is passed exactly as written, so tests can check how upper and lower case are
// handled.
template <typename... Ts>
E fn(std::string name, Ts... args) {
  return FE::function_call(std::move(name), make_args(std::move(args)...));
}
// Builds a list expression from sub-expressions, unlike lit(ilist(...)), which is one constant
// list value. The difference shows in AbsentDiffersFromNull: elements that evaluate to absent are
// dropped from a built list.
template <typename... Ts>
E list(Ts... xs) {
  return FE::list(make_args(std::move(xs)...));
}
// Builds a constant list Value of integers, e.g. ilist({1, 3}) gives [1, 3]; an empty initializer
// list gives an empty list.
Value ilist(std::initializer_list<int64_t> xs) {
  std::vector<Value> out;
  for (int64_t x : xs) out.push_back(Value::integer(x));
  return Value::list(std::move(out));
}

// Extremes of int64_t for the overflow, wrapping and saturation cases, e.g. kMax + 1 is expected
// to wrap to kMin.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// A small graph and a one-row chunk binding n (Person Ann, 30), m (no labels), e (n-KNOWS->m),
// x (an integer column) and nil (a NULL node).
class EvaluatorTest : public ::testing::Test {
 protected:
  // Rebuilt before each test. Ann's node gets age 30, a name, a property explicitly set to NULL
  // (read back as a NULL value, not absent) and a two-string list; the edge gets weight 1.5. n
  // carries the Person label and m none, and every write uses epoch 0 with no transaction.
  void SetUp() override {
    store_ = LpgStore::with_config();
    EpochId e0(0);
    n_ = store_->create_node_versioned({"Person"}, e0, kNoTransaction);
    m_ = store_->create_node_versioned({}, e0, kNoTransaction);
    e_ = store_->create_edge_versioned(n_, m_, "KNOWS", e0, kNoTransaction);
    store_->set_node_property(n_, "age", Value::integer(30));
    store_->set_node_property(n_, "name", Value::string("Ann"));
    store_->set_node_property(n_, "nothing", Value::null());
    store_->set_node_property(n_, "tags", Value::list({Value::string("a"), Value::string("b")}));
    store_->set_edge_property(e_, "weight", Value::floating(1.5));
    // Column types in the same order as the indexes in variables_: n, m, e, x, nil.
    const LogicalType types[] = {LogicalType::node(), LogicalType::node(), LogicalType::edge(), LogicalType::int64(),
                                 LogicalType::node()};
    // Capacity of one row; count is set by hand once each column has received its single entry.
    chunk_ = DataChunk::with_capacity(types, 1);
    chunk_.columns[0].push_node_id(n_);
    chunk_.columns[1].push_node_id(m_);
    chunk_.columns[2].push_edge_id(e_);
    chunk_.columns[3].push_value(Value::integer(7));
    // Column 4 holds a NULL instead of a node id, which makes nil a NULL node variable.
    chunk_.columns[4].push_null();
    chunk_.count = 1;
    // ghost points at column 99, past the five real columns, so a binding has no column behind it;
    // nobody is left out of the map altogether.
    variables_ = {{"n", 0}, {"m", 1}, {"e", 2}, {"x", 3}, {"nil", 4}, {"ghost", 99}};
  }

  // Always evaluates row 0, the chunk's only row.
  std::optional<Value> eval(const E& e) { return eval_expr(*e, chunk_, 0, variables_, store_); }

  // One table entry: a label for failure messages, a factory that builds a new expression tree,
  // and the expected optional result, empty for absent.
  struct Case {
    const char* what;
    std::function<E()> make;
    std::optional<Value> expected;
  };
  // Compares optionals, so absent and Value::null() count as different results; the failure
  // message prints both sides with debug(), or the word absent.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::optional<Value> got = eval(c.make());
      EXPECT_EQ(got, c.expected) << c.what << ": got " << (got ? got->debug() : "absent") << ", expected "
                                 << (c.expected ? c.expected->debug() : "absent");
    }
  }

  std::shared_ptr<LpgStore> store_;
  NodeId n_, m_;
  EdgeId e_;
  DataChunk chunk_;
  VariableColumns variables_;
};

// A disengaged optional, the expected result when the evaluator yields nothing, as opposed to a
// NULL value.
const std::optional<Value> kAbsent;
// Shorthands for expected boolean results.
Value T() { return Value::boolean(true); }
Value F() { return Value::boolean(false); }

// Absent comes from missing properties, unknown or out-of-range variables, and properties of NULL
// nodes or plain integer columns, while a stored NULL or a NULL literal gives a NULL value. IS
// NULL treats both alike, but = and list building tell them apart: null = null is true while
// missing = null is absent, and a list keeps a NULL but drops an absent element.
TEST_F(EvaluatorTest, AbsentDiffersFromNull) {
  check({
      {"missing property", [] { return prop("n", "missing"); }, kAbsent},
      {"stored null", [] { return prop("n", "nothing"); }, Value::null()},
      {"missing IS NULL", [] { return un(UnaryOp::IsNull, prop("n", "missing")); }, T()},
      {"stored null IS NULL", [] { return un(UnaryOp::IsNull, prop("n", "nothing")); }, T()},
      {"missing IS NOT NULL", [] { return un(UnaryOp::IsNotNull, prop("n", "missing")); }, F()},
      {"NOT missing", [] { return un(UnaryOp::Not, prop("n", "missing")); }, kAbsent},
      {"NOT null", [] { return un(UnaryOp::Not, null()); }, kAbsent},
      {"null = null", [] { return bin(null(), Op::Eq, null()); }, T()},
      {"missing = null", [] { return bin(prop("n", "missing"), Op::Eq, null()); }, kAbsent},
      {"null <> 1", [] { return bin(null(), Op::Ne, i(1)); }, T()},
      {"true AND null", [] { return bin(b(true), Op::And, null()); }, kAbsent},
      {"true AND missing", [] { return bin(b(true), Op::And, prop("n", "missing")); }, kAbsent},
      {"unknown variable", [] { return var("nobody"); }, kAbsent},
      {"variable beyond the chunk", [] { return var("ghost"); }, kAbsent},
      {"NULL node variable", [] { return var("nil"); }, Value::null()},
      {"property of a NULL node", [] { return prop("nil", "age"); }, kAbsent},
      {"property of an integer column", [] { return prop("x", "age"); }, kAbsent},
      {"list leaves absent out", [] { return list(i(1), prop("n", "missing"), i(3)); }, ilist({1, 3})},
      {"list keeps null", [] { return list(null()); }, Value::list({Value::null()})},
  });
}

// Equality compares integers and floats by numeric value but does not equate 1 with '1', and a
// list is not equal even to an identical list. Ordering works within numbers or within strings, so
// true < false and 'a' < 1 are absent. 'B' < 'a' holds because 'B' (0x42) sorts before 'a' (0x61).
TEST_F(EvaluatorTest, EqualityAndOrdering) {
  check({
      {"1 = 1.0", [] { return bin(i(1), Op::Eq, f(1.0)); }, T()},
      {"[1] = [1]", [] { return bin(lit(ilist({1})), Op::Eq, lit(ilist({1}))); }, F()},
      {"true = true", [] { return bin(b(true), Op::Eq, b(true)); }, T()},
      {"'a' = 'a'", [] { return bin(s("a"), Op::Eq, s("a")); }, T()},
      {"1 = '1'", [] { return bin(i(1), Op::Eq, s("1")); }, F()},
      {"big ints exact", [] { return bin(i(kMax), Op::Eq, i(kMax - 1)); }, F()},
      {"true < false", [] { return bin(b(true), Op::Lt, b(false)); }, kAbsent},
      {"1 < 1.5", [] { return bin(i(1), Op::Lt, f(1.5)); }, T()},
      {"2.5 >= 2", [] { return bin(f(2.5), Op::Ge, i(2)); }, T()},
      {"'ab' > 'a'", [] { return bin(s("ab"), Op::Gt, s("a")); }, T()},
      {"'B' < 'a'", [] { return bin(s("B"), Op::Lt, s("a")); }, T()},
      {"1 < null", [] { return bin(i(1), Op::Lt, null()); }, kAbsent},
      {"'a' < 1", [] { return bin(s("a"), Op::Lt, i(1)); }, kAbsent},
      // The fused property-vs-literal comparison in either order.
      {"n.age > 29", [] { return bin(prop("n", "age"), Op::Gt, i(29)); }, T()},
      {"31 > n.age", [] { return bin(i(31), Op::Gt, prop("n", "age")); }, T()},
      {"30.0 = n.age", [] { return bin(f(30.0), Op::Eq, prop("n", "age")); }, T()},
      {"n.name < 1", [] { return bin(prop("n", "name"), Op::Lt, i(1)); }, kAbsent},
      {"n.missing <> 1", [] { return bin(prop("n", "missing"), Op::Ne, i(1)); }, kAbsent},
      {"e.weight <= 1.5", [] { return bin(prop("e", "weight"), Op::Le, f(1.5)); }, T()},
  });
}

// Operator spelling, padded with spaces, used only to build case labels; operators not listed
// print " ? ".
const char* text(Op op) {
  switch (op) {
    case Op::Lt: return " < ";
    case Op::Le: return " <= ";
    case Op::Gt: return " > ";
    case Op::Ge: return " >= ";
    case Op::Eq: return " = ";
    case Op::Ne: return " <> ";
    case Op::And: return " AND ";
    case Op::Or: return " OR ";
    case Op::Xor: return " XOR ";
    default: return " ? ";
  }
}

using Operand = std::pair<std::string, std::function<E()>>;

// NaN against any number: every ordering test is false, equality false, inequality true.
TEST_F(EvaluatorTest, NaNFailsEveryOrderingTest) {
  // A quiet NaN from std::nan; -nan flips its sign bit, and both are expected to behave alike.
  const double nan = std::nan("");
  // Second operands, each a label and a factory. They mix integers including kMin, infinities,
  // both NaNs and stored properties, so the fused property-versus-constant path is covered as
  // well.
  const Operand others[] = {
      {"1", [] { return i(1); }},
      {"min", [] { return i(kMin); }},
      {"1.0", [] { return f(1.0); }},
      {"inf", [] { return f(INFINITY); }},
      {"-inf", [] { return f(-INFINITY); }},
      {"NaN", [=] { return f(nan); }},
      {"-NaN", [=] { return f(-nan); }},
      {"n.age", [] { return prop("n", "age"); }},        // fused: a stored integer against a NaN constant
      {"e.weight", [] { return prop("e", "weight"); }},  // and a stored float
  };
  // Each operator paired with the boolean expected whenever one side is NaN; only <> is true.
  const std::pair<Op, bool> ops[] = {{Op::Lt, false}, {Op::Le, false}, {Op::Gt, false},
                                     {Op::Ge, false}, {Op::Eq, false}, {Op::Ne, true}};
  // Labels are collected apart from the cases and attached at the end, because push_back may
  // reallocate names and move its strings, which would leave earlier c_str() pointers dangling.
  std::vector<std::string> names;
  std::vector<Case> cases;
  for (const Operand& other : others) {
    for (const auto& op : ops) {
      const std::function<E()> make = other.second;
      const Op o = op.first;
      // 9 operands times 6 operators times both orders yields 108 cases, e.g. "NaN < 1" and "1 <
      // NaN".
      names.push_back("NaN" + (text(o) + other.first));
      // make and o are copied into the lambda, since the loop variables are gone by the time check
      // runs the factory.
      cases.push_back({nullptr, [=] { return bin(f(nan), o, make()); }, Value::boolean(op.second)});
      names.push_back(other.first + text(o) + "NaN");
      cases.push_back({nullptr, [=] { return bin(make(), o, f(nan)); }, Value::boolean(op.second)});
    }
  }
  // names[k] and cases[k] were pushed in step, so index k pairs each label with its case.
  for (size_t k = 0; k < cases.size(); ++k) cases[k].what = names[k].c_str();
  check(cases);
  // 0.0 / 0.0 yields NaN, so 0/0 >= 0 is false like any ordering test against NaN. Against a
  // string or NULL no comparison is defined, so the result is absent rather than false.
  check({
      {"NOT (NaN < 1)", [=] { return un(UnaryOp::Not, bin(f(nan), Op::Lt, i(1))); }, T()},
      {"0/0 >= 0", [] { return bin(bin(f(0.0), Op::Div, f(0.0)), Op::Ge, i(0)); }, F()},
      {"NaN < 'a'", [=] { return bin(f(nan), Op::Lt, s("a")); }, kAbsent},
      {"NaN < null", [=] { return bin(f(nan), Op::Lt, null()); }, kAbsent},
  });
}

// OR is true when either side is true, AND false when either side is false, whatever the other
// side is; otherwise both sides must be booleans. XOR always needs both.
TEST_F(EvaluatorTest, AndOrAreDecidedByOneSide) {
  // Operands that are absent (missing property, missing fused comparison, unknown variable, type
  // error), NULL, or a non-boolean value.
  const Operand others[] = {
      {"missing property", [] { return prop("n", "missing"); }},
      {"missing fused comparison", [] { return bin(prop("n", "missing"), Op::Gt, i(1)); }},
      {"unknown variable", [] { return var("nobody"); }},
      {"type error", [] { return bin(i(1), Op::Add, s("a")); }},
      {"null", [] { return null(); }},
      {"stored null", [] { return prop("n", "nothing"); }},
      {"integer", [] { return i(1); }},
      {"string", [] { return s("true"); }},
      {"list", [] { return lit(ilist({1})); }},
  };
  // Pairs an operator and a constant boolean side with the result expected against every operand
  // in others.
  struct Side {
    Op op;
    bool value;
    std::optional<Value> expected;  // with any of `others` on the other side
  };
  // Only a true side of OR or a false side of AND fixes the result; the other four entries stay
  // absent against every operand in others, e.g. false OR 1 and true AND null.
  const Side sides[] = {
      {Op::Or, true, T()},      {Op::And, false, F()},    {Op::Or, false, kAbsent},
      {Op::And, true, kAbsent}, {Op::Xor, true, kAbsent}, {Op::Xor, false, kAbsent},
  };
  std::vector<std::string> names;
  std::vector<Case> cases;
  // 6 sides times 9 operands times 2 orders gives 108 cases; the truth tables below add 12 more.
  for (const Side& side : sides) {
    for (const Operand& other : others) {
      const std::function<E()> make = other.second;
      const std::string value = side.value ? "true" : "false";
      names.push_back(value + text(side.op) + other.first);
      // side is captured by copy; the lambda reads side.value and side.op only when check calls
      // it.
      cases.push_back({nullptr, [=] { return bin(b(side.value), side.op, make()); }, side.expected});
      names.push_back(other.first + text(side.op) + value);
      cases.push_back({nullptr, [=] { return bin(make(), side.op, b(side.value)); }, side.expected});
    }
  }
  // Both booleans: the truth tables.
  for (bool x : {false, true}) {
    for (bool y : {false, true}) {
      // Expected results come from the C++ operators on the same bools, e.g. x = true and y =
      // false give AND false, OR true, XOR true.
      const std::pair<Op, bool> results[] = {{Op::And, x && y}, {Op::Or, x || y}, {Op::Xor, x != y}};
      for (const auto& result : results) {
        const Op o = result.first;
        names.push_back(std::string(x ? "true" : "false") + text(o) + (y ? "true" : "false"));
        cases.push_back({nullptr, [=] { return bin(b(x), o, b(y)); }, Value::boolean(result.second)});
      }
    }
  }
  for (size_t k = 0; k < cases.size(); ++k) cases[k].what = names[k].c_str();
  check(cases);

  // Comprehension over variable x; a nullptr for where or map leaves that part out.
  auto comp = [](E l, E where, E map) {
    return FE::list_comprehension("x", std::move(l), std::move(where), std::move(map));
  };
  // [1, 'a', 3] mixes types so some of the comparisons are absent.
  auto mixed = [] { return list(i(1), s("a"), i(3)); };
  // x > 2 is absent for 'a', x = 'a' false for the integers.
  auto either = [] { return bin(bin(var("x"), Op::Gt, i(2)), Op::Or, bin(var("x"), Op::Eq, s("a"))); };
  // For 1, both sides of either are false, so 1 is filtered out and maps to false. For 'a', 'a' >
  // 2 is absent but x = 'a' is true, and for 3, 3 > 2 is true. Hence the filter keeps ['a', 3] and
  // the map gives [false, true, true]. In the last case y is unknown, so y AND (x = 3) is false
  // for 1 and 'a' and absent for 3, which becomes a NULL element.
  check({
      {"missing OR stored fused",
       [] { return bin(bin(prop("n", "missing"), Op::Eq, i(1)), Op::Or, bin(prop("n", "age"), Op::Eq, i(30))); }, T()},
      {"nested: (missing > 1 OR age = 30) AND NOT (name = 'x' AND missing)",
       [] {
         // missing > 1 is absent but age = 30 is true, so either is true.
         E either = bin(bin(prop("n", "missing"), Op::Gt, i(1)), Op::Or, bin(prop("n", "age"), Op::Eq, i(30)));
         // name = 'x' is false, so both is false despite its missing side, and NOT both is true.
         E both = bin(bin(prop("n", "name"), Op::Eq, s("x")), Op::And, prop("n", "missing"));
         return bin(std::move(either), Op::And, un(UnaryOp::Not, std::move(both)));
       },
       T()},
      {"absent on both sides", [] { return bin(prop("n", "missing"), Op::Or, var("nobody")); }, kAbsent},
      {"null OR null", [] { return bin(null(), Op::Or, null()); }, kAbsent},
      {"comprehension filter", [&] { return comp(mixed(), either(), nullptr); },
       Value::list({Value::string("a"), Value::integer(3)})},
      {"comprehension map", [&] { return comp(mixed(), nullptr, either()); }, Value::list({F(), T(), T()})},
      {"comprehension: unknown variable AND false, an unknown element is NULL",
       [&] { return comp(mixed(), nullptr, bin(var("y"), Op::And, bin(var("x"), Op::Eq, i(3)))); },
       Value::list({F(), F(), Value::null()})},
  });
}

// Integer division and modulo truncate toward zero: -7 / 2 gives -3 and -7 % 3 gives -1. Integer
// division or modulo by zero, and kMin by -1, give absent, while +, -, * and negation wrap modulo
// 2^64; kMax * 2 is 2^64 - 2, read back as -2. A float divided by zero is infinity, but float
// modulo zero is absent. ^ returns a float even for two integers, and n.age * x is 30 * 7 = 210.
TEST_F(EvaluatorTest, Arithmetic) {
  check({
      {"7 / 0", [] { return bin(i(7), Op::Div, i(0)); }, kAbsent},
      {"7 % 0", [] { return bin(i(7), Op::Mod, i(0)); }, kAbsent},
      {"7.0 / 0", [] { return bin(f(7.0), Op::Div, i(0)); }, Value::floating(INFINITY)},
      {"7.5 % 0", [] { return bin(f(7.5), Op::Mod, i(0)); }, kAbsent},
      {"-7 % 3", [] { return bin(i(-7), Op::Mod, i(3)); }, Value::integer(-1)},
      {"-7 / 2", [] { return bin(i(-7), Op::Div, i(2)); }, Value::integer(-3)},
      {"7.5 % 2", [] { return bin(f(7.5), Op::Mod, i(2)); }, Value::floating(1.5)},
      {"min / -1", [] { return bin(i(kMin), Op::Div, i(-1)); }, kAbsent},
      {"min % -1", [] { return bin(i(kMin), Op::Mod, i(-1)); }, kAbsent},
      {"max + 1 wraps", [] { return bin(i(kMax), Op::Add, i(1)); }, Value::integer(kMin)},
      {"min - 1 wraps", [] { return bin(i(kMin), Op::Sub, i(1)); }, Value::integer(kMax)},
      {"max * 2 wraps", [] { return bin(i(kMax), Op::Mul, i(2)); }, Value::integer(-2)},
      {"-min wraps", [] { return un(UnaryOp::Neg, i(kMin)); }, Value::integer(kMin)},
      {"-1.5", [] { return un(UnaryOp::Neg, f(1.5)); }, Value::floating(-1.5)},
      {"-'a'", [] { return un(UnaryOp::Neg, s("a")); }, kAbsent},
      {"1 + 0.5", [] { return bin(i(1), Op::Add, f(0.5)); }, Value::floating(1.5)},
      {"1 + '1'", [] { return bin(i(1), Op::Add, s("1")); }, kAbsent},
      {"2 ^ 10", [] { return bin(i(2), Op::Pow, i(10)); }, Value::floating(1024.0)},
      {"n.age * x", [] { return bin(prop("n", "age"), Op::Mul, var("x")); }, Value::integer(210)},
  });
}

// AND needs booleans, and the string operators need strings on both sides. IN uses numeric
// equality (2.0 matches 2) and is absent when nothing matches but a NULL is involved, while an
// empty list gives false even for an absent operand. Regex must match the whole text, '.' takes
// the two-byte é as one character, and patterns that do not compile or use backreferences or
// lookahead give absent.
TEST_F(EvaluatorTest, LogicStringsInAndRegex) {
  check({
      {"false OR true", [] { return bin(b(false), Op::Or, b(true)); }, T()},
      {"true XOR true", [] { return bin(b(true), Op::Xor, b(true)); }, F()},
      {"1 AND true", [] { return bin(i(1), Op::And, b(true)); }, kAbsent},
      {"starts", [] { return bin(s("héllo"), Op::StartsWith, s("hé")); }, T()},
      {"ends", [] { return bin(s("héllo"), Op::EndsWith, s("lo")); }, T()},
      {"contains", [] { return bin(s("héllo"), Op::Contains, s("x")); }, F()},
      {"contains on int", [] { return bin(i(12), Op::Contains, s("1")); }, kAbsent},
      {"2.0 IN [1, 2]", [] { return bin(f(2.0), Op::In, lit(ilist({1, 2}))); }, T()},
      {"3 IN [1, 2]", [] { return bin(i(3), Op::In, lit(ilist({1, 2}))); }, F()},
      {"1 IN 5", [] { return bin(i(1), Op::In, i(5)); }, kAbsent},
      // Three-valued: unknown when no element matches and a NULL is involved.
      {"null IN [null]", [] { return bin(null(), Op::In, list(null())); }, kAbsent},
      {"1 IN [null, 2]", [] { return bin(i(1), Op::In, list(null(), i(2))); }, kAbsent},
      {"2 IN [null, 2]", [] { return bin(i(2), Op::In, list(null(), i(2))); }, T()},
      {"missing IN []", [] { return bin(prop("n", "missing"), Op::In, lit(ilist({}))); }, F()},
      {"missing IN [1]", [] { return bin(prop("n", "missing"), Op::In, list(i(1))); }, kAbsent},
      {"'a' IN n.tags", [] { return bin(s("a"), Op::In, prop("n", "tags")); }, T()},
      {"[1] IN [[1]]", [] { return bin(lit(ilist({1})), Op::In, list(lit(ilist({1})))); }, F()},
      {"regex matches the whole text", [] { return bin(s("abc"), Op::Regex, s("b")); }, F()},
      {"regex whole", [] { return bin(s("abc"), Op::Regex, s("a.c")); }, T()},
      {"regex anchored", [] { return bin(s("abc"), Op::Regex, s("^b")); }, F()},
      {"regex invalid", [] { return bin(s("abc"), Op::Regex, s("(")); }, kAbsent},
      {"regex backreference", [] { return bin(s("aa"), Op::Regex, s("(a)\\1")); }, kAbsent},
      {"regex lookahead", [] { return bin(s("ab"), Op::Regex, s("a(?=b)")); }, kAbsent},
      {"regex unicode class", [] { return bin(s("héllo"), Op::Regex, s("^h.llo$")); }, T()},
      {"regex on int", [] { return bin(i(1), Op::Regex, s("1")); }, kAbsent},
  });
}

// Strings index and slice by character, not byte: 'héllo'[1] is "é" and [1..3] is "él". Negative
// positions count from the end, and an index outside the range or a non-integer index is absent.
// Slice bounds are clamped, so [-10..10] returns the whole list, [..min] is empty and 'abc'[5..1]
// is an empty string; a non-integer, absent or NULL bound, or a base that is not a string or list,
// gives absent.
TEST_F(EvaluatorTest, IndexAndSlice) {
  // A nullptr slice bound leaves that end open, as in [1..] and [..-1].
  auto index = [](E base, E at) { return FE::index_access(std::move(base), std::move(at)); };
  auto slice = [](E base, E from, E to) { return FE::slice_access(std::move(base), std::move(from), std::move(to)); };
  // A one-entry map {k: 1} for key lookups through index syntax.
  Value map = Value::map({{PropertyKey("k"), Value::integer(1)}});
  check({
      {"'héllo'[-1]", [&] { return index(s("héllo"), i(-1)); }, Value::string("o")},
      {"'héllo'[1]", [&] { return index(s("héllo"), i(1)); }, Value::string("é")},
      {"'héllo'[5]", [&] { return index(s("héllo"), i(5)); }, kAbsent},
      {"'héllo'[-6]", [&] { return index(s("héllo"), i(-6)); }, kAbsent},
      {"[1,2,3][-1]", [&] { return index(lit(ilist({1, 2, 3})), i(-1)); }, Value::integer(3)},
      {"[1,2,3][3]", [&] { return index(lit(ilist({1, 2, 3})), i(3)); }, kAbsent},
      {"[1,2,3][min]", [&] { return index(lit(ilist({1, 2, 3})), i(kMin)); }, kAbsent},
      {"[1,2,3][1.0]", [&] { return index(lit(ilist({1, 2, 3})), f(1.0)); }, kAbsent},
      {"{k:1}['k']", [&] { return index(lit(map), s("k")); }, Value::integer(1)},
      {"{k:1}['z']", [&] { return index(lit(map), s("z")); }, kAbsent},
      {"5[0]", [&] { return index(i(5), i(0)); }, kAbsent},
      {"[1,2,3][1..]", [&] { return slice(lit(ilist({1, 2, 3})), i(1), nullptr); }, ilist({2, 3})},
      {"'abc'[5..1]", [&] { return slice(s("abc"), i(5), i(1)); }, Value::string("")},
      {"[1,2,3][-2..] counts from the end", [&] { return slice(lit(ilist({1, 2, 3})), i(-2), nullptr); }, ilist({2, 3})},
      {"[1,2,3][..-1]", [&] { return slice(lit(ilist({1, 2, 3})), nullptr, i(-1)); }, ilist({1, 2})},
      {"[1,2,3][-10..10]", [&] { return slice(lit(ilist({1, 2, 3})), i(-10), i(10)); }, ilist({1, 2, 3})},
      {"[1,2,3][..min]", [&] { return slice(lit(ilist({1, 2, 3})), nullptr, i(kMin)); }, ilist({})},
      {"'héllo'[1..3]", [&] { return slice(s("héllo"), i(1), i(3)); }, Value::string("él")},
      {"non-integer start", [&] { return slice(s("abc"), s("x"), i(2)); }, kAbsent},
      {"absent end", [&] { return slice(s("abc"), i(1), prop("n", "missing")); }, kAbsent},
      {"NULL start", [&] { return slice(lit(ilist({1, 2})), null(), i(1)); }, kAbsent},
      {"5[0..1]", [&] { return slice(i(5), i(0), i(1)); }, kAbsent},
  });
}

// Function names match regardless of case (LENGTH, toInt, hasLabel), and a wrong argument count or
// type gives absent. size counts bytes, so "héllo" is 6. toint truncates floats (-2.7 to -2),
// saturates out-of-range floats at kMin and kMax and maps NaN to 0, but text that overflows or is
// not a plain signed integer is absent. type needs an edge variable and labels and haslabel a
// node, while id returns the raw id value of either.
TEST_F(EvaluatorTest, Functions) {
  check({
      {"size('héllo') counts bytes", [] { return fn("size", s("héllo")); }, Value::integer(6)},
      {"LENGTH([1,2])", [] { return fn("LENGTH", lit(ilist({1, 2}))); }, Value::integer(2)},
      {"size(1)", [] { return fn("size", i(1)); }, kAbsent},
      {"size with two arguments", [] { return fn("size", s("a"), s("b")); }, kAbsent},
      {"unknown function", [] { return fn("nope", i(1)); }, kAbsent},
      {"exists(missing)", [] { return fn("exists", prop("n", "missing")); }, F()},
      {"exists(null property)", [] { return fn("exists", prop("n", "nothing")); }, F()},
      {"exists(n.age)", [] { return fn("exists", prop("n", "age")); }, T()},
      {"tointeger('12a')", [] { return fn("tointeger", s("12a")); }, kAbsent},
      {"tointeger(-2.7)", [] { return fn("tointeger", f(-2.7)); }, Value::integer(-2)},
      {"toint('+7')", [] { return fn("toInt", s("+7")); }, Value::integer(7)},
      {"toint('+-7')", [] { return fn("toint", s("+-7")); }, kAbsent},
      {"toint('2.5')", [] { return fn("toint", s("2.5")); }, kAbsent},
      {"toint(1e30) saturates", [] { return fn("toint", f(1e30)); }, Value::integer(kMax)},
      {"toint(-1e30) saturates", [] { return fn("toint", f(-1e30)); }, Value::integer(kMin)},
      {"toint(NaN)", [] { return fn("toint", f(std::nan(""))); }, Value::integer(0)},
      {"toint overflowing text", [] { return fn("toint", s("99999999999999999999")); }, kAbsent},
      {"tofloat('1.5')", [] { return fn("tofloat", s("1.5")); }, Value::floating(1.5)},
      {"tofloat('-1e3')", [] { return fn("tofloat", s("-1e3")); }, Value::floating(-1000.0)},
      {"tofloat('x')", [] { return fn("tofloat", s("x")); }, kAbsent},
      {"tofloat(' 1')", [] { return fn("tofloat", s(" 1")); }, kAbsent},
      {"tofloat(2)", [] { return fn("tofloat", i(2)); }, Value::floating(2.0)},
      {"toboolean('TRUE')", [] { return fn("toboolean", s("TRUE")); }, T()},
      {"tobool('no')", [] { return fn("tobool", s("no")); }, kAbsent},
      {"tobool(1)", [] { return fn("tobool", i(1)); }, kAbsent},
      {"tostring(5)", [] { return fn("tostring", i(5)); }, Value::string("5")},
      {"coalesce(null, missing, 3)", [] { return fn("coalesce", null(), prop("n", "missing"), i(3)); }, Value::integer(3)},
      {"coalesce()", [] { return fn("coalesce"); }, Value::null()},
      {"id(n)", [&] { return fn("id", var("n")); }, Value::integer(static_cast<int64_t>(n_.value))},
      {"id(e)", [&] { return fn("id", var("e")); }, Value::integer(static_cast<int64_t>(e_.value))},
      {"id(x)", [] { return fn("id", var("x")); }, kAbsent},
      {"id of a non-variable", [] { return fn("id", i(1)); }, kAbsent},
      {"type(e)", [] { return fn("type", var("e")); }, Value::string("KNOWS")},
      {"type(n)", [] { return fn("type", var("n")); }, kAbsent},
      {"labels(n)", [] { return fn("labels", var("n")); }, Value::list({Value::string("Person")})},
      {"labels(m)", [] { return fn("labels", var("m")); }, Value::list(std::span<const Value>())},
      {"haslabel(n, 'Person')", [] { return fn("hasLabel", var("n"), s("Person")); }, T()},
      {"haslabel(m, 'Person')", [] { return fn("haslabel", var("m"), s("Person")); }, F()},
      {"haslabel(n, 5)", [] { return fn("haslabel", var("n"), i(5)); }, kAbsent},
      {"haslabel(e, 'X')", [] { return fn("haslabel", var("e"), s("X")); }, kAbsent},
      {"Id variant", [&] { return FE::id("e"); }, Value::integer(static_cast<int64_t>(e_.value))},
      {"Labels variant", [] { return FE::labels("n"); }, Value::list({Value::string("Person")})},
      {"Type variant", [] { return FE::type("e"); }, Value::string("KNOWS")},
      {"Type of a node", [] { return FE::type("n"); }, kAbsent},
      {"variable reads an id", [&] { return var("m"); }, Value::integer(static_cast<int64_t>(m_.value))},
  });
}

TEST_F(EvaluatorTest, MapsCaseAndComprehensions) {
  using filter::WhenClause;
  // Pairs a condition, or a value compared with the operand, with its result.
  auto when = [](E c, E r) { return WhenClause{std::move(c), std::move(r)}; };
  auto case_of = [](E operand, std::vector<WhenClause> w, E otherwise) {
    return FE::case_of(std::move(operand), std::move(w), std::move(otherwise));
  };
  // Pushes each clause into the vector by move with a fold expression, in argument order; an
  // initializer list holds const elements, which could only be copied.
  auto clauses = [](auto... ws) {
    std::vector<WhenClause> out;
    (out.push_back(std::move(ws)), ...);
    return out;
  };
  auto comp = [](std::string v, E l, E where, E map) {
    return FE::list_comprehension(std::move(v), std::move(l), std::move(where), std::move(map));
  };
  // A list of two maps with key a around a plain integer, for the comprehension that reads x.a.
  Value maps = Value::list({Value::map({{PropertyKey("a"), Value::integer(1)}}), Value::integer(5),
                            Value::map({{PropertyKey("a"), Value::integer(2)}})});
  // In the map, b = 1 is set, a is dropped because its value is absent, and b = 2 replaces the
  // first b, leaving {b: 2}. Matching in a simple case agrees with the = cases above: 2 matches
  // 2.0, NULL matches NULL and lists never match. With no match and no ELSE the result is NULL.
  check({
      {"map drops absent, last duplicate wins",
       [] {
         // MapEntry pairs a key with its value expression; entries keep their order, which decides
         // the duplicate.
         std::vector<filter::MapEntry> entries;
         entries.push_back({"b", i(1)});
         entries.push_back({"a", prop("n", "missing")});
         entries.push_back({"b", i(2)});
         return FE::map(std::move(entries));
       },
       Value::map({{PropertyKey("b"), Value::integer(2)}})},
      {"case 2 when 1 -> null", [&] { return case_of(i(2), clauses(when(i(1), s("a"))), nullptr); }, Value::null()},
      {"case 2 when 2.0", [&] { return case_of(i(2), clauses(when(i(1), s("a")), when(f(2.0), s("b"))), s("c")); },
       Value::string("b")},
      {"case null when null", [&] { return case_of(null(), clauses(when(null(), s("n"))), nullptr); }, Value::string("n")},
      {"case 'a' when 'a'", [&] { return case_of(s("a"), clauses(when(s("a"), i(1))), nullptr); }, Value::integer(1)},
      {"case list never matches", [&] { return case_of(lit(ilist({1})), clauses(when(lit(ilist({1})), i(1))), i(0)); },
       Value::integer(0)},
      // An absent operand or condition is NULL: no clause but a NULL one matches, ELSE decides.
      {"case absent operand", [&] { return case_of(prop("n", "missing"), clauses(when(i(1), i(1))), i(0)); },
       Value::integer(0)},
      {"case absent operand when null", [&] { return case_of(prop("n", "missing"), clauses(when(null(), i(1))), i(0)); },
       Value::integer(1)},
      {"case absent condition", [&] { return case_of(i(1), clauses(when(prop("n", "missing"), i(1))), i(0)); },
       Value::integer(0)},
      {"case selected result absent", [&] { return case_of(i(1), clauses(when(i(1), prop("n", "missing"))), i(0)); },
       kAbsent},
      {"searched case", [&] { return case_of(nullptr, clauses(when(b(false), i(1)), when(b(true), i(2))), i(3)); },
       Value::integer(2)},
      {"searched case else", [&] { return case_of(nullptr, clauses(when(null(), i(1))), i(3)); }, Value::integer(3)},
      {"searched case absent condition", [&] { return case_of(nullptr, clauses(when(var("nobody"), i(1))), i(3)); },
       Value::integer(3)},
      {"nested case",
       [&] {
         // The outer searched case picks its first true clause, whose result is itself a simple
         // case matching 5.
         return case_of(nullptr, clauses(when(b(true), case_of(i(5), clauses(when(i(5), s("inner"))), nullptr))), nullptr);
       },
       Value::string("inner")},
      {"[x IN [1,2,3] WHERE x > 1 | x * 10]",
       [&] {
         // 1 fails x > 1, then 2 and 3 pass and map to 20 and 30.
         return comp("x", lit(ilist({1, 2, 3})), bin(var("x"), Op::Gt, i(1)), bin(var("x"), Op::Mul, i(10)));
       },
       ilist({20, 30})},
      {"[x IN maps | x.a] is NULL for non-maps", [&] { return comp("x", lit(maps), nullptr, prop("x", "a")); },
       Value::list({Value::integer(1), Value::null(), Value::integer(2)})},
      {"[x IN [1,2] | x + n.age] sees the row", [&] {
         // The comprehension variable is bound alongside the row's own variables, so n.age (30)
         // stays visible: 1 + 30 and 2 + 30.
         return comp("x", lit(ilist({1, 2})), nullptr, bin(var("x"), Op::Add, prop("n", "age")));
       },
       ilist({31, 32})},
      {"[x IN [1,2] | nobody] with an unknown name", [&] { return comp("x", lit(ilist({1, 2})), nullptr, var("nobody")); },
       Value::list({Value::null(), Value::null()})},
      {"nested parts see the outer element",
       [&] {
         // The inner comprehension sees the outer x: [10 + 1] and [10 + 2], giving [[11], [12]].
         return comp("x", lit(ilist({1, 2})), nullptr,
                     comp("y", lit(ilist({10})), nullptr, bin(var("x"), Op::Add, var("y"))));
       },
       Value::list({ilist({11}), ilist({12})})},
      {"reduce", [&] {
         // s starts at 0 and becomes s + x for each element: 0+1 = 1, 1+2 = 3, 3+3 = 6. Over NULL,
         // or in a comprehension over a non-list, the result is absent.
         return FE::reduce("s", i(0), "x", lit(ilist({1, 2, 3})), bin(var("s"), Op::Add, var("x")));
       },
       Value::integer(6)},
      {"reduce over NULL", [&] { return FE::reduce("s", i(0), "x", null(), var("s")); }, kAbsent},
      {"IN inside", [&] { return comp("x", lit(ilist({1, 2})), bin(var("x"), Op::In, list(i(1))), var("x")); },
       ilist({1})},
      {"IS NULL of absent inside",
       [&] { return comp("x", lit(ilist({1})), un(UnaryOp::IsNull, var("y")), var("x")); }, ilist({1})},
      {"comprehension over a non-list", [&] { return comp("x", i(5), nullptr, var("x")); }, kAbsent},
      {"comprehension over a property", [&] { return comp("t", prop("n", "tags"), nullptr, var("t")); },
       Value::list({Value::string("a"), Value::string("b")})},
  });
}

TEST_F(EvaluatorTest, ExistsWalksAdjacency) {
  // Walks the edges of the node bound to v in direction d, optionally filtered by edge type and by
  // labels that the node at the other end must all carry.
  auto exists = [](std::string v, std::optional<std::string> type, std::vector<std::string> labels, Direction d) {
    return FE::exists_subquery(std::move(v), std::move(type), std::move(labels), d);
  };
  // m gets the City label so (n)-[:KNOWS]->(:City) has a match; n keeps only Person, which is why
  // (m)<--(:Person:City) fails.
  ASSERT_TRUE(store_->add_label(m_, "City", ReadView::everything_committed()).ok());
  // An edge variable or a NULL node has no adjacency to walk, so those cases are absent rather
  // than false.
  check({
      {"(n)-->()", [&] { return exists("n", std::nullopt, {}, Direction::Outgoing); }, T()},
      {"(n)-[:KNOWS]->()", [&] { return exists("n", "KNOWS", {}, Direction::Outgoing); }, T()},
      {"(n)-[:LIKES]->()", [&] { return exists("n", "LIKES", {}, Direction::Outgoing); }, F()},
      {"(n)<--()", [&] { return exists("n", std::nullopt, {}, Direction::Incoming); }, F()},
      {"(m)<-[:KNOWS]-()", [&] { return exists("m", "KNOWS", {}, Direction::Incoming); }, T()},
      {"(m)-[:KNOWS]-()", [&] { return exists("m", "KNOWS", {}, Direction::Both); }, T()},
      {"(n)-[:KNOWS]->(:City)", [&] { return exists("n", "KNOWS", {"City"}, Direction::Outgoing); }, T()},
      {"(n)-->(:Person)", [&] { return exists("n", std::nullopt, {"Person"}, Direction::Outgoing); }, F()},
      {"(m)<--(:Person:City)", [&] { return exists("m", std::nullopt, {"Person", "City"}, Direction::Incoming); }, F()},
      {"on an edge variable", [&] { return exists("e", std::nullopt, {}, Direction::Outgoing); }, kAbsent},
      {"on a NULL node", [&] { return exists("nil", std::nullopt, {}, Direction::Outgoing); }, kAbsent},
  });
  // A typed walk needs the edge visible now; an untyped one takes the first listed entry. A deleted
  // edge leaves the listing altogether.
  store_->delete_edge_at_epoch(e_, EpochId(0));
  // After the delete, both the typed and the untyped walk from n find nothing.
  check({
      {"after delete: (n)-[:KNOWS]->()", [&] { return exists("n", "KNOWS", {}, Direction::Outgoing); }, F()},
      {"after delete: (n)-->()", [&] { return exists("n", std::nullopt, {}, Direction::Outgoing); }, F()},
  });
}

TEST_F(EvaluatorTest, HubExistsFindsAMatchBeyondTheFirstBlock) {
  // Adds 300 OTHER edges from m to n before the LAST self-loop on m. None of the OTHER edges leads
  // to a City node, since n carries only Person.
  for (int k = 0; k < 300; ++k) store_->create_edge_versioned(m_, n_, "OTHER", EpochId(0), kNoTransaction);
  store_->create_edge_versioned(m_, m_, "LAST", EpochId(0), kNoTransaction);
  EXPECT_EQ(eval(FE::exists_subquery("m", "LAST", {}, Direction::Outgoing)), T());
  EXPECT_EQ(eval(FE::exists_subquery("m", "OTHER", {"City"}, Direction::Outgoing)), F());
}

// Once n is deleted, reads that need the node to be visible give absent, while FE::id still
// returns the stored id.
TEST_F(EvaluatorTest, DeletedNodeReadsAsMissing) {
  store_->delete_node_at_epoch(n_, EpochId(0));
  check({
      {"property", [] { return prop("n", "age"); }, kAbsent},
      {"fused comparison", [] { return bin(prop("n", "age"), Op::Eq, i(30)); }, kAbsent},
      {"labels", [] { return fn("labels", var("n")); }, kAbsent},
      {"id needs no visibility", [&] { return FE::id("n"); }, Value::integer(static_cast<int64_t>(n_.value))},
  });
}

// A left-deep chain of 100,000 ORs and a 100,000-deep NOT nest evaluate and are released without
// recursion per level.
TEST_F(EvaluatorTest, DeepChainsNeitherRecurseNorOverflow) {
  constexpr int kDepth = 100000;
  // The first term compares age with -1 and is false, so the OR has to look further along the
  // chain.
  E chain = bin(prop("n", "age"), Op::Eq, i(-1));
  for (int k = 1; k < kDepth; ++k) chain = bin(std::move(chain), Op::Or, bin(prop("n", "age"), Op::Eq, i(k)));
  EXPECT_EQ(eval(chain), T());  // k = 30 matches
  E nots = b(true);
  // 100000 NOTs, an even count, leave true unchanged.
  for (int k = 0; k < kDepth; ++k) nots = un(UnaryOp::Not, std::move(nots));
  EXPECT_EQ(eval(nots), T());
  E sums = i(0);
  // Each level adds 1 on the left, so the sum is 100000 ones on top of 0, with the nesting on the
  // right this time.
  for (int k = 0; k < kDepth; ++k) sums = bin(i(1), Op::Add, std::move(sums));  // right-deep
  EXPECT_EQ(eval(sums), Value::integer(kDepth));
}

TEST(ValueRelationsTest, EqualityIsNotStructural) {
  // Two lists, maps, byte strings or timestamps are never equal, even when identical.
  Value pairs[][2] = {
      {Value::bytes("x"), Value::bytes("x")},
      {Value::timestamp(Timestamp(5)), Value::timestamp(Timestamp(5))},
      {Value::map({}), Value::map({})},
      {Value::null(), Value::integer(0)},
  };
  // Null against integer 0 is also unequal; debug() of the left value labels a failure.
  for (auto& p : pairs) EXPECT_FALSE(values_equal(p[0], p[1])) << p[0].debug();
  // values_equal is expected to treat 0.1 + 0.2 and 0.3 as equal, although the two doubles differ
  // in their last bit.
  EXPECT_TRUE(values_equal(Value::floating(0.1 + 0.2), Value::floating(0.3)));
  // compare_values returns an empty optional when no order exists: booleans have none, nor does
  // NULL against NULL.
  EXPECT_FALSE(compare_values(Value::boolean(false), Value::boolean(true)).has_value());
  EXPECT_FALSE(compare_values(Value::null(), Value::null()).has_value());
}

// Rows of one chunk: the predicate passes only Bool(true); selections are honoured.
TEST(ExpressionPredicateTest, OnlyTrueRowsPass) {
  auto store = LpgStore::with_config();
  const LogicalType types[] = {LogicalType::any()};
  DataChunk chunk = DataChunk::with_capacity(types, 5);
  // Column values by row: 0 true, 1 NULL, 2 integer 1, 3 false, 4 true.
  for (Value v : {Value::boolean(true), Value::null(), Value::integer(1), Value::boolean(false), Value::boolean(true)})
    chunk.columns[0].push_value(v);
  chunk.count = 5;
  // The expression is just the column, so only rows 0 and 4 pass; NULL and integer 1 do not.
  ExpressionPredicate predicate(var("c"), {{"c", 0}}, store);
  std::vector<uint16_t> passing;
  predicate.select(chunk, passing);
  EXPECT_EQ(passing, (std::vector<uint16_t>{0, 4}));
  EXPECT_FALSE(predicate.evaluate(chunk, 1));
  // With a selection only rows 4, 2 and 1 are considered, and of those only row 4 holds true.
  chunk.selection = std::vector<uint16_t>{4, 2, 1};
  // Cleared so the next check sees only the rows of this select call.
  passing.clear();
  predicate.select(chunk, passing);
  EXPECT_EQ(passing, (std::vector<uint16_t>{4}));
}

// Nodes with the given properties and a chunk of them in order, column "n", for filtering.
class NodeRows {
 public:
  // Creates one unlabeled node per entry, sets its properties and pushes its id, so row k is the
  // k-th entry.
  explicit NodeRows(const std::vector<std::vector<std::pair<std::string, Value>>>& nodes) {
    const LogicalType types[] = {LogicalType::node()};
    // store_ already exists here, since its default member initializer runs before the constructor
    // body.
    chunk_ = DataChunk::with_capacity(types, nodes.size());
    for (const auto& properties : nodes) {
      NodeId id = store_->create_node_versioned({}, EpochId(0), kNoTransaction);
      for (const auto& [key, value] : properties) store_->set_node_property(id, key, value);
      chunk_.columns[0].push_node_id(id);
    }
    chunk_.count = nodes.size();
  }

  // The rows `condition` keeps among `selection` (all rows when not given). select() takes the fused
  // loop when the condition is one property comparison; evaluate() row by row must agree with it.
  std::vector<uint16_t> passing(const std::function<E()>& condition,
                                std::optional<std::vector<uint16_t>> selection = std::nullopt) {
    // Binds n to column 0 and builds a fresh expression from condition.
    ExpressionPredicate predicate(condition(), {{"n", 0}}, store_);
    // Replaces any earlier selection; nullopt clears it, so every row is considered.
    chunk_.selection = std::move(selection);
    std::vector<uint16_t> selected, by_row;
    predicate.select(chunk_, selected);
    // Reference result: evaluate() on each row the selection admits, in the order
    // for_each_selected visits them.
    chunk_.for_each_selected([&](size_t row) {
      if (predicate.evaluate(chunk_, row)) by_row.push_back(static_cast<uint16_t>(row));
    });
    EXPECT_EQ(selected, by_row) << "select() and evaluate() disagree";
    return selected;
  }

 private:
  std::shared_ptr<LpgStore> store_ = LpgStore::with_config();
  DataChunk chunk_;
};

// A true side makes OR pass even when the other side is absent, so a = 1 OR b = 2 keeps all three
// nodes. a > 1 OR b < 2 keeps only node 1, since nodes 0 and 2 pair a false side with an absent
// one. NOT of an absent AND stays absent, so NOT (a = 1 AND b = 2) keeps only node 1, where a = 1
// is false. XOR passes only node 1, false XOR true.
TEST(ExpressionPredicateTest, OrAndOverMissingProperties) {
  // Node 0 has only a, node 2 only b.
  NodeRows rows({{{"a", Value::integer(1)}},
                 {{"a", Value::integer(2)}, {"b", Value::integer(2)}},
                 {{"b", Value::integer(2)}}});
  // Builds n.<key> = v, a single property comparison.
  auto eq = [](const char* key, int64_t v) { return bin(prop("n", key), Op::Eq, i(v)); };
  struct Case {
    const char* what;
    std::function<E()> condition;
    std::vector<uint16_t> expected;
  };
  Case cases[] = {
      {"n.a = 1 OR n.b = 2", [&] { return bin(eq("a", 1), Op::Or, eq("b", 2)); }, {0, 1, 2}},
      {"n.b = 2 OR n.a = 1", [&] { return bin(eq("b", 2), Op::Or, eq("a", 1)); }, {0, 1, 2}},
      {"n.a > 1 OR n.b < 2",
       [] { return bin(bin(prop("n", "a"), Op::Gt, i(1)), Op::Or, bin(prop("n", "b"), Op::Lt, i(2))); }, {1}},
      {"n.a = 2 AND n.b = 2", [&] { return bin(eq("a", 2), Op::And, eq("b", 2)); }, {1}},
      {"n.a = 1 AND n.b = 2", [&] { return bin(eq("a", 1), Op::And, eq("b", 2)); }, {}},
      {"NOT (n.a = 1 OR n.b = 2)", [&] { return un(UnaryOp::Not, bin(eq("a", 1), Op::Or, eq("b", 2))); }, {}},
      {"NOT (n.a = 1 AND n.b = 2)", [&] { return un(UnaryOp::Not, bin(eq("a", 1), Op::And, eq("b", 2))); }, {1}},
      {"n.a = 1 XOR n.b = 2", [&] { return bin(eq("a", 1), Op::Xor, eq("b", 2)); }, {1}},
  };
  // passing also checks that select() and evaluate() agree for each condition.
  for (const Case& c : cases) EXPECT_EQ(rows.passing(c.condition), c.expected) << c.what;
}

// A stored NaN fails every ordering test in the fused property loop too, against integer and float
// constants on either side.
TEST(ExpressionPredicateTest, StoredNaNFailsOrderingTests) {
  const double nan = std::nan("");
  // Row 5 has no x.
  NodeRows rows({{{"x", Value::floating(nan)}}, {{"x", Value::floating(0.5)}}, {{"x", Value::integer(1)}},
                 {{"x", Value::floating(2.0)}}, {{"x", Value::floating(-INFINITY)}}, {{"y", Value::integer(0)}}});
  // Rows 0 to 4 hold NaN, 0.5, integer 1, 2.0 and -inf. n.x <= 1.0 keeps 0.5, 1 and -inf but not
  // NaN or 2.0, giving {1, 2, 4}. n.x <> NaN keeps every row with an x, including the NaN row,
  // while row 5 has no x and never passes.
  auto x = [] { return prop("n", "x"); };
  struct Case {
    const char* what;
    std::function<E()> condition;
    std::vector<uint16_t> expected;
  };
  Case cases[] = {
      {"n.x <= 1.0", [&] { return bin(x(), Op::Le, f(1.0)); }, {1, 2, 4}},
      {"n.x >= 1.0", [&] { return bin(x(), Op::Ge, f(1.0)); }, {2, 3}},
      {"n.x <= 1", [&] { return bin(x(), Op::Le, i(1)); }, {1, 2, 4}},
      {"n.x < 1", [&] { return bin(x(), Op::Lt, i(1)); }, {1, 4}},
      {"n.x >= 1", [&] { return bin(x(), Op::Ge, i(1)); }, {2, 3}},
      {"n.x > -inf", [&] { return bin(x(), Op::Gt, f(-INFINITY)); }, {1, 2, 3}},
      {"1.0 >= n.x", [&] { return bin(f(1.0), Op::Ge, x()); }, {1, 2, 4}},
      {"1 < n.x", [&] { return bin(i(1), Op::Lt, x()); }, {3}},
      {"n.x <> 1.0", [&] { return bin(x(), Op::Ne, f(1.0)); }, {0, 1, 3, 4}},
      {"n.x = 0.5", [&] { return bin(x(), Op::Eq, f(0.5)); }, {1}},
      {"n.x <= NaN", [&] { return bin(x(), Op::Le, f(nan)); }, {}},
      {"NaN > n.x", [&] { return bin(f(nan), Op::Gt, x()); }, {}},
      {"n.x = NaN", [&] { return bin(x(), Op::Eq, f(nan)); }, {}},
      {"n.x <> NaN", [&] { return bin(x(), Op::Ne, f(nan)); }, {0, 1, 2, 3, 4}},
      {"n.x <= 1.0 OR n.x >= 1.0",
       [&] { return bin(bin(x(), Op::Le, f(1.0)), Op::Or, bin(x(), Op::Ge, f(1.0))); }, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows.passing(c.condition), c.expected) << c.what;
    // Through a selection the loop reads the values one by one instead of block by block.
    std::vector<uint16_t> expected = c.expected;
    // The selection below leaves out row 1, so only row 1 is removed from the expected rows.
    std::erase(expected, uint16_t{1});
    EXPECT_EQ(rows.passing(c.condition, std::vector<uint16_t>{0, 2, 3, 4, 5}), expected)
        << c.what << " (selection)";
  }
}

// Patterns computed per row: each row's own pattern is used, a rejected one rejects only its row.
TEST(ExpressionPredicateTest, RegexPatternsPerRow) {
  auto store = LpgStore::with_config();
  const LogicalType types[] = {LogicalType::string(), LogicalType::string()};
  DataChunk chunk = DataChunk::with_capacity(types, 4);
  // Each row holds a text and its pattern. Row 0 matches a.* and row 2 matches .*c. Row 1's
  // pattern ( does not compile, and row 3's text xyz does not start with a, so only rows 0 and 2
  // pass.
  const char* rows[][2] = {{"abc", "a.*"}, {"abc", "("}, {"abc", ".*c"}, {"xyz", "a.*"}};
  for (auto& r : rows) {
    chunk.columns[0].push_value(Value::string(r[0]));
    chunk.columns[1].push_value(Value::string(r[1]));
  }
  chunk.count = 4;
  // t and p both come from the row, so the pattern is not a constant.
  ExpressionPredicate predicate(bin(var("t"), Op::Regex, var("p")), {{"t", 0}, {"p", 1}}, store);
  std::vector<uint16_t> passing;
  predicate.select(chunk, passing);
  EXPECT_EQ(passing, (std::vector<uint16_t>{0, 2}));
  // A huge text is matched in linear time.
  std::string huge(10'000'000, 'a');
  // Evaluated with an empty variable map, since both operands are literals; no b follows the a's,
  // so the whole-text match fails and the result is false.
  EXPECT_EQ(eval_expr(*bin(s(huge), Op::Regex, s("(a|aa)*b")), chunk, 0, {}, store), F());
}

}  // namespace
}  // namespace tessarn
