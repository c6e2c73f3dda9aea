"""Query forms shared with Cypher, each family a table of query -> rows worked out by hand.

The fixture graph: three :P nodes k=1 {tags: ['a', 'b']}, k=2 {tags: []}, k=3 (no tags), and
edges 1-[:E]->2, 2-[:E]->3.
"""
import pytest

import tessarn
from query_helpers import error_text, rows


@pytest.fixture(scope="module")
def db():
    db = tessarn.TessarnDB()
    n1 = db.create_node(["P"], {"k": 1, "tags": ["a", "b"]})
    n2 = db.create_node(["P"], {"k": 2, "tags": []})
    n3 = db.create_node(["P"], {"k": 3})
    db.create_edge(n1.id, n2.id, "E")
    db.create_edge(n2.id, n3.id, "E")
    return db


# --- statements without MATCH: RETURN, WITH and UNWIND first ----------------------------------

NO_MATCH_CASES = [
    ("RETURN 1", None, [1]),
    ("RETURN 1 + 2 AS x, 'a' AS y", None, [(3, "a")]),
    ("RETURN [1, 2, 3] AS l", None, [[1, 2, 3]]),
    ("RETURN $p AS p, $p * 2 AS q", {"p": 5}, [(5, 10)]),
    ("RETURN null AS n", None, [None]),
    ("RETURN DISTINCT 1 AS x", None, [1]),
    ("RETURN 1 AS x SKIP 1", None, []),
    ("WITH 1 AS x RETURN x", None, [1]),
    ("WITH 1 AS x WITH x + 1 AS y RETURN y, y * 10 AS z", None, [(2, 20)]),
    ("WITH 2 AS x WHERE x > 5 RETURN x", None, []),
    ("WITH $v AS v RETURN v", {"v": "s"}, ["s"]),
    # a WITH first feeds a MATCH: every node is matched once for the one row
    ("WITH 2 AS x MATCH (n:P) WHERE n.k >= x RETURN n.k ORDER BY n.k", None, [2, 3]),
]


@pytest.mark.parametrize("query, params, expected", NO_MATCH_CASES)
def test_statements_without_match(db, query, params, expected):
    assert rows(db, query, params) == expected


def test_return_alone_names_its_columns_as_written(db):
    assert db.execute("RETURN 1 + 2, 'a' AS y").columns == ["1 + 2", "y"]


UNWIND_CASES = [
    ("UNWIND [1, 2, 3] AS x RETURN x", None, [1, 2, 3]),
    ("UNWIND [] AS x RETURN x", None, []),
    # NULL gives no rows, any other value one row
    ("UNWIND null AS x RETURN x", None, []),
    ("UNWIND 5 AS x RETURN x", None, [5]),
    ("UNWIND 'ab' AS x RETURN x", None, ["ab"]),
    ("UNWIND [1, null, 2] AS x RETURN x", None, [1, None, 2]),
    ("UNWIND $l AS x RETURN x * 2 AS y", {"l": [1, 2]}, [2, 4]),
    ("UNWIND $l AS x RETURN x", {"l": None}, []),
    ("UNWIND [[1, 2], [3]] AS l UNWIND l AS x RETURN x", None, [1, 2, 3]),
    # the unwound variable keeps its value beside the elements
    ("WITH [1, 2] AS l UNWIND l AS x RETURN l, x", None, [([1, 2], 1), ([1, 2], 2)]),
    ("UNWIND [3, 1, 2] AS x RETURN x ORDER BY x DESC", None, [3, 2, 1]),
    ("UNWIND [1, 1, 2] AS x RETURN DISTINCT x ORDER BY x", None, [1, 2]),
    ("UNWIND [1, 2, 3] AS x RETURN count(x) AS c, sum(x) AS s", None, [(3, 6)]),
    ("UNWIND [1, 2, 3, 4] AS x WITH x WHERE x % 2 = 0 RETURN collect(x) AS l", None, [[2, 4]]),
    ("UNWIND [1, 2] AS x UNWIND ['a', 'b'] AS y RETURN x, y",
     None, [(1, "a"), (1, "b"), (2, "a"), (2, "b")]),
    # after MATCH: per matched row; an empty list and a missing property give no rows
    ("MATCH (n:P) UNWIND n.tags AS t RETURN n.k, t ORDER BY t", None, [(1, "a"), (1, "b")]),
    ("MATCH (n:P) UNWIND [10, 20] AS x RETURN n.k + x AS s ORDER BY s",
     None, [11, 12, 13, 21, 22, 23]),
    ("UNWIND [1, 3] AS k MATCH (n:P) WHERE n.k = k RETURN n.k", None, [1, 3]),
    ("MATCH (a:P)-[:E]->(b) WITH a, b UNWIND [a.k, b.k] AS k RETURN k ORDER BY k", None, [1, 2, 2, 3]),
]


@pytest.mark.parametrize("query, params, expected", UNWIND_CASES)
def test_unwind(db, query, params, expected):
    assert rows(db, query, params) == expected


def test_unwind_inside_a_transaction_sees_its_writes():
    db = tessarn.TessarnDB()
    tx = db.begin_transaction()
    tx.execute("INSERT (:Q {k: 7})")
    result = tx.execute("UNWIND [7, 8] AS k MATCH (q:Q) WHERE q.k = k RETURN q.k")
    assert [row["q.k"] for row in result] == [7]
    tx.rollback()
    assert rows(db, "UNWIND [7, 8] AS k MATCH (q:Q) WHERE q.k = k RETURN q.k") == []


CLAUSE_ERROR_CASES = [
    ("UNWIND [1] AS x UNWIND [2] AS x RETURN x", "semantic error: Variable 'x' already defined"),
    ("MATCH (x:P) UNWIND [1] AS x RETURN x", "semantic error: Variable 'x' already defined"),
    ("WITH 1 AS a MATCH (a) RETURN a", "semantic error: Variable 'a' is not a node"),
    ("UNWIND [1] AS x MATCH (x)-[:E]->(y) RETURN y", "semantic error: Variable 'x' is not a node, cannot expand"),
    ("UNWIND count(1) AS x RETURN x", "semantic error: Aggregate function count is not allowed in UNWIND"),
    ("UNWIND [1] x RETURN x", "syntax error: "),
    ("RETURN 1 UNWIND [1] AS x", "syntax error: "),
]


@pytest.mark.parametrize("query, prefix", CLAUSE_ERROR_CASES)
def test_clause_mistakes_are_reported(db, query, prefix):
    assert error_text(db, query).startswith(prefix)


# --- expressions: IN, IS NULL, CASE, maps, string tests, signs, powers, XOR, count(*) ----------

EXPRESSION_CASES = [
    # IN is three-valued
    ("RETURN 2 IN [1, 2] AS r", True),
    ("RETURN 3 IN [1, 2] AS r", False),
    ("RETURN 3 IN [1, null] AS r", None),
    ("RETURN 1 IN [1, null] AS r", True),
    ("RETURN null IN [1] AS r", None),
    ("RETURN null IN [] AS r", False),
    ("RETURN 1 IN [] AS r", False),
    ("RETURN 1 IN null AS r", None),
    ("RETURN 1 + 1 IN [2] = true AS r", True),
    # IS NULL / IS NOT NULL
    ("RETURN null IS NULL AS r", True),
    ("RETURN 1 IS NULL AS r", False),
    ("RETURN 1 IS NOT NULL AS r", True),
    ("RETURN (1 + null) IS NULL AS r", True),
    # CASE, both forms; no ELSE gives NULL
    ("RETURN CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END AS r", "b"),
    ("RETURN CASE 5 WHEN 1 THEN 'a' ELSE 'c' END AS r", "c"),
    ("RETURN CASE 5 WHEN 1 THEN 'a' END AS r", None),
    ("RETURN CASE WHEN 1 > 2 THEN 'a' WHEN 2 > 1 THEN 'b' END AS r", "b"),
    ("RETURN CASE WHEN null THEN 'a' ELSE 'z' END AS r", "z"),
    ("RETURN CASE WHEN false THEN 1 END AS r", None),
    # maps
    ("RETURN {a: 1, b: 'x'} AS r", {"a": 1, "b": "x"}),
    ("RETURN {a: [1, {c: null}]} AS r", {"a": [1, {"c": None}]}),
    ("RETURN {} AS r", {}),
    ("RETURN [{k: 1}, {k: 2}] AS r", [{"k": 1}, {"k": 2}]),
    # string tests: NULL for NULL or a non-string side
    ("RETURN 'hello' STARTS WITH 'he' AS r", True),
    ("RETURN 'hello' ENDS WITH 'lo' AS r", True),
    ("RETURN 'hello' ENDS WITH 'he' AS r", False),
    ("RETURN 'hello' CONTAINS 'ell' AS r", True),
    ("RETURN 'hello' CONTAINS 'xyz' AS r", False),
    ("RETURN null STARTS WITH 'a' AS r", None),
    ("RETURN 'a' CONTAINS null AS r", None),
    ("RETURN 12 CONTAINS '1' AS r", None),
    # signs, powers, XOR
    ("RETURN +5 AS r", 5),
    ("RETURN -2 ^ 2 AS r", 4.0),
    ("RETURN 2 ^ 3 ^ 2 AS r", 64.0),
    ("RETURN 2 * 3 ^ 2 AS r", 18.0),
    ("RETURN 4 ^ 0.5 AS r", 2.0),
    ("RETURN null ^ 2 AS r", None),
    ("RETURN true XOR false AS r", True),
    ("RETURN true XOR true AS r", False),
    ("RETURN true XOR null AS r", None),
    ("RETURN false OR true XOR true AS r", False),
]


@pytest.mark.parametrize("query, expected", EXPRESSION_CASES)
def test_expressions(db, query, expected):
    assert rows(db, query) == [expected]


EXPRESSION_ROW_CASES = [
    ("MATCH (n:P) WHERE n.k IN [1, 3] RETURN n.k ORDER BY n.k", [1, 3]),
    ("MATCH (n:P) WHERE 'a' IN n.tags RETURN n.k", [1]),
    ("MATCH (n:P) WHERE n.tags IS NULL RETURN n.k", [3]),
    ("MATCH (n:P) WHERE n.tags IS NOT NULL RETURN n.k ORDER BY n.k", [1, 2]),
    ("MATCH (n:P) RETURN CASE WHEN n.k < 2 THEN 'low' ELSE 'high' END AS c, n.k ORDER BY n.k",
     [("low", 1), ("high", 2), ("high", 3)]),
    # a missing property is NULL for CASE: its operand matches no value, its condition is not true
    ("MATCH (n:P) RETURN CASE n.tags WHEN [] THEN 'x' ELSE 'other' END AS c ORDER BY c",
     ["other", "other", "other"]),
    ("MATCH (n:P) RETURN CASE WHEN size(n.tags) > 0 THEN 'some' ELSE 'none' END AS c, n.k ORDER BY n.k",
     [("some", 1), ("none", 2), ("none", 3)]),
    ("MATCH (n:P) RETURN {k: n.k, t: n.tags} AS m ORDER BY n.k",
     [{"k": 1, "t": ["a", "b"]}, {"k": 2, "t": []}, {"k": 3}]),
    ("MATCH (n:P) RETURN count(*) AS c", [3]),
    ("MATCH (n:P)-[:E]->(m) RETURN count(*) AS c", [2]),
    ("MATCH (n:P) WHERE n.k > 5 RETURN count(*) AS c", [0]),
    ("UNWIND [1, 2, 2] AS x RETURN x, count(*) AS c ORDER BY x", [(1, 1), (2, 2)]),
    ("RETURN count(*) AS c", [1]),
]


@pytest.mark.parametrize("query, expected", EXPRESSION_ROW_CASES)
def test_expressions_over_rows(db, query, expected):
    assert rows(db, query) == expected


def test_count_star_is_named_as_written(db):
    assert db.execute("MATCH (n:P) RETURN count(*)").columns == ["count(*)"]


EXPRESSION_ERROR_CASES = [
    ("RETURN sum(*) AS r", "syntax error: "),
    ("RETURN 1 IS 2 AS r", "syntax error: "),
    ("RETURN CASE WHEN true THEN 1 AS r", "syntax error: "),
    ("RETURN CASE END AS r", "syntax error: "),
]


@pytest.mark.parametrize("query, prefix", EXPRESSION_ERROR_CASES)
def test_expression_mistakes_are_reported(db, query, prefix):
    assert error_text(db, query).startswith(prefix)


# --- functions: NULL in gives NULL out; characters are code points -----------------------------

FUNCTION_CASES = [
    ("toUpper('abC')", "ABC"),
    ("toLower('AbC')", "abc"),
    ("toUpper(null)", None),
    ("trim('  a b  ')", "a b"),
    ("ltrim('  a ')", "a "),
    ("rtrim('  a ')", "  a"),
    ("substring('hello', 1, 3)", "ell"),
    ("substring('hello', 2)", "llo"),
    ("substring('hello', 10)", ""),
    ("substring('héllo', 1, 2)", "él"),
    ("substring(null, 1)", None),
    ("left('hello', 2)", "he"),
    ("left('hi', 5)", "hi"),
    ("right('hello', 2)", "lo"),
    ("right('héllo', 4)", "éllo"),
    ("split('a,b,,c', ',')", ["a", "b", "", "c"]),
    ("split('abc', '')", ["a", "b", "c"]),
    ("split(null, ',')", None),
    ("replace('banana', 'an', 'o')", "booa"),
    ("replace('abc', 'x', 'y')", "abc"),
    ("reverse('héllo')", "olléh"),
    ("reverse([1, 2, 3])", [3, 2, 1]),
    ("reverse(null)", None),
    ("range(1, 4)", [1, 2, 3, 4]),
    ("range(0, 10, 3)", [0, 3, 6, 9]),
    ("range(5, 1, -2)", [5, 3, 1]),
    ("range(1, 0)", []),
    ("range(1, 3, 0)", None),
    ("head([1, 2])", 1),
    ("head([])", None),
    ("last([1, 2])", 2),
    ("tail([1, 2, 3])", [2, 3]),
    ("tail([])", []),
    ("size([1, 2, 3])", 3),
    ("size(null)", None),
    ("keys({b: 1, a: 2})", ["a", "b"]),
    ("properties({a: 1})", {"a": 1}),
    ("abs(-3)", 3),
    ("abs(-2.5)", 2.5),
    ("abs(null)", None),
    ("ceil(1.2)", 2.0),
    ("floor(-1.2)", -2.0),
    ("round(2.5)", 3.0),
    ("round(1.4)", 1.0),
    ("sqrt(16)", 4.0),
    ("sign(-7)", -1),
    ("sign(0.0)", 0),
    ("sign(3.5)", 1),
    ("exp(0)", 1.0),
    ("log(1)", 0.0),
    ("log10(1000)", 3.0),
    ("sin(0)", 0.0),
    ("cos(0)", 1.0),
    ("tan(0)", 0.0),
    ("asin(1) * 2 = pi()", True),
    ("acos(1)", 0.0),
    ("atan(0)", 0.0),
    ("atan2(1, 1) * 4 = pi()", True),
    ("e() = exp(1)", True),
    ("sqrt(null)", None),
    ("toInteger('42')", 42),
    ("toInteger(3.9)", 3),
    ("toFloat('1.5')", 1.5),
    ("toBoolean('TRUE')", True),
    ("toBoolean(null)", None),
]


@pytest.mark.parametrize("call, expected", FUNCTION_CASES)
def test_functions(db, call, expected):
    assert rows(db, f"RETURN {call} AS r") == [expected]


def test_functions_over_properties(db):
    assert rows(db, "MATCH (n:P) WHERE n.k = 1 RETURN toUpper(head(n.tags)) AS h, size(n.tags) AS s") == [("A", 2)]
    assert rows(db, "UNWIND range(1, 3) AS x RETURN sum(x * x) AS s") == [14]


FUNCTION_ERROR_CASES = [
    ("RETURN toUpper('a', 'b')", "semantic error: toUpper expects 1 argument, got 2"),
    ("RETURN substring('a')", "semantic error: substring expects 2 or 3 arguments, got 1"),
    ("RETURN range(1)", "semantic error: range expects 2 or 3 arguments, got 1"),
    ("RETURN pi(1)", "semantic error: pi expects 0 arguments, got 1"),
    ("RETURN nosuchfn(1)", "semantic error: Unknown function: nosuchfn"),
]


@pytest.mark.parametrize("query, prefix", FUNCTION_ERROR_CASES)
def test_function_mistakes_are_reported(db, query, prefix):
    assert error_text(db, query).startswith(prefix)


# --- pattern shorthands: an undirected edge matches once per direction it can be walked --------

PATTERN_CASES = [
    ("MATCH (a:P)-->(b) RETURN a.k, b.k ORDER BY a.k", [(1, 2), (2, 3)]),
    ("MATCH (a:P)<--(b) RETURN a.k, b.k ORDER BY a.k", [(2, 1), (3, 2)]),
    ("MATCH (a:P)--(b) RETURN a.k, b.k ORDER BY a.k, b.k", [(1, 2), (2, 1), (2, 3), (3, 2)]),
    ("MATCH (a:P)-[r]-(b) WHERE a.k = 2 RETURN b.k ORDER BY b.k", [1, 3]),
    ("MATCH (a:P)-[:E]-(b) RETURN count(*) AS c", [4]),
    ("MATCH (a:P {k: 1})-->()-->(c) RETURN c.k", [3]),
]


@pytest.mark.parametrize("query, expected", PATTERN_CASES)
def test_pattern_shorthands(db, query, expected):
    assert rows(db, query) == expected


def test_edge_type_alternatives():
    db = tessarn.TessarnDB()
    a, b, c, d = (db.create_node(["T"], {"k": k}).id for k in range(4))
    db.create_edge(a, b, "A")
    db.create_edge(a, c, "B")
    db.create_edge(a, d, "C")
    assert rows(db, "MATCH (x:T {k: 0})-[:A|B]->(y) RETURN y.k ORDER BY y.k") == [1, 2]
    assert rows(db, "MATCH (x:T {k: 0})-[r:A|:C]->(y) RETURN id(r) >= 0, y.k ORDER BY y.k") == [(True, 1), (True, 3)]
    assert rows(db, "MATCH (y:T)<-[:B|C|D]-(x) RETURN y.k ORDER BY y.k") == [2, 3]
    assert rows(db, "MATCH (x:T)-[:X|Y]-(y) RETURN count(*) AS c") == [0]


ARGUMENT_KIND_CASES = [
    ("RETURN toUpper(1)", "semantic error: toUpper expects a string as argument 1"),
    ("RETURN substring('abc', 'x')", "semantic error: substring expects an integer as argument 2"),
    ("RETURN range(1, 2.5)", "semantic error: range expects an integer as argument 2"),
    ("RETURN sqrt('4')", "semantic error: sqrt expects a number as argument 1"),
    ("RETURN head(1)", "semantic error: head expects a list as argument 1"),
    ("RETURN abs([1])", "semantic error: abs expects a number as argument 1"),
    ("RETURN trim({a: 1})", "semantic error: trim expects a string as argument 1"),
]


@pytest.mark.parametrize("query, prefix", ARGUMENT_KIND_CASES)
def test_literal_arguments_of_the_wrong_kind_are_reported(db, query, prefix):
    assert error_text(db, query).startswith(prefix)


def test_values_of_the_wrong_kind_give_null(db):
    # only a literal is known before the query runs; a value read per row gives NULL
    assert rows(db, "MATCH (n:P) WHERE n.k = 1 RETURN toUpper(n.k) AS u, sqrt(n.tags) AS s") == [(None, None)]
