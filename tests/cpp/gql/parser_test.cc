#include "gql/parser.h"

#include <gtest/gtest.h>

namespace tessarn::gql {
namespace {

// A compact prefix form of an expression, enough to check shapes and precedence.
std::string show(const Expression& e) {
  struct Visitor {
    std::string operator()(const Literal& l) const {
      struct V {
        std::string operator()(Literal::Null) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        // Appended rather than "f" + ...: GCC 12 warns falsely (-Wrestrict) on the operator+ form.
        std::string operator()(double d) const { return std::string("f").append(std::to_string(d)); }
        std::string operator()(const std::string& s) const { return "'" + s + "'"; }
      };
      return std::visit(V{}, l.value);
    }
    std::string operator()(const VariableRef& v) const { return v.name; }
    std::string operator()(const ParameterRef& p) const { return "$" + p.name; }
    std::string operator()(const PropertyAccess& p) const { return p.variable + "." + p.property; }
    std::string operator()(const BinaryExpr& b) const {
      return std::string(name_of(b.op)) + "(" + show(*b.left) + ", " + show(*b.right) + ")";
    }
    std::string operator()(const UnaryExpr& u) const {
      return std::string(u.op == UnaryOp::Not ? "Not" : "Neg") + "(" + show(*u.operand) + ")";
    }
    std::string operator()(const FunctionCall& f) const {
      std::string out = f.name + "(";
      for (size_t i = 0; i < f.args.size(); ++i) out += (i ? ", " : "") + show(f.args[i]);
      return out + ")";
    }
    std::string operator()(const ListExpr& l) const {
      std::string out = "[";
      for (size_t i = 0; i < l.elements.size(); ++i) out += (i ? ", " : "") + show(l.elements[i]);
      return out + "]";
    }
    std::string operator()(const CaseExpr&) const { return "case"; }
    std::string operator()(const ExistsSubquery& q) const {
      return "exists(" + std::to_string(q.query->match_clauses.size()) +
             (q.query->where_clause ? ", where)" : ")");
    }
  };
  return std::visit(Visitor{}, e.node);
}

Result<Statement> parse(std::string_view text) { return Parser(text).parse(); }

const QueryStatement& query_of(const Result<Statement>& r) { return std::get<QueryStatement>(*r); }

// The WHERE expression of "MATCH (n) WHERE <expr> RETURN n".
std::string where_of(const std::string& expr) {
  auto r = parse("MATCH (n) WHERE " + expr + " RETURN n");
  if (!r.ok()) return r.error().render();
  return show(query_of(r).where_clause->expression);
}

TEST(ParserTest, AcceptsTheDialect) {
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
  };
  for (const char* q : queries) EXPECT_TRUE(parse(q).ok()) << q << "\n" << parse(q).error().render();
}

TEST(ParserTest, ErrorMessagesAndPositions) {
  struct Case {
    std::string query;
    std::string message;
    uint64_t offset;  // start of the offending token
  } cases[] = {
      {"MATCH (n RETURN n", "Expected RParen", 9},
      {"RETURN 1", "Expected MATCH, INSERT, DELETE, or CREATE", 0},
      {"OPTIONAL MATCH (n) RETURN n", "Expected MATCH, INSERT, DELETE, or CREATE", 0},
      {"", "Expected MATCH, INSERT, DELETE, or CREATE", 0},
      {"MATCH (a) WHERE a.x = 1 MATCH (b) RETURN b", "Expected RETURN", 24},
      {"MATCH (a) DELETE a", "Expected RETURN", 10},
      {"MATCH (a) OPTIONAL (b) RETURN a", "Expected Match", 19},
      {"DELETE", "Expected variable name", 6},
      {"DELETE a,", "Expected variable name", 9},
      {"CREATE (n:Person)", "Expected NODE or EDGE", 7},
      {"CREATE NODE Person", "Expected Type", 12},
      {"CREATE NODE TYPE 1", "Expected type name", 17},
      {"CREATE NODE TYPE T (1)", "Expected property name", 20},
      {"CREATE NODE TYPE T (a)", "Expected type name", 21},
      {"CREATE NODE TYPE T (a INT NOT x)", "Expected NULL after NOT", 30},
      {"CREATE NODE TYPE T (a INT,)", "Expected property name", 26},
      {"CREATE NODE TYPE T (a INT b)", "Expected RParen", 26},
      {"MATCH (a)-->(b) RETURN a", "Expected LParen", 11},
      {"MATCH (a)-[r]>(b) RETURN a", "Expected -> or - after edge pattern", 13},
      {"MATCH (a)-[:1]->(b) RETURN a", "Expected edge type", 12},
      {"MATCH (a)-[r(b) RETURN a", "Expected RBracket", 12},
      {"MATCH (n:Node) RETURN n", "Expected label name", 9},
      {"MATCH (n {a: 1,}) RETURN n", "Expected property name", 15},
      {"MATCH (n {1: 1}) RETURN n", "Expected property name", 10},
      {"MATCH (n {a 1}) RETURN n", "Expected Colon", 12},
      {"MATCH (n {a: 1 b: 2}) RETURN n", "Expected RBrace", 15},
      {"MATCH (n) RETURN n AS type", "Expected alias name", 22},
      {"MATCH (n) RETURN n ORDER n", "Expected By", 25},
      {"MATCH (n) WHERE n.x = 1 = 2 RETURN n", "Expected RETURN", 24},
      {"MATCH (n) RETURN count(*)", "Expected expression", 23},
      {"MATCH (n) RETURN 9223372036854775808", "Invalid integer", 17},
      {"MATCH (n) RETURN -9223372036854775808", "Invalid integer", 18},
      {"MATCH (n) WHERE EXISTS { } RETURN n", "EXISTS subquery requires at least one MATCH clause", 25},
      {"MATCH (n) WHERE EXISTS { MATCH (a) RETURN n", "Expected RBrace", 35},
      {"MATCH (n) WHERE n. RETURN n", "Expected property name", 19},
      {"MATCH (n) WHERE (n.x RETURN n", "Expected RParen", 21},
      {"MATCH (n) WHERE n.x = 'abc RETURN n", "Expected expression", 22},
      {"MATCH (n) WHERE n.x = $1 RETURN n", "Expected expression", 22},
      {"MATCH (n) WHERE n.x IS NULL RETURN n", "Expected RETURN", 20},
      {"MATCH (n) RETURN", "Expected expression", 16},
      {"MATCH (n) RETURN [1, 2", "Expected RBracket", 22},
      {"MATCH (n) RETURN f(1 2)", "Expected RParen", 21},
      {"MATCH (n) WITH RETURN n", "Expected expression", 15},
      // A complete statement must end the text (one ";" aside): nothing after it is dropped.
      {"MATCH (n) RETURN n garbage )", "Expected end of query", 19},
      {"MATCH (n) RETURN n WHERE n.x = 1", "Expected end of query", 19},
      {"MATCH (n) RETURN n LIMIT 5 SKIP 2", "Expected end of query", 27},
      {"MATCH (n) RETURN n.a.b", "Expected end of query", 20},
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
    const QueryError* qe = r.error().query_error();
    ASSERT_NE(qe, nullptr) << c.query;
    EXPECT_EQ(qe->kind, QueryErrorKind::Syntax) << c.query;
    EXPECT_EQ(qe->message, c.message) << c.query;
    ASSERT_TRUE(qe->span.has_value());
    EXPECT_EQ(qe->span->start, c.offset) << c.query;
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

TEST(ParserTest, ExpressionPrecedence) {
  struct Case {
    std::string expr, shape;
  } cases[] = {
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"1 - 2 - 3", "Sub(Sub(1, 2), 3)"},
      {"10 / 2 % 3", "Mod(Div(10, 2), 3)"},
      {"NOT a.x = 1", "Eq(Not(a.x), 1)"},
      {"NOT a AND b", "And(Not(a), b)"},
      {"a OR b AND c OR d", "Or(Or(a, And(b, c)), d)"},
      {"NOT NOT x", "Not(Not(x))"},
      {"- -x", "Neg(Neg(x))"},
      {"-5", "Neg(5)"},
      {"(1 + 2) * 3", "Mul(Add(1, 2), 3)"},
      {"a <> b", "Ne(a, b)"},
      {"a <= 1 AND b >= 2 AND c < 3 OR d > 4", "Or(And(And(Le(a, 1), Ge(b, 2)), Lt(c, 3)), Gt(d, 4))"},
      {"3.5 = 1.", "Eq(f3.500000, f1.000000)"},
      {"'it\\'s' = $p", "Eq('it\\'s', $p)"},
      {"Count(n.x, [1, null])", "Count(n.x, [1, null])"},
      {"EXISTS { MATCH (a)-[:R]->(b) WHERE b.x > 1 }", "exists(1, where)"},
      {"EXISTS { MATCH (a) OPTIONAL MATCH (a)--(b) }", "exists(2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(where_of(c.expr), c.shape) << c.expr;
  // One property level only: "a.b.c" leaves ".c" for the caller, which then fails.
  EXPECT_EQ(where_of("a.b.c = 1"),
            "Query error: syntax error: Expected RETURN\n  --> query:1:20\n"
            "   |\n 1 | MATCH (n) WHERE a.b.c = 1 RETURN n\n   |                    ^");
}

TEST(ParserTest, ClausesAndPatterns) {
  auto r = parse("MATCH (a) WITH a MATCH (a)-[:R]->(b) RETURN b");
  ASSERT_TRUE(r.ok());
  const QueryStatement& q = query_of(r);
  EXPECT_EQ(q.match_clauses.size(), 2u);
  EXPECT_EQ(q.with_clauses.size(), 1u);
  // Clause spans: start of the first token, end of the look-ahead after the clause; line/column 1.
  EXPECT_EQ(q.match_clauses[0].span, (SourceSpan{0, 14, 1, 1}));
  EXPECT_EQ(q.with_clauses[0].span, (SourceSpan{10, 22, 1, 1}));
  EXPECT_EQ(q.match_clauses[1].span, (SourceSpan{17, 43, 1, 1}));
  EXPECT_EQ(q.span, (SourceSpan{0, 45, 1, 1}));

  auto p = parse("MATCH (a)-[r]->(b)<-[s]-(c), (d:X:Y {name: 'x', name: 'y'}) RETURN a");
  ASSERT_TRUE(p.ok());
  const auto& patterns = query_of(p).match_clauses[0].patterns;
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

  struct EdgeCase {
    std::string pattern;
    EdgeDirection direction;
    std::vector<std::string> types;
  } edges[] = {
      {"(a)->(b)", EdgeDirection::Outgoing, {}},         {"(a)--(b)", EdgeDirection::Both, {}},
      {"(a)<-[:K]-(b)", EdgeDirection::Incoming, {"K"}}, {"(a)<--(b)", EdgeDirection::Incoming, {}},
      {"(a)<-(b)", EdgeDirection::Incoming, {}},         {"(a)-[r:A:B]-(b)", EdgeDirection::Both, {"A", "B"}},
  };
  for (const EdgeCase& c : edges) {
    auto e = parse("MATCH " + c.pattern + " RETURN a");
    ASSERT_TRUE(e.ok()) << c.pattern;
    const auto& edge = std::get<PathPattern>(query_of(e).match_clauses[0].patterns[0]).edges[0];
    EXPECT_EQ(edge.direction, c.direction) << c.pattern;
    EXPECT_EQ(edge.types, c.types) << c.pattern;
  }
}

TEST(ParserTest, ReturnClauseAndStandAloneStatements) {
  auto r = parse("MATCH (n) RETURN DISTINCT n.x AS x, n ORDER BY x DESC, n SKIP 1 LIMIT 2");
  ASSERT_TRUE(r.ok());
  const ReturnClause& ret = query_of(r).return_clause;
  EXPECT_TRUE(ret.distinct);
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_EQ(ret.items[0].alias, "x");
  EXPECT_EQ(ret.items[1].alias, std::nullopt);
  ASSERT_TRUE(ret.order_by.has_value());
  EXPECT_EQ(ret.order_by->items[0].order, SortOrder::Descending);
  EXPECT_EQ(ret.order_by->items[1].order, SortOrder::Ascending);
  EXPECT_EQ(show(*ret.skip), "1");
  EXPECT_EQ(show(*ret.limit), "2");

  auto d = parse("DELETE a, b");
  ASSERT_TRUE(d.ok());
  const auto& del = std::get<DeleteStatement>(std::get<DataModificationStatement>(*d));
  EXPECT_EQ(del.variables, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(del.detach);

  auto c = parse("CREATE NODE TYPE Person (name STRING NOT NULL, age INT)");
  ASSERT_TRUE(c.ok());
  const auto& type = std::get<CreateNodeTypeStatement>(std::get<SchemaStatement>(*c));
  EXPECT_EQ(type.name, "Person");
  ASSERT_EQ(type.properties.size(), 2u);
  EXPECT_EQ(type.properties[0].data_type, "STRING");
  EXPECT_FALSE(type.properties[0].nullable);
  EXPECT_TRUE(type.properties[1].nullable);
  auto e = parse("CREATE EDGE TYPE Knows");
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(std::holds_alternative<CreateEdgeTypeStatement>(std::get<SchemaStatement>(*e)));

  auto i = parse("INSERT (a:Person {name: 'Ann'}), (b)-[:R]->(c)");
  ASSERT_TRUE(i.ok());
  const auto& insert = std::get<InsertStatement>(std::get<DataModificationStatement>(*i));
  ASSERT_EQ(insert.patterns.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PathPattern>(insert.patterns[1]));
}

TEST(ParserTest, DeepNestingFailsCleanly) {
  for (const char* open : {"(", "[", "NOT ", "- ", "f("}) {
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
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) text += "(";
  text += "1";
  for (int i = 0; i < kMaxNestingDepth - 1; ++i) text += ")";
  EXPECT_TRUE(parse(text + " RETURN n").ok());
  // Long lists of clauses, patterns, edges or names stack operators in the plan: capped too.
  auto repeated = [](std::string head, const std::string& part, int n, std::string tail) {
    for (int i = 0; i < n; ++i) head += part;
    return head + tail;
  };
  const std::string too_large[] = {
      repeated("DELETE v", ", v", 100000, ""),
      repeated("MATCH (a)", "->()", 100000, " RETURN a"),
      repeated("MATCH (a)", ", ()", 100000, " RETURN a"),
      repeated("MATCH (a)", " MATCH (a)", 100000, " RETURN a"),
      repeated("MATCH (a)", " WITH a", 100000, " RETURN a"),
      repeated("INSERT (a)", ", ()", 100000, ""),
      repeated("MATCH (a) WHERE a.x = 1", " OR EXISTS { MATCH (a)->() }", 100000, " RETURN a"),
  };
  for (const std::string& text : too_large) {
    auto r = parse(text);
    ASSERT_FALSE(r.ok()) << text.substr(0, 40);
    EXPECT_EQ(r.error().query_error()->message, "Query too large") << text.substr(0, 40);
  }
  EXPECT_TRUE(parse(repeated("MATCH (a)", "->()", kMaxQueryParts / 2 - 2, " RETURN a")).ok());
  EXPECT_TRUE(parse(repeated("DELETE v", ", v", kMaxQueryParts - 1, "")).ok());
  // Long flat chains are not nesting: they parse (and are freed) without deep recursion.
  std::string chain = "MATCH (n) WHERE n.x = 0";
  for (int i = 1; i < 200000; ++i) chain += " OR n.x = " + std::to_string(i);
  EXPECT_TRUE(parse(chain + " RETURN n").ok());
}

}  // namespace
}  // namespace tessarn::gql
