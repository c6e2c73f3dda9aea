/*
 * Tests the parser end to end: each case parses a text and inspects the resulting Statement or its
 * QueryError. Expressions and clause lists are rendered by show and show_clauses into compact
 * prefix strings, so a case can state a tree's shape and precedence as one string such as "Add(1,
 * Mul(2, 3))". Tables cover accepted queries, syntax errors with their messages and byte offsets,
 * the caret diagram, clause spans and order, item source texts, and keywords and quoted names used
 * as names. Further cases cover the limits on nesting depth and query size.
 */
#include "gql/parser.h"

#include <gtest/gtest.h>

namespace tessarn::gql {
namespace {

// Declared ahead because show renders EXISTS subqueries through show_clauses, which in turn calls
// show for WHERE and UNWIND expressions.
std::string show_clauses(const QueryStatement& q);

// A compact prefix form of an expression, enough to check shapes and precedence.
std::string show(const Expression& e) {
  // Has one overload per alternative of Expression::node; std::visit does not compile unless every
  // alternative is handled, so a new node kind forces an update here.
  struct Visitor {
    std::string operator()(const Literal& l) const {
      struct V {
        std::string operator()(Literal::Null) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        // Appended rather than "f" + ...: GCC 12 warns falsely (-Wrestrict) on the operator+ form.
        std::string operator()(double d) const { return std::string("f").append(std::to_string(d)); }
        // Strings are wrapped in single quotes with no escaping, so the expected shapes show the
        // stored text as it is.
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
      };
      // Doubles go through std::to_string, so 3.5 appears as "f3.500000".
      return std::visit(V{}, l.value);
    }
    std::string operator()(const VariableRef& v) const { return v.name; }
    std::string operator()(const ParameterRef& p) const { return "$" + p.name; }
    std::string operator()(const PropertyAccess& p) const { return p.variable + "." + p.property; }
    std::string operator()(const BinaryExpr& b) const {
      // Operands are rendered recursively, giving prefix forms such as "Sub(Sub(1, 2), 3)".
      return std::string(name_of(b.op)) + "(" + show(*b.left) + ", " + show(*b.right) + ")";
    }
    std::string operator()(const UnaryExpr& u) const {
      return std::string(name_of(u.op)) + "(" + show(*u.operand) + ")";
    }
    std::string operator()(const FunctionCall& f) const {
      std::string out = f.name + "(";
      // Arguments are joined with ", "; count(*) carries no arguments and so shows as "count()".
      for (size_t i = 0; i < f.args.size(); ++i) out += (i ? ", " : "") + show(f.args[i]);
      return out + ")";
    }
    std::string operator()(const ListExpr& l) const {
      std::string out = "[";
      for (size_t i = 0; i < l.elements.size(); ++i) out += (i ? ", " : "") + show(l.elements[i]);
      return out + "]";
    }
    std::string operator()(const CaseExpr& c) const {
      std::string out = "case(";
      // A simple CASE prints its operand and then ";". Each WHEN is followed by a space, so a
      // searched CASE shows as "case(Gt(x, 1)->1 )".
      if (c.operand) out.append(show(*c.operand)).append("; ");
      for (const CaseWhen& w : c.when_clauses) out.append(show(*w.condition)).append("->").append(show(*w.result)).append(" ");
      if (c.else_clause) out.append("else ").append(show(*c.else_clause));
      return out + ")";
    }
    std::string operator()(const MapExpr& m) const {
      std::string out = "{";
      for (size_t i = 0; i < m.entries.size(); ++i) out.append(i ? ", " : "").append(m.entries[i].first).append(": ").append(show(m.entries[i].second));
      return out + "}";
    }
    // Lists the subquery's clauses, for example "exists(Match[Gt(b.x, 1)])".
    std::string operator()(const ExistsSubquery& q) const { return "exists(" + show_clauses(*q.query) + ")"; }
    // A second dot also yields this node, so "a.b.c" shows as index(a.b, 'c').
    std::string operator()(const IndexExpr& x) const {
      return std::string("index(").append(show(*x.base)).append(", ").append(show(*x.index)).append(")");
    }
    // A missing bound prints "_", so l[..n.k] shows as slice(l, _, n.k).
    std::string operator()(const SliceExpr& x) const {
      return std::string("slice(")
          .append(show(*x.base))
          .append(", ")
          .append(x.start ? show(*x.start) : "_")
          .append(", ")
          .append(x.end ? show(*x.end) : "_")
          .append(")");
    }
    std::string operator()(const ComprehensionExpr& c) const {
      // Indexed by the integer value of c.form, so this order must match the enum's numbering.
      static constexpr const char* kForms[] = {"comp", "all", "any", "none", "single"};
      std::string out = std::string(kForms[static_cast<int>(c.form)]).append("(").append(c.variable).append(" IN ");
      out.append(show(*c.list));
      if (c.where) out.append(" WHERE ").append(show(*c.where));
      if (c.map) out.append(" | ").append(show(*c.map));
      return out + ")";
    }
    std::string operator()(const ReduceExpr& r) const {
      // Prints the accumulator and its initial value, then the variable, list and map of the
      // comprehension held in r.over.
      return std::string("reduce(")
          .append(r.accumulator)
          .append(" = ")
          .append(show(*r.init))
          .append(", ")
          .append(r.over->variable)
          .append(" IN ")
          .append(show(*r.over->list))
          .append(" | ")
          .append(show(*r.over->map))
          .append(")");
    }
    std::string operator()(const MapProjection& m) const {
      std::string out = m.variable + "{";
      for (size_t i = 0; i < m.items.size(); ++i) {
        const ProjectionItem& item = m.items[i];
        out.append(i ? ", " : "");
        // Four item forms: .key, .*, key: value, and a bare key in the final branch, as in n{.a,
        // .*, k: 1, v}.
        if (item.kind == ProjectionItem::Kind::Property) out.append(".").append(item.key);
        else if (item.kind == ProjectionItem::Kind::AllProperties) out.append(".*");
        else if (item.kind == ProjectionItem::Kind::Entry) out.append(item.key).append(": ").append(show(*item.value));
        else out.append(item.key);
      }
      return out + "}";
    }
    std::string operator()(const LabelTest& l) const {
      // Each label follows the operand after a colon, as in labels(n:A:B).
      std::string out = "labels(" + show(*l.operand);
      for (const std::string& label : l.labels) out.append(":").append(label);
      return out + ")";
    }
  };
  return std::visit(Visitor{}, e.node);
}

// The reading clauses in order, each with its WHERE in brackets: "Match With[Gt(a, 1)] OptionalMatch".
std::string show_clauses(const QueryStatement& q) {
  std::string out;
  for (const QueryClause& clause : q.clauses) {
    if (!out.empty()) out += " ";
    // Points at the clause's optional WHERE. Only the MATCH and WITH branches set it, and only
    // they reach the append below.
    const std::optional<WhereClause>* where;
    if (const auto* match = std::get_if<MatchClause>(&clause)) {
      out += match->optional ? "OptionalMatch" : "Match";
      where = &match->where_clause;
    } else if (const auto* unwind = std::get_if<UnwindClause>(&clause)) {
      out.append("Unwind(").append(show(unwind->expression)).append(" AS ").append(unwind->variable).append(")");
      // UNWIND has no WHERE, so it skips the append.
      continue;
    } else {
      // Any clause that is neither MATCH nor UNWIND is read as WITH; std::get throws
      // std::bad_variant_access if it is not one.
      out += "With";
      where = &std::get<WithClause>(clause).where_clause;
    }
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on the "[" + ... form.
    if (where->has_value()) out.append("[").append(show((*where)->expression)).append("]");
  }
  return out;
}

// A fresh Parser is made for each call and lives only for this expression; the Result is returned
// to the caller.
Result<Statement> parse(std::string_view text) { return Parser(text).parse(); }

// Callers use this only after checking the result is ok; std::get throws if the statement is not a
// QueryStatement.
const QueryStatement& query_of(const Result<Statement>& r) { return std::get<QueryStatement>(*r); }

// The WHERE expression of "MATCH (n) WHERE <expr> RETURN n".
std::string where_of(const std::string& expr) {
  // Wraps the expression in a fixed query so that it becomes the first clause's WHERE.
  auto r = parse("MATCH (n) WHERE " + expr + " RETURN n");
  // On a failed parse the rendered error takes the place of the shape, so a mismatch prints the
  // parser's message.
  if (!r.ok()) return r.error().render();
  return show(std::get<MatchClause>(query_of(r).clauses[0]).where_clause->expression);
}

// A query may start with RETURN, WITH or UNWIND; UNWIND is a keyword only where a clause starts.
TEST(ParserTest, QueriesWithoutMatch) {
  struct Case {
    std::string query;
    std::string clauses;
    // items counts the RETURN items, while clauses renders only what comes before RETURN, so a
    // query of RETURN alone gives "".
    size_t items;
  } cases[] = {
      {"RETURN 1", "", 1},
      {"RETURN 1 + 2 AS x, 'a' AS y", "", 2},
      {"WITH 1 AS x RETURN x", "With", 1},
      {"unwind [1, 2] AS x RETURN x", "Unwind([1, 2] AS x)", 1},
      {"MATCH (n) UNWIND n.tags AS unwind WITH unwind UNWIND $l AS y RETURN unwind, y",
       "Match Unwind(n.tags AS unwind) With Unwind($l AS y)", 2},
  };
  for (const Case& c : cases) {
    auto r = parse(c.query);
    ASSERT_TRUE(r.ok()) << c.query << "\n" << r.error().render();
    EXPECT_EQ(show_clauses(query_of(r)), c.clauses) << c.query;
    EXPECT_EQ(query_of(r).return_clause.items.size(), c.items) << c.query;
  }
}

TEST(ParserTest, AcceptsTheDialect) {
  // Each query must parse completely. The list includes a trailing ";" with white space, reserved
  // words and backticked names in name positions, and every edge arrow form.
  const char* queries[] = {
      "MATCH (n:Person) RETURN n",
      "match (n:Person) return n",
      "MATCH (n) RETURN n;",
      "MATCH (n) RETURN n ;  \n",
      "MATCH (a) OPTIONAL MATCH (a)-[r]->(b) RETURN b",
      "DELETE a, b",
      "INSERT (a:Person {name: 'Ann', age: 3}), (b)",
      "CREATE NODE TYPE Person (name STRING NOT NULL, age INT)",
      "CREATE EDGE TYPE Knows ()",
      "CREATE NODE TYPE T",
      "MATCH (a)->(b) RETURN a",
      "MATCH (a)-[]->(b) RETURN a",
      "MATCH (a)--(b) RETURN a",
      "MATCH (a)-->(b)<--(c)--(d)-[r]-(e) RETURN a",
      "MATCH (a)-[r:A|B]->(b)<-[:C|:D|E]-(c) RETURN a",
      "MATCH (a)<-[:KNOWS]-(b) RETURN a",
      "MATCH (a)<--(b) RETURN a",
      "MATCH (a)<-(b) RETURN a",
      "MATCH (a)<-[r](b) RETURN a",
      "MATCH (n) RETURN count(n)",
      "MATCH (n) RETURN count()",
      "MATCH (n) WHERE EXISTS { MATCH (a)-[:R]->(b) WHERE b.x > 1 } RETURN n",
      "MATCH (n) WITH DISTINCT n, n.age AS a WHERE a > 1 MATCH (n)->(m) WITH m RETURN DISTINCT m.x AS x "
      "ORDER BY x DESC, m.y ASC, m.z SKIP 1 LIMIT $k",
      "MATCH (n {}) RETURN [], [1, 'a', [null]], f(), g(1, 2.5, true, false)",
      "MATCH (a) WHERE a.x = 1 MATCH (b) WHERE b.y = 2 WITH a, b MATCH (c) WHERE c.z = 3 RETURN c",
      "MATCH (n) WHERE EXISTS { MATCH (a) WHERE a.x = 1 MATCH (a)->(b) WHERE b.x > 1 } RETURN n",
      "MATCH (`a b`:`L M` {`k``1`: 1})-[`r s`:`T U`]->(`match`) RETURN `match` AS `x y`",
      "MATCH (n:Node)-[:Type]->(m:MATCH {end: 1, order: 2}) RETURN n.limit AS order ORDER BY n.node",
      "CREATE NODE TYPE Node (type STRING, `a b` INT NOT NULL)",
      "DELETE `a b`, c",
  };
  // gtest evaluates the streamed message only on failure, so error() is reached only when parse
  // failed; the parse runs a second time for it.
  for (const char* q : queries) EXPECT_TRUE(parse(q).ok()) << q << "\n" << parse(q).error().render();
}

TEST(ParserTest, ErrorMessagesAndPositions) {
  // Shared by the cases where a second ":" follows an edge type, with or without a variable or
  // backticks.
  const std::string kOneEdgeType =
      "An edge has one type; write alternatives as [:A|B]";
  struct Case {
    std::string query;
    std::string message;
    // Byte start of the token where parsing stopped, for example 9 for RETURN in "MATCH (n RETURN
    // n". For "-9223372036854775808" it is 18, the digits rather than the minus, because the
    // number is read on its own and 2^63 overflows int64.
    uint64_t offset;  // start of the offending token
  } cases[] = {
      {"MATCH (n RETURN n", "Expected RParen", 9},
      {"", "Expected MATCH, RETURN, WITH, UNWIND, INSERT, DELETE, or CREATE", 0},
      {"UNWIND [1] x RETURN x", "Expected As", 11},
      {"UNWIND [1] AS 2 RETURN 2", "Expected variable name", 14},
      {"RETURN 1 UNWIND [1] AS x", "Expected end of query", 9},
      {"MATCH (a) WHERE a.x = 1 WHERE a.y = 2 RETURN a", "Expected RETURN", 24},
      {"MATCH (a) WITH a WHERE a.x = 1 WHERE a.y = 2 RETURN a", "Expected RETURN", 31},
      {"MATCH (a) DELETE a MATCH (b) RETURN b", "A WITH is needed between a writing clause and MATCH or UNWIND", 19},
      {"MATCH (a) OPTIONAL (b) RETURN a", "Expected Match", 19},
      {"DELETE", "Expected variable name", 6},
      {"DELETE a,", "Expected variable name", 9},
      {"CREATE 5", "Expected LParen", 7},
      {"CREATE NODE Person", "Expected Type", 12},
      {"CREATE NODE TYPE 1", "Expected type name", 17},
      {"CREATE NODE TYPE T (1)", "Expected property name", 20},
      {"CREATE NODE TYPE T (a)", "Expected type name", 21},
      {"CREATE NODE TYPE T (a INT NOT x)", "Expected NULL after NOT", 30},
      {"CREATE NODE TYPE T (a INT,)", "Expected property name", 26},
      {"CREATE NODE TYPE T (a INT b)", "Expected RParen", 26},
      {"MATCH (a)-[r]>(b) RETURN a", "Expected -> or - after edge pattern", 13},
      {"MATCH (a)-[:1]->(b) RETURN a", "Expected edge type", 12},
      {"MATCH (a)-[:E:F]->(b) RETURN a", kOneEdgeType, 13},
      {"MATCH (a)-[r:E|]->(b) RETURN a", "Expected edge type", 15},
      {"MATCH (a)<-[:`E`:F]-(b) RETURN a", kOneEdgeType, 16},
      {"MATCH (a)-[r(b) RETURN a", "Expected RBracket", 12},
      {"MATCH (n:1) RETURN n", "Expected label name", 9},
      {"MATCH (n:) RETURN n", "Expected label name", 9},
      {"MATCH (n {a: 1,}) RETURN n", "Expected property name", 15},
      {"MATCH (n {1: 1}) RETURN n", "Expected property name", 10},
      {"MATCH (n {a 1}) RETURN n", "Expected Colon", 12},
      {"MATCH (n {a: 1 b: 2}) RETURN n", "Expected RBrace", 15},
      {"MATCH (n) RETURN n AS 1", "Expected alias name", 22},
      {"MATCH (n) RETURN n AS", "Expected alias name", 21},
      {"MATCH (n) RETURN n ORDER n", "Expected By", 25},
      {"MATCH (n) WHERE n.x = 1 = 2 RETURN n", "Expected RETURN", 24},
      {"MATCH (n) RETURN sum(*)", "Only count takes *", 21},
      {"MATCH (n) RETURN 9223372036854775808", "Invalid integer", 17},
      {"MATCH (n) RETURN -9223372036854775808", "Invalid integer", 18},
      {"MATCH (n) WHERE EXISTS { } RETURN n", "EXISTS subquery requires at least one MATCH clause", 25},
      {"MATCH (n) WHERE EXISTS { MATCH (a) RETURN n", "Expected RBrace", 35},
      {"MATCH (n) WHERE n. = 1 RETURN n", "Expected property name", 19},
      // Any word follows a dot, RETURN included: the query then lacks its RETURN.
      {"MATCH (n) WHERE n. RETURN n", "Expected RETURN", 26},
      {"MATCH (n) WHERE NOT RETURN n", "Expected expression", 20},
      {"MATCH (n) WHERE n.x = NOT RETURN n", "Expected expression", 26},
      // A malformed quoted name is reported as such wherever it appears.
      {"MATCH (`a) RETURN a", "Unterminated quoted name", 7},
      {"MATCH (`a``) RETURN a", "Unterminated quoted name", 7},
      {"MATCH (n) RETURN n.`x", "Unterminated quoted name", 19},
      {"MATCH (n) RETURN n AS `x y", "Unterminated quoted name", 22},
      {"DELETE a, `b", "Unterminated quoted name", 10},
      {"MATCH (``) RETURN 1", "Empty quoted name", 7},
      {"MATCH (n:``) RETURN n", "Empty quoted name", 9},
      {"MATCH (n {``: 1}) RETURN n", "Empty quoted name", 10},
      {"MATCH (n) RETURN n.`` AS x", "Empty quoted name", 19},
      {"MATCH (n) WHERE (n.x RETURN n", "Expected RParen", 21},
      {"MATCH (n) WHERE n.x = 'abc RETURN n", "Expected expression", 22},
      {"MATCH (n) WHERE n.x = $1 RETURN n", "Expected expression", 22},
      {"MATCH (n) WHERE n.x IS 1 RETURN n", "Expected Null", 23},
      {"MATCH (n) WHERE n.x STARTS 'a' RETURN n", "Expected With", 27},
      {"RETURN CASE 1 END", "Expected When", 14},
      {"RETURN CASE WHEN true 1 END", "Expected Then", 22},
      {"RETURN CASE WHEN true THEN 1", "Expected End", 28},
      {"RETURN sum(*)", "Only count takes *", 11},
      {"RETURN {a 1}", "Expected Colon", 10},
      {"MATCH (n) RETURN", "Expected expression", 16},
      {"MATCH (n) RETURN [1, 2", "Expected RBracket", 22},
      {"MATCH (n) RETURN f(1 2)", "Expected RParen", 21},
      {"MATCH (n) WITH RETURN n", "Expected expression", 15},
      // A complete statement must end the text (one ";" aside): nothing after it is dropped.
      {"MATCH (n) RETURN n garbage )", "Expected end of query", 19},
      {"MATCH (n) RETURN n WHERE n.x = 1", "Expected end of query", 19},
      {"MATCH (n) RETURN n LIMIT 5 SKIP 2", "Expected end of query", 27},
      {"MATCH (n) RETURN n.a b", "Expected end of query", 21},
      {"MATCH (n) RETURN n; DROP everything", "Expected end of query", 20},
      {"MATCH (n) RETURN n;;", "Expected end of query", 19},
      {"MATCH (n) RETURN n ORDER BY n.x ) ", "Expected end of query", 32},
      {"DELETE a b", "Expected end of query", 9},
      {"INSERT (a) (b)", "Expected end of query", 11},
      {"CREATE NODE TYPE T (a INT) x", "Expected end of query", 27},
      {"CREATE EDGE TYPE T; x", "Expected end of query", 20},
  };
  for (const Case& c : cases) {
    auto r = parse(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    // query_error may be null, so the ASSERT stops the case before it is dereferenced.
    const QueryError* qe = r.error().query_error();
    ASSERT_NE(qe, nullptr) << c.query;
    EXPECT_EQ(qe->kind, QueryErrorKind::Syntax) << c.query;
    EXPECT_EQ(qe->message, c.message) << c.query;
    ASSERT_TRUE(qe->span.has_value());
    // Only the start offset is compared here; the end, line and column are checked in the caret
    // test.
    EXPECT_EQ(qe->span->start, c.offset) << c.query;
    // The error keeps the whole query text, from which the caret diagram quotes the failing line.
    EXPECT_EQ(qe->source, c.query);
  }
}

TEST(ParserTest, ErrorRendersCaretDiagram) {
  auto r = parse("MATCH (n)\nRETUN n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().query_error()->span, (SourceSpan{10, 15, 2, 1}));
  EXPECT_EQ(r.error().query_error()->render(),
            "syntax error: Expected RETURN\n"
            "  --> query:2:1\n"
            "   |\n"
            " 2 | RETUN n\n"
            "   | ^^^^^");
}

// where_of puts each expression in a WHERE, and the rendered tree must equal the shape. Among the
// rows: NOT binds looser than comparisons but tighter than AND, and as an operand it takes a whole
// NOT-level expression. The ^ operator groups left and binds looser than unary minus, and unary
// plus is dropped. DISTINCT inside count is not rendered, and a bare path pattern becomes
// exists(Match).
TEST(ParserTest, ExpressionPrecedence) {
  struct Case {
    std::string expr, shape;
  } cases[] = {
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"1 - 2 - 3", "Sub(Sub(1, 2), 3)"},
      {"10 / 2 % 3", "Mod(Div(10, 2), 3)"},
      // NOT sits between AND and the comparisons.
      {"NOT a.x = 1", "Not(Eq(a.x, 1))"},
      {"NOT a AND b", "And(Not(a), b)"},
      {"a OR b AND c OR d", "Or(Or(a, And(b, c)), d)"},
      {"NOT NOT x", "Not(Not(x))"},
      {"NOT a = 1 AND NOT b < 2 OR c", "Or(And(Not(Eq(a, 1)), Not(Lt(b, 2))), c)"},
      {"NOT a + 1 = -b * 2", "Not(Eq(Add(a, 1), Mul(Neg(b), 2)))"},
      {"NOT (a OR b) AND c", "And(Not(Or(a, b)), c)"},
      // A NOT met as an operand takes a NOT-level expression.
      {"1 = NOT x", "Eq(1, Not(x))"},
      {"1 = NOT x = 2", "Eq(1, Not(Eq(x, 2)))"},
      {"a = NOT b AND c", "And(Eq(a, Not(b)), c)"},
      {"a + NOT b * c", "Add(a, Not(Mul(b, c)))"},
      {"-NOT x", "Neg(Not(x))"},
      {"[NOT x = 1, f(NOT y OR z)]", "[Not(Eq(x, 1)), f(Or(Not(y), z))]"},
      {"- -x", "Neg(Neg(x))"},
      {"-5", "Neg(5)"},
      {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
      {"a <> b", "Ne(a, b)"},
      {"a <= 1 AND b >= 2 AND c < 3 OR d > 4", "Or(And(And(Le(a, 1), Ge(b, 2)), Lt(c, 3)), Gt(d, 4))"},
      {"3.5 = 1.", "Eq(f3.500000, f1.000000)"},
      {"'it\\'s' = $p", "Eq('it\\'s', $p)"},
      {"Count(n.x, [1, null])", "Count(n.x, [1, null])"},
      {"EXISTS { MATCH (a)-[:R]->(b) WHERE b.x > 1 }", "exists(Match[Gt(b.x, 1)])"},
      {"EXISTS { MATCH (a) OPTIONAL MATCH (a)--(b) }", "exists(Match OptionalMatch)"},
      {"EXISTS { MATCH (a) OPTIONAL MATCH (a)--(b) WHERE b.x = 1 }",
       "exists(Match OptionalMatch[Eq(b.x, 1)])"},
      {"EXISTS { MATCH (a) WHERE a.x = 1 MATCH (a)--(b) }", "exists(Match[Eq(a.x, 1)] Match)"},
      // Any word is a property name; a quoted name is a name, never a keyword.
      {"n.type = n.END AND n.order < n.Limit", "And(Eq(n.type, n.END), Lt(n.order, n.Limit))"},
      {"n.node + n.match - n.when", "Sub(Add(n.node, n.match), n.when)"},
      {"n.`my key` = `a``b`.x", "Eq(n.my key, a`b.x)"},
      {"`match` OR `NOT`", "Or(match, NOT)"},
      // XOR sits between OR and AND; the list and string tests between comparison and arithmetic.
      {"a OR b XOR c AND d", "Or(a, Xor(b, And(c, d)))"},
      {"a xor b xor c", "Xor(Xor(a, b), c)"},
      {"a + 1 IN l = true", "Eq(In(Add(a, 1), l), true)"},
      {"x IS NULL OR x IS NOT NULL", "Or(IsNull(x), IsNotNull(x))"},
      {"a.b + 1 IS NULL = false", "Eq(IsNull(Add(a.b, 1)), false)"},
      {"NOT x IS NULL", "Not(IsNull(x))"},
      {"s STARTS WITH 'a' AND s ends with 'b' OR s CONTAINS t", "Or(And(StartsWith(s, 'a'), EndsWith(s, 'b')), Contains(s, t))"},
      {"-2 ^ 2 * 3", "Mul(Pow(Neg(2), 2), 3)"},
      {"2 ^ 3 ^ 2", "Pow(Pow(2, 3), 2)"},
      {"+x - +1", "Sub(x, 1)"},
      {"count(*) + 1", "Add(count(), 1)"},
      {"{a: 1, b: [x], c: {}}", "{a: 1, b: [x], c: {}}"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "case(x; 1->'a' 2->'b' else 'c')"},
      {"CASE WHEN x > 1 THEN 1 END + 1", "Add(case(Gt(x, 1)->1 ), 1)"},
      // The words that open operators stay names elsewhere.
      {"starts + ends + contains + xor + unwind", "Add(Add(Add(Add(starts, ends), contains), xor), unwind)"},
      // =~ sits with the string tests; suffixes bind tightest.
      {"s =~ 'a.*' = true", "Eq(Regex(s, 'a.*'), true)"},
      {"NOT s =~ t", "Not(Regex(s, t))"},
      {"a.b.c = 1", "Eq(index(a.b, 'c'), 1)"},
      {"-l[0][1]", "Neg(index(index(l, 0), 1))"},
      {"l[1..3] + l[..n.k] + l[a..] + l[1..]", "Add(Add(Add(slice(l, 1, 3), slice(l, _, n.k)), slice(l, a, _)), slice(l, 1, _))"},
      {"[x IN l WHERE x > 1 | x * 2]", "comp(x IN l WHERE Gt(x, 1) | Mul(x, 2))"},
      {"[x IN l]", "comp(x IN l)"},
      {"[x, y IN l]", "[x, In(y, l)]"},
      {"all(x IN l WHERE x) OR single(y IN l WHERE y)", "Or(all(x IN l WHERE x), single(y IN l WHERE y))"},
      {"reduce(s = 0, x IN l | s + x)", "reduce(s = 0, x IN l | Add(s, x))"},
      {"n {.a, .*, k: 1, v}", "n{.a, .*, k: 1, v}"},
      {"n:A:B AND NOT m:C", "And(labels(n:A:B), Not(labels(m:C)))"},
      {"count(DISTINCT n.x)", "count(n.x)"},
      {"type(r) = 'T' AND exists(n.x)", "And(Eq(type(r), 'T'), exists(n.x))"},
      {"(a)-[:R]->(b) AND NOT (a)-->()", "And(exists(Match), Not(exists(Match)))"},
      {"(a) - 1 < (b)", "Lt(Sub(a, 1), b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(where_of(c.expr), c.shape) << c.expr;
}

TEST(ParserTest, ClausesAndPatterns) {
  // Three clauses come before RETURN: MATCH, WITH, and a MATCH carrying its WHERE.
  auto r = parse("MATCH (a) WITH a MATCH (a)-[:R]->(b) WHERE b.x = 1 RETURN b");
  ASSERT_TRUE(r.ok());
  const QueryStatement& q = query_of(r);
  ASSERT_EQ(q.clauses.size(), 3u);
  // Clause spans: start of the first token, end of the look-ahead after the clause (its WHERE
  // included); line/column 1.
  EXPECT_EQ(std::get<MatchClause>(q.clauses[0]).span, (SourceSpan{0, 14, 1, 1}));
  // WITH runs from byte 10 to 22, the end of the next MATCH at bytes 17 to 22.
  EXPECT_EQ(std::get<WithClause>(q.clauses[1]).span, (SourceSpan{10, 22, 1, 1}));
  // The last MATCH ends at 57, the end of RETURN, so its WHERE lies inside its span.
  EXPECT_EQ(std::get<MatchClause>(q.clauses[2]).span, (SourceSpan{17, 57, 1, 1}));
  // The whole query ends at 59, after the final b.
  EXPECT_EQ(q.span, (SourceSpan{0, 59, 1, 1}));

  // Clauses keep their written order; a WHERE belongs to the MATCH or WITH right before it.
  struct OrderCase {
    std::string query, clauses;
  } orders[] = {
      {"MATCH (a) WITH a MATCH (a)->(b) WHERE b.x = 1 RETURN b", "Match With Match[Eq(b.x, 1)]"},
      {"MATCH (a) WHERE a.x = 1 MATCH (b) RETURN b", "Match[Eq(a.x, 1)] Match"},
      {"MATCH (a) OPTIONAL MATCH (a)->(b) WHERE b.y = 2 RETURN b", "Match OptionalMatch[Eq(b.y, 2)]"},
      {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)->(b) WHERE b.y = 2 OPTIONAL MATCH (c) RETURN b",
       "Match[Eq(a.x, 1)] OptionalMatch[Eq(b.y, 2)] OptionalMatch"},
      {"MATCH (a) WITH a WHERE a.x = 1 MATCH (b) WHERE b.y = 2 WITH a, b WITH b RETURN b",
       "Match With[Eq(a.x, 1)] Match[Eq(b.y, 2)] With With"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)->(m) WHERE m.x = 1 } AND n.y = 2 MATCH (k) RETURN n",
       "Match[And(exists(Match[Eq(m.x, 1)]), Eq(n.y, 2))] Match"},
  };
  for (const OrderCase& c : orders) {
    auto o = parse(c.query);
    ASSERT_TRUE(o.ok()) << c.query << "\n" << o.error().render();
    EXPECT_EQ(show_clauses(query_of(o)), c.clauses) << c.query;
  }

  // The repeated key "name" is kept twice, in written order, rather than merged.
  auto p = parse("MATCH (a)-[r]->(b)<-[s]-(c), (d:X:Y {name: 'x', name: 'y'}) RETURN a");
  ASSERT_TRUE(p.ok());
  const auto& patterns = std::get<MatchClause>(query_of(p).clauses[0]).patterns;
  ASSERT_EQ(patterns.size(), 2u);
  const auto& path = std::get<PathPattern>(patterns[0]);
  EXPECT_EQ(path.start.variable, "a");
  ASSERT_EQ(path.edges.size(), 2u);
  EXPECT_EQ(path.edges[0].direction, EdgeDirection::Outgoing);
  EXPECT_EQ(path.edges[0].variable, "r");
  EXPECT_EQ(path.edges[0].target.variable, "b");
  EXPECT_EQ(path.edges[1].direction, EdgeDirection::Incoming);
  EXPECT_EQ(path.edges[1].target.variable, "c");
  const auto& node = std::get<NodePattern>(patterns[1]);
  EXPECT_EQ(node.labels, (std::vector<std::string>{"X", "Y"}));
  ASSERT_EQ(node.properties.size(), 2u);
  EXPECT_EQ(node.properties[0].first, "name");
  EXPECT_EQ(show(node.properties[0].second), "'x'");
  EXPECT_EQ(show(node.properties[1].second), "'y'");

  // Each row parses "MATCH <pattern> RETURN a" and checks the first edge. Forms with "--" or plain
  // dashes around brackets give Both, and any form with "<-" gives Incoming.
  struct EdgeCase {
    std::string pattern;
    EdgeDirection direction;
    std::vector<std::string> types;
  } edges[] = {
      {"(a)->(b)", EdgeDirection::Outgoing, {}},         {"(a)--(b)", EdgeDirection::Both, {}},
      {"(a)<-[:K]-(b)", EdgeDirection::Incoming, {"K"}}, {"(a)<--(b)", EdgeDirection::Incoming, {}},
      {"(a)<-(b)", EdgeDirection::Incoming, {}},         {"(a)-[r:A]-(b)", EdgeDirection::Both, {"A"}},
      {"(a)-[:Edge]->(b)", EdgeDirection::Outgoing, {"Edge"}},
  };
  for (const EdgeCase& c : edges) {
    auto e = parse("MATCH " + c.pattern + " RETURN a");
    ASSERT_TRUE(e.ok()) << c.pattern;
    const auto& match = std::get<MatchClause>(query_of(e).clauses[0]);
    const auto& edge = std::get<PathPattern>(match.patterns[0]).edges[0];
    EXPECT_EQ(edge.direction, c.direction) << c.pattern;
    EXPECT_EQ(edge.types, c.types) << c.pattern;
  }
}

TEST(ParserTest, ReturnClauseAndStandAloneStatements) {
  // A single RETURN exercises DISTINCT, an alias, ORDER BY with and without a direction, SKIP and
  // LIMIT.
  auto r = parse("MATCH (n) RETURN DISTINCT n.x AS x, n ORDER BY x DESC, n SKIP 1 LIMIT 2");
  ASSERT_TRUE(r.ok());
  const ReturnClause& ret = query_of(r).return_clause;
  EXPECT_TRUE(ret.distinct);
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_EQ(ret.items[0].alias, "x");
  // An item written without AS has no alias.
  EXPECT_EQ(ret.items[1].alias, std::nullopt);
  ASSERT_TRUE(ret.order_by.has_value());
  EXPECT_EQ(ret.order_by->items[0].order, SortOrder::Descending);
  // An ORDER BY item with no direction sorts Ascending.
  EXPECT_EQ(ret.order_by->items[1].order, SortOrder::Ascending);
  EXPECT_EQ(show(*ret.skip), "1");
  EXPECT_EQ(show(*ret.limit), "2");

  auto d = parse("DELETE a, b");
  ASSERT_TRUE(d.ok());
  const auto& del = std::get<DeleteStatement>(std::get<DataModificationStatement>(*d));
  EXPECT_EQ(del.variables, (std::vector<std::string>{"a", "b"}));
  // DELETE without DETACH leaves detach false.
  EXPECT_FALSE(del.detach);

  auto c = parse("CREATE NODE TYPE Person (name STRING NOT NULL, age INT)");
  ASSERT_TRUE(c.ok());
  const auto& type = std::get<CreateNodeTypeStatement>(std::get<SchemaStatement>(*c));
  EXPECT_EQ(type.name, "Person");
  ASSERT_EQ(type.properties.size(), 2u);
  EXPECT_EQ(type.properties[0].data_type, "STRING");
  // NOT NULL makes a property non-nullable; a property written without it stays nullable.
  EXPECT_FALSE(type.properties[0].nullable);
  EXPECT_TRUE(type.properties[1].nullable);
  // The property list is optional, so an edge type written without parentheses parses.
  auto e = parse("CREATE EDGE TYPE Knows");
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(std::holds_alternative<CreateEdgeTypeStatement>(std::get<SchemaStatement>(*e)));

  auto i = parse("INSERT (a:Person {name: 'Ann'}), (b)-[:R]->(c)");
  ASSERT_TRUE(i.ok());
  const auto& insert = std::get<InsertStatement>(std::get<DataModificationStatement>(*i));
  ASSERT_EQ(insert.patterns.size(), 2u);
  // A chain with an edge is stored as a PathPattern, while a single node is stored as a
  // NodePattern.
  EXPECT_TRUE(std::holds_alternative<PathPattern>(insert.patterns[1]));
}

TEST(ParserTest, ItemTextsAsWritten) {
  // The texts of the WITH items, then of the RETURN items: each item's source from its first token
  // to its last, inner spacing kept, alias left out.
  struct Case {
    std::string query;
    std::vector<std::string> texts;
  } cases[] = {
      {"MATCH (n) RETURN n.a + 1, count(n), 1, toString(count(n)) AS s",
       {"n.a + 1", "count(n)", "1", "toString(count(n))"}},
      {"MATCH (n) RETURN DISTINCT  n.a   +1 AS x,( n.b ) ,-n.c;", {"n.a   +1", "( n.b )", "-n.c"}},
      {"MATCH (n) RETURN 'a  b', `my var`.x, [1 , 2], n.`k``1` ORDER BY n.x",
       {"'a  b'", "`my var`.x", "[1 , 2]", "n.`k``1`"}},
      {"MATCH (n) RETURN n.a\n  + 1 AS x, 'Zoë' + n.`東京`", {"n.a\n  + 1", "'Zoë' + n.`東京`"}},
      {"MATCH (n) WITH n.a  + 1 AS x, n WHERE x > 1 WITH DISTINCT x AS y RETURN y AS z",
       {"n.a  + 1", "n", "x", "y"}},
      {"MATCH (n) RETURN EXISTS { MATCH (n)->(m) WHERE m.x = 1 } AS e, NOT n.x = 1",
       {"EXISTS { MATCH (n)->(m) WHERE m.x = 1 }", "NOT n.x = 1"}},
  };
  // Collects the WITH item texts in clause order, then the RETURN items. In the second row the ";"
  // after the last item is not part of its text.
  for (const Case& c : cases) {
    auto r = parse(c.query);
    ASSERT_TRUE(r.ok()) << c.query << "\n" << r.error().render();
    std::vector<std::string> texts;
    const QueryStatement& q = query_of(r);
    for (const QueryClause& clause : q.clauses) {
      if (const auto* with = std::get_if<WithClause>(&clause)) {
        for (const ReturnItem& item : with->items) texts.push_back(item.text);
      }
    }
    for (const ReturnItem& item : q.return_clause.items) texts.push_back(item.text);
    EXPECT_EQ(texts, c.texts) << c.query;
  }
}

TEST(ParserTest, AnyWordAndQuotedNamesAsNames) {
  // Every keyword, as written, as label, map key, edge type, property name, alias and type name.
  for (int i = 0; i <= static_cast<int>(TokenKind::Exists); ++i) {
    // Runs over every kind up to Exists, the last of the keywords. The mixed-case debug name, such
    // as "Match", is placed in each name position of one query.
    std::string word(token_kind_name(static_cast<TokenKind>(i)));  // e.g. "Match"
    std::string query = "MATCH (n:" + word + " {" + word + ": 1})-[:" + word + "]->(m) WHERE n." + word +
                        " = 1 RETURN m." + word + " AS " + word;
    auto r = parse(query);
    ASSERT_TRUE(r.ok()) << query << "\n" << r.error().render();
    const QueryStatement& q = query_of(r);
    const auto& match = std::get<MatchClause>(q.clauses[0]);
    const auto& path = std::get<PathPattern>(match.patterns[0]);
    EXPECT_EQ(path.start.labels, std::vector<std::string>{word});
    ASSERT_EQ(path.start.properties.size(), 1u);
    EXPECT_EQ(path.start.properties[0].first, word);
    EXPECT_EQ(path.edges[0].types, std::vector<std::string>{word});
    EXPECT_EQ(show(match.where_clause->expression), "Eq(n." + word + ", 1)");
    EXPECT_EQ(show(q.return_clause.items[0].expression), "m." + word);
    EXPECT_EQ(q.return_clause.items[0].alias, word);

    // Schema statements also take any keyword as a type or property name.
    auto t = parse("CREATE EDGE TYPE " + word + " (" + word + " STRING NOT NULL)");
    ASSERT_TRUE(t.ok()) << word << "\n" << t.error().render();
    const auto& type = std::get<CreateEdgeTypeStatement>(std::get<SchemaStatement>(*t));
    EXPECT_EQ(type.name, word);
    ASSERT_EQ(type.properties.size(), 1u);
    EXPECT_EQ(type.properties[0].name, word);
  }

  // Quoted names in every name position: unquoted, a doubled backtick read as one, never keywords.
  auto r = parse(
      "MATCH (`my node`:`My Label` {`the key`: 1})-[`my edge`:`MY TYPE`]->(`match`:`a``b`) "
      "WHERE `my node`.`a``b` = `match`.` ` OR `NOT` "
      "WITH `match` AS `the result`, `my node` AS `order` RETURN `the result`.`x y` AS `RETURN`");
  // Backticked names keep inner spaces and read a doubled backtick as one. They never act as
  // keywords, so `match` is a variable and `NOT` an operand.
  ASSERT_TRUE(r.ok()) << r.error().render();
  const QueryStatement& q = query_of(r);
  ASSERT_EQ(q.clauses.size(), 2u);
  const auto& match = std::get<MatchClause>(q.clauses[0]);
  const auto& path = std::get<PathPattern>(match.patterns[0]);
  EXPECT_EQ(path.start.variable, "my node");
  EXPECT_EQ(path.start.labels, std::vector<std::string>{"My Label"});
  EXPECT_EQ(path.start.properties[0].first, "the key");
  EXPECT_EQ(path.edges[0].variable, "my edge");
  EXPECT_EQ(path.edges[0].types, std::vector<std::string>{"MY TYPE"});
  EXPECT_EQ(path.edges[0].target.variable, "match");
  EXPECT_EQ(path.edges[0].target.labels, std::vector<std::string>{"a`b"});
  // ` ` is a name of one space, which renders as "match. ".
  EXPECT_EQ(show(match.where_clause->expression), "Or(Eq(my node.a`b, match. ), NOT)");
  const auto& with = std::get<WithClause>(q.clauses[1]);
  EXPECT_EQ(show(with.items[0].expression), "match");
  EXPECT_EQ(with.items[0].alias, "the result");
  EXPECT_EQ(with.items[1].alias, "order");
  EXPECT_EQ(show(q.return_clause.items[0].expression), "the result.x y");
  EXPECT_EQ(q.return_clause.items[0].alias, "RETURN");

  // DELETE's variable list accepts quoted names, including a keyword in backticks.
  auto d = parse("DELETE `a b`, `DELETE`");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::get<DeleteStatement>(std::get<DataModificationStatement>(*d)).variables,
            (std::vector<std::string>{"a b", "DELETE"}));
}

TEST(ParserTest, DeepNestingFailsCleanly) {
  // Each opener repeated 100000 times must give an error result. The mixed openers check that
  // depth is counted across parentheses, lists, calls, NOT and unary minus alike.
  for (const char* open : {"(", "[", "NOT ", "- ", "f(", "1 = NOT ", "NOT -", "a AND NOT ("}) {
    std::string text = "MATCH (n) WHERE ";
    for (int i = 0; i < 100000; ++i) text += open;
    text += "1";
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << open;
    const QueryError* qe = r.error().query_error();
    EXPECT_EQ(qe->message, "Query nested too deeply") << open;
    EXPECT_EQ(qe->kind, QueryErrorKind::Syntax);
  }
  // Nesting up to the limit still parses.
  std::string text = "MATCH (n) WHERE ";
  // Adds kMaxNestingDepth - 1 open parentheses inside the WHERE, which must stay within the depth
  // limit.
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) text += "(";
  text += "1";
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) text += ")";
  EXPECT_TRUE(parse(text + " RETURN n").ok());
  // Long lists of clauses, patterns, edges or names stack operators in the plan: capped too.
  auto repeated = [](std::string head, const std::string& part, int n, std::string tail) {
    // Builds head, then n copies of part, then tail; repeated("DELETE v", ", v", 2, "") gives
    // "DELETE v, v, v".
    for (int i = 0; i < n; ++i) head += part;
    return head + tail;
  };
  // Each text repeats a clause, pattern, edge or name 100000 times without deep nesting, so each
  // must be rejected by the size cap.
  const std::string too_large[] = {
      repeated("DELETE v", ", v", 100000, ""),
      repeated("MATCH (a)", "->()", 100000, " RETURN a"),
      repeated("MATCH (a)", ", ()", 100000, " RETURN a"),
      repeated("MATCH (a)", " MATCH (a)", 100000, " RETURN a"),
      repeated("MATCH (a)", " WITH a", 100000, " RETURN a"),
      repeated("MATCH (a)", " MATCH (a) WHERE a.x = 1", 100000, " RETURN a"),
      repeated("MATCH (a) WHERE EXISTS { MATCH (a)", " MATCH (a) WHERE a.x = 1", 100000, " } RETURN a"),
      repeated("INSERT (a)", ", ()", 100000, ""),
      repeated("MATCH (a) WHERE a.x = 1", " OR EXISTS { MATCH (a)->() }", 100000, " RETURN a"),
  };
  for (const std::string& text : too_large) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text.substr(0, 40);
    EXPECT_EQ(r.error().query_error()->message, "Query too large") << text.substr(0, 40);
  }
  // On the accepted side, a path with kMaxQueryParts / 2 - 2 extra edges parses. A DELETE of
  // kMaxQueryParts variables also parses: the first v plus kMaxQueryParts - 1 more.
  EXPECT_TRUE(parse(repeated("MATCH (a)", "->()", kMaxQueryParts / 2 - 2, " RETURN a")).ok());
  EXPECT_TRUE(parse(repeated("DELETE v", ", v", kMaxQueryParts - 1, "")).ok());
  // Long flat chains are not nesting: they parse (and are freed) without deep recursion.
  std::string chain = "MATCH (n) WHERE n.x = 0";
  // Starting at 1 after the leading n.x = 0 gives 200000 comparisons joined by 199999 ORs, well
  // past the 100000 openers that fail above.
  for (int i = 1; i < 200000; ++i) chain += " OR n.x = " + std::to_string(i);
  EXPECT_TRUE(parse(chain + " RETURN n").ok());
}

}  // namespace
}  // namespace tessarn::gql
