"""Cypher expression forms: index and slice access, =~, list comprehensions, quantifiers, reduce,
map projections, label and pattern predicates, DISTINCT aggregates and the statistics
aggregates, entity functions. Each family is a table of query -> rows worked out by hand, NULL
cases included; mistakes must be reported as such (never as an internal error).

The fixture graph: (ann:Person:Admin {name: 'Ann', age: 30}), (bob:Person {name: 'Bob', age: 25,
email: 'b@x'}), (cel:Robot {name: 'Çelik'}); ann-[:KNOWS {since: 2020}]->bob, bob-[:LIKES]->cel.
"""
import math

import pytest

import tessarn
from query_helpers import error_text, rows


@pytest.fixture(scope="module")
def db():
    db = tessarn.TessarnDB()
    ann = db.create_node(["Person", "Admin"], {"name": "Ann", "age": 30})
    bob = db.create_node(["Person"], {"name": "Bob", "age": 25, "email": "b@x"})
    cel = db.create_node(["Robot"], {"name": "Çelik"})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2020})
    db.create_edge(bob.id, cel.id, "LIKES")
    return db


# --- index and slice access --------------------------------------------------------------------

INDEX_CASES = [
    ("RETURN [1, 2, 3][0]", None, [1]),
    ("RETURN [1, 2, 3][-1]", None, [3]),
    ("RETURN [1, 2, 3][3]", None, [None]),
    ("RETURN [1, 2, 3][-4]", None, [None]),
    ("RETURN [[1, 2], [3]][0][1]", None, [2]),
    ("RETURN [1, 2, 3][null]", None, [None]),
    ("RETURN null[0]", None, [None]),
    ("RETURN -[1, 2][0]", None, [-1]),
    ("RETURN [1, 2, 3][0] + [1, 2, 3][2]", None, [4]),
    ("RETURN $l[$i]", {"l": [5, 6, 7], "i": 1}, [6]),
    ("WITH [4, 5, 6] AS l, 2 AS i RETURN l[i - 1]", None, [5]),
    ("RETURN {a: 1, b: 2}['b']", None, [2]),
    ("RETURN {a: 1}['z']", None, [None]),
    ("WITH {a: {b: 2}} AS m RETURN m.a.b, m['a']['b'], m.a['b']", None, [(2, 2, 2)]),
    ("WITH {a: 1} AS m RETURN m.a, m.z", None, [(1, None)]),
    ("MATCH (n {name: 'Ann'}) RETURN n['age'], n['missing']", None, [(30, None)]),
    ("MATCH (n {name: 'Ann'}) RETURN n[$k]", {"k": "age"}, [30]),
    ("MATCH (n) WHERE n[$k] = 25 RETURN n.name", {"k": "age"}, ["Bob"]),
    ("WITH {a: 1} AS m RETURN m[$k]", {"k": "a"}, [1]),
    # slices: [a..b) with negative bounds from the end, an omitted bound is the start / the end
    ("RETURN [1, 2, 3, 4][1..3]", None, [[2, 3]]),
    ("RETURN [1, 2, 3][..2]", None, [[1, 2]]),
    ("RETURN [1, 2, 3][1..]", None, [[2, 3]]),
    ("RETURN [1, 2, 3][-2..]", None, [[2, 3]]),
    ("RETURN [1, 2, 3][..-1]", None, [[1, 2]]),
    ("RETURN [1, 2, 3][2..1]", None, [[]]),
    ("RETURN [1, 2, 3][0..10]", None, [[1, 2, 3]]),
    ("RETURN [1, 2, 3][1..][0]", None, [2]),
    ("WITH 1 AS a, 3 AS b RETURN [1, 2, 3, 4][a..b], [1, 2, 3, 4][a .. b]", None, [([2, 3], [2, 3])]),
    ("RETURN [1, 2, 3][null..2]", None, [None]),
    ("RETURN [1, 2, 3][1..null]", None, [None]),
    ("RETURN null[1..2]", None, [None]),
]


@pytest.mark.parametrize("query, params, expected", INDEX_CASES)
def test_index_and_slice(db, query, params, expected):
    assert rows(db, query, params) == expected


# --- regular expressions -----------------------------------------------------------------------

REGEX_CASES = [
    ("RETURN 'abc' =~ 'a.c'", [True]),
    # the whole string must match
    ("RETURN 'abc' =~ 'b'", [False]),
    ("RETURN 'abc' =~ '.*b.*'", [True]),
    ("RETURN 'ABC' =~ '(?i)abc'", [True]),
    ("RETURN 'Çelik' =~ '.elik'", [True]),
    ("RETURN null =~ 'a'", [None]),
    ("RETURN 'a' =~ null", [None]),
    ("RETURN 1 =~ '1'", [None]),
    # =~ binds tighter than = and NOT
    ("RETURN 'a' =~ 'a' = true", [True]),
    ("RETURN NOT 'a' =~ 'b'", [True]),
    ("MATCH (n) WHERE n.name =~ '[AB].*' RETURN n.name ORDER BY n.name", ["Ann", "Bob"]),
    ("MATCH (n) WHERE n.email =~ '.*@x' RETURN n.name", ["Bob"]),
]


@pytest.mark.parametrize("query, expected", REGEX_CASES)
def test_regex(db, query, expected):
    assert rows(db, query) == expected


def test_invalid_regex_is_reported(db):
    assert "Invalid regular expression" in error_text(db, "RETURN 'a' =~ '('")
    assert "Invalid regular expression" in error_text(db, "MATCH (n) WHERE n.name =~ $p RETURN n", {"p": "a(?=b)"})


# --- list comprehensions, quantifiers, reduce --------------------------------------------------

COMPREHENSION_CASES = [
    ("RETURN [x IN [1, 2, 3] WHERE x > 1 | x * 10]", [[20, 30]]),
    ("RETURN [x IN [1, 2, 3] WHERE x <> 2]", [[1, 3]]),
    ("RETURN [x IN [1, 2, 3] | x * 2]", [[2, 4, 6]]),
    ("RETURN [x IN [1, 2, 3]]", [[1, 2, 3]]),
    ("RETURN [x IN [] | x]", [[]]),
    ("RETURN [x IN null | x]", [None]),
    # an element whose map is NULL stays, as NULL; a NULL predicate drops the element
    ("RETURN [x IN [1, null, 3] | x]", [[1, None, 3]]),
    ("RETURN [x IN [{a: 1}, {b: 2}] | x.a]", [[1, None]]),
    ("RETURN [x IN [1, null, 3] WHERE x > 1]", [[3]]),
    ("RETURN [x IN [1, 2] WHERE x IN [2, 3]]", [[2]]),
    # nested comprehensions see the outer element
    ("RETURN [x IN [1, 2] | [y IN [10, 20] | x + y]]", [[[11, 21], [12, 22]]]),
    ("RETURN [x IN [[1, 2], [3]] | [y IN x WHERE y > 1]]", [[[2], [3]]]),
    # a comprehension variable hides a row variable of its name, only inside
    ("WITH 5 AS x RETURN [x IN [1, 2] | x], x", [([1, 2], 5)]),
    ("WITH 5 AS k RETURN [x IN [1, 2] | x + k]", [[6, 7]]),
    ("MATCH (n:Person) RETURN [x IN [1, 2] | x + n.age] ORDER BY n.age", [[26, 27], [31, 32]]),
    ("MATCH (n:Person) RETURN [x IN collect(n.age) WHERE x > 26]", [[30]]),
    ("UNWIND [[1, 2], [3, 4]] AS l RETURN [x IN l | x * 10]", [[10, 20], [30, 40]]),
    ("WITH [x IN range(1, 5) WHERE x % 2 = 1] AS odd RETURN odd[1]", [3]),
]


@pytest.mark.parametrize("query, expected", COMPREHENSION_CASES)
def test_list_comprehensions(db, query, expected):
    assert rows(db, query) == expected


QUANTIFIER_CASES = [
    ("all(x IN [1, 2] WHERE x > 0)", True),
    ("all(x IN [1, 2] WHERE x > 1)", False),
    ("all(x IN [] WHERE false)", True),
    ("all(x IN [1, null] WHERE x > 0)", None),
    ("all(x IN [0, null] WHERE x > 0)", False),
    ("any(x IN [1, 2] WHERE x > 1)", True),
    ("any(x IN [] WHERE true)", False),
    ("any(x IN [1, null] WHERE x > 1)", None),
    ("any(x IN [2, null] WHERE x > 1)", True),
    ("none(x IN [1, 2] WHERE x > 1)", False),
    ("none(x IN [1, 2] WHERE x > 5)", True),
    ("none(x IN [null] WHERE x > 0)", None),
    ("single(x IN [1, 2] WHERE x > 1)", True),
    ("single(x IN [2, 3] WHERE x > 1)", False),
    ("single(x IN [] WHERE true)", False),
    ("single(x IN [2, null] WHERE x > 1)", None),
    ("single(x IN [2, 3, null] WHERE x > 1)", False),
    ("any(x IN null WHERE x > 1)", None),
    ("ANY(x IN [[1], [2, 3]] WHERE size(x) > 1)", True),
    ("all(x IN [1, 2] WHERE any(y IN [x, 5] WHERE y = 2))", False),
    ("any(x IN [1, 2] WHERE all(y IN [x] WHERE y = 2))", True),
]


@pytest.mark.parametrize("quantifier, expected", QUANTIFIER_CASES)
def test_quantifiers(db, quantifier, expected):
    assert rows(db, "RETURN " + quantifier) == [expected]


def test_quantifiers_over_rows(db):
    assert rows(db, "MATCH (n) WHERE any(l IN labels(n) WHERE l = 'Admin') RETURN n.name") == ["Ann"]
    assert rows(db, "MATCH (n:Person) WHERE none(x IN [20, 25] WHERE x = n.age) RETURN n.name") == ["Ann"]


REDUCE_CASES = [
    ("RETURN reduce(s = 0, x IN [1, 2, 3] | s + x)", [6]),
    ("RETURN reduce(s = 0, x IN [] | s + x)", [0]),
    ("RETURN reduce(s = 0, x IN null | s + x)", [None]),
    ("RETURN reduce(p = 1, x IN [x IN [1, 2, 3, 4] WHERE x > 1] | p * x)", [24]),
    ("RETURN reduce(s = 0, l IN [[1, 2], [3]] | s + reduce(t = 0, x IN l | t + x))", [6]),
    ("RETURN reduce(m = 0, x IN [3, 9, 2] | CASE WHEN x > m THEN x ELSE m END)", [9]),
    ("MATCH (n {name: 'Ann'}) RETURN reduce(s = n.age, x IN [1, 2] | s + x)", [33]),
    # a NULL step leaves NULL, which the next step carries on
    ("RETURN reduce(s = 0, x IN [1, null, 2] | s + x)", [None]),
]


@pytest.mark.parametrize("query, expected", REDUCE_CASES)
def test_reduce(db, query, expected):
    assert rows(db, query) == expected


# --- map projection ----------------------------------------------------------------------------

MAP_PROJECTION_CASES = [
    ("MATCH (n {name: 'Ann'}) RETURN n {.name, .missing}", [{"name": "Ann", "missing": None}]),
    ("MATCH (n {name: 'Ann'}) RETURN n {.*}", [{"name": "Ann", "age": 30}]),
    ("MATCH (n {name: 'Ann'}) RETURN n {.*, age: n.age + 1, x: 1}", [{"name": "Ann", "age": 31, "x": 1}]),
    ("MATCH (n {name: 'Ann'}) RETURN n {.name, double: n.age * 2}", [{"name": "Ann", "double": 60}]),
    ("WITH 7 AS seven MATCH (n {name: 'Bob'}) RETURN n {.email, seven}", [{"email": "b@x", "seven": 7}]),
    ("MATCH ()-[r:KNOWS]->() RETURN r {.since, .nope}", [{"since": 2020, "nope": None}]),
    ("MATCH ()-[r:KNOWS]->() RETURN r {.*}", [{"since": 2020}]),
    ("WITH {a: 1, b: 2} AS m RETURN m {.a, c: 3}", [{"a": 1, "c": 3}]),
    ("WITH {a: 1, b: 2} AS m RETURN m {.*, b: 5}", [{"a": 1, "b": 5}]),
    ("MATCH (n {name: 'Ann'}) RETURN n {}", [{}]),
    # a NULL entity projects to NULL
    ("MATCH (a {name: 'Ann'}) OPTIONAL MATCH (a)-[:LIKES]->(x) RETURN x {.name}", [None]),
    ("WITH null AS m RETURN m {.a}", [None]),
    ("RETURN [x IN [{a: 1}, {a: 2}] | x {.a, b: x.a * 2}]", [[{"a": 1, "b": 2}, {"a": 2, "b": 4}]]),
]


@pytest.mark.parametrize("query, expected", MAP_PROJECTION_CASES)
def test_map_projection(db, query, expected):
    assert rows(db, query) == expected


# --- label and pattern predicates --------------------------------------------------------------

PREDICATE_CASES = [
    ("MATCH (n) WHERE n:Person RETURN n.name ORDER BY n.name", ["Ann", "Bob"]),
    ("MATCH (n) WHERE n:Person:Admin RETURN n.name", ["Ann"]),
    ("MATCH (n) WHERE NOT n:Person RETURN n.name", ["Çelik"]),
    ("MATCH (n) WHERE n:Person OR n:Robot RETURN count(*)", [3]),
    ("MATCH (n) RETURN n.name, n:Admin ORDER BY n.name", [("Ann", True), ("Bob", False), ("Çelik", False)]),
    ("MATCH (a {name: 'Ann'}) OPTIONAL MATCH (a)-[:LIKES]->(x) RETURN x:Robot", [None]),
    # on an edge the test is one of its type
    ("MATCH ()-[r]->() RETURN r:KNOWS, r:LIKES ORDER BY type(r)", [(True, False), (False, True)]),
    ("MATCH (a) OPTIONAL MATCH (a)-[r]->() RETURN a.name, r:KNOWS ORDER BY a.name",
     [("Ann", True), ("Bob", False), ("Çelik", None)]),
    # pattern predicates: the pattern exists for the row's nodes
    ("MATCH (a:Person) WHERE (a)-[:KNOWS]->() RETURN a.name", ["Ann"]),
    ("MATCH (a) WHERE NOT (a)-->() RETURN a.name", ["Çelik"]),
    ("MATCH (a) WHERE (a)<--() RETURN a.name ORDER BY a.name", ["Bob", "Çelik"]),
    ("MATCH (a), (b) WHERE (a)-[:KNOWS]->(b) RETURN a.name, b.name", [("Ann", "Bob")]),
    ("MATCH (a) WHERE (a)-->(:Robot) RETURN a.name", ["Bob"]),
    ("MATCH (a) WHERE (a)-[:KNOWS]->()-[:LIKES]->() RETURN a.name", ["Ann"]),
    ("MATCH (a:Person) WHERE (a)--() AND a.age > 26 RETURN a.name", ["Ann"]),
    ("MATCH (a) WHERE exists((a)-[:LIKES]->()) RETURN a.name", ["Bob"]),
    # parentheses around an expression are still an expression
    ("WITH 3 AS a RETURN (a) - 1, (a)-1, (a + 1) * 2, (a) < -1", [(2, 2, 8, False)]),
]


@pytest.mark.parametrize("query, expected", PREDICATE_CASES)
def test_label_and_pattern_predicates(db, query, expected):
    assert rows(db, query) == expected


# --- aggregates --------------------------------------------------------------------------------

AGGREGATE_CASES = [
    ("UNWIND [1, 1, 2, null] AS x RETURN count(DISTINCT x)", [2]),
    ("UNWIND [1, 1, 2, null] AS x RETURN count(DISTINCT x), count(x), count(*)", [(2, 3, 4)]),
    ("UNWIND [1, 1, 2, null] AS x RETURN collect(DISTINCT x)", [[1, 2]]),
    ("UNWIND [1, 1, 2, null] AS x RETURN sum(DISTINCT x), sum(x)", [(3, 4)]),
    ("UNWIND [1, 1, 2] AS x RETURN avg(DISTINCT x)", [1.5]),
    ("UNWIND ['a', 'b', 'a'] AS x RETURN count(DISTINCT x) + 1 AS c", [3]),
    ("MATCH (n) RETURN count(DISTINCT size(labels(n)))", [2]),
    ("UNWIND [1, 2, 2, 3] AS x WITH x % 2 AS odd, x RETURN odd, count(DISTINCT x) ORDER BY odd", [(0, 1), (1, 2)]),
    # percentiles over the sorted values: Cont interpolates, Disc picks a value
    ("UNWIND [4, 1, 3, 2] AS x RETURN percentileCont(x, 0.5)", [2.5]),
    ("UNWIND [4, 1, 3, 2] AS x RETURN percentileDisc(x, 0.5)", [2]),
    ("UNWIND [4, 1, 3, 2] AS x RETURN percentileCont(x, 0), percentileCont(x, 1)", [(1.0, 4.0)]),
    ("UNWIND [4, 1, 3, 2] AS x RETURN percentileDisc(x, 0), percentileDisc(x, 1)", [(1, 4)]),
    ("UNWIND [10, 20, 30, null] AS x RETURN percentileCont(x, 0.25)", [15.0]),
    ("UNWIND [1.5, 2.5] AS x RETURN percentileDisc(x, 0.6)", [2.5]),
    ("UNWIND [1, 2, 3] AS x RETURN percentileDisc(x, $p)", [2]),
    ("UNWIND [] AS x RETURN percentileCont(x, 0.5)", [None]),
    ("UNWIND [1, 1, 2, 3] AS x RETURN percentileDisc(DISTINCT x, 0.5)", [2]),
    # stDev is the sample deviation, stDevP the population's; NULLs are left out
    ("UNWIND [2, 4, 4, 4, 5, 5, 7, 9, null] AS x RETURN stDevP(x)", [2.0]),
    ("UNWIND [1, 2, 3, 4] AS x RETURN stDev(x)", [math.sqrt(5 / 3)]),
    ("UNWIND [5] AS x RETURN stDev(x), stDevP(x)", [(0.0, 0.0)]),
    ("UNWIND [] AS x RETURN stDev(x)", [0.0]),
    ("UNWIND [1, 1, 3] AS x RETURN stDevP(DISTINCT x)", [1.0]),
    ("MATCH (n:Person) RETURN stDevP(n.age)", [2.5]),
]


@pytest.mark.parametrize("query, expected", AGGREGATE_CASES)
def test_aggregates(db, query, expected):
    got = rows(db, query, {"p": 0.5})
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, float):
            assert g == pytest.approx(e)
        else:
            assert g == e


# --- entity and string functions ---------------------------------------------------------------

FUNCTION_CASES = [
    ("MATCH (n {name: 'Bob'}) RETURN keys(n)", [["age", "email", "name"]]),
    ("MATCH (n {name: 'Bob'}) RETURN properties(n)", [{"age": 25, "email": "b@x", "name": "Bob"}]),
    ("MATCH ()-[r:KNOWS]->() RETURN keys(r), properties(r)", [(["since"], {"since": 2020})]),
    ("MATCH ()-[r:LIKES]->() RETURN keys(r), properties(r)", [([], {})]),
    ("RETURN keys({b: 1, a: 2})", [["a", "b"]]),
    ("RETURN properties({a: 1})", [{"a": 1}]),
    ("RETURN keys(null), properties(null)", [(None, None)]),
    ("WITH {z: 1} AS m RETURN keys(m)", [["z"]]),
    ("MATCH (a {name: 'Ann'}) OPTIONAL MATCH (a)-[:LIKES]->(x) RETURN keys(x)", [None]),
    ("MATCH ()-[r]->() RETURN type(r), TYPE(r) ORDER BY type(r)", [("KNOWS", "KNOWS"), ("LIKES", "LIKES")]),
    ("MATCH (n) RETURN n.name, exists(n.email) ORDER BY n.name", [("Ann", False), ("Bob", True), ("Çelik", False)]),
    ("MATCH (n) WHERE exists(n.email) RETURN n.name", ["Bob"]),
    ("MATCH (a {name: 'Ann'}) OPTIONAL MATCH (a)-[:LIKES]->(x) RETURN exists(x.name)", [None]),
    ("WITH {a: null, b: 1} AS m RETURN exists(m.a), exists(m.b), exists(m.c)", [(False, True, False)]),
    ("WITH null AS m RETURN exists(m.a), exists({k: 1}.k), exists({k: {j: 2}}.k.j)", [(None, True, True)]),
    ("RETURN toUpper('çelik straße'), toLower('ÀÉÎ ΣΑΣ Ǆ')", [("ÇELIK STRAßE", "àéî σασ ǆ")]),
    ("MATCH (n:Robot) RETURN toUpper(n.name), toLower(n.name)", [("ÇELIK", "çelik")]),
    ("RETURN toUpper('abc'), toLower(null)", [("ABC", None)]),
]


@pytest.mark.parametrize("query, expected", FUNCTION_CASES)
def test_functions(db, query, expected):
    assert rows(db, query) == expected


# --- mistakes ----------------------------------------------------------------------------------

MISTAKE_CASES = [
    ("RETURN nosuch(1)", "Unknown function: nosuch"),
    ("RETURN size(1, 2)", "size expects 1 argument, got 2"),
    ("RETURN percentileCont(1)", "percentileCont expects 2 arguments, got 1"),
    ("UNWIND [1] AS x RETURN percentileCont(x, 1.5)", "percentileCont expects a number between 0.0 and 1.0"),
    ("UNWIND [1] AS x RETURN percentileDisc(x, -0.5)", "percentileDisc expects a number between 0.0 and 1.0"),
    ("UNWIND [1] AS x RETURN percentileDisc(x, x)", "percentileDisc expects a number or a parameter as argument 2"),
    ("UNWIND [1] AS x RETURN count(count(x))", "Aggregate functions cannot be nested"),
    ("UNWIND [1] AS x RETURN sum(DISTINCT max(x))", "Aggregate functions cannot be nested"),
    ("UNWIND [1] AS x WITH x WHERE count(x) > 0 RETURN x", "Aggregate function count is not allowed in WHERE"),
    ("RETURN [y IN [1] WHERE count(y) > 0]", "Aggregate function count is not allowed in a list comprehension"),
    ("RETURN [y IN [1] | sum(y)]", "Aggregate function sum is not allowed in a list comprehension"),
    ("RETURN any(y IN [1] WHERE count(y) > 0)", "Aggregate function count is not allowed in a quantifier"),
    ("RETURN reduce(s = 0, y IN [1] | s + count(y))", "Aggregate function count is not allowed in reduce"),
    ("RETURN toUpper(DISTINCT 'a')", "DISTINCT is only allowed in aggregate functions"),
    ("RETURN any(x IN [1])", "Expected Where"),
    ("RETURN [1, 2][0", "Expected RBracket"),
    ("RETURN 1:Person", "A label test needs a variable"),
    ("RETURN reduce(x = 0, x IN [1] | x)", "reduce needs two different names"),
    ("RETURN [x IN [1] | y]", "Undefined variable 'y'"),
]


@pytest.mark.parametrize("query, message", MISTAKE_CASES)
def test_mistakes_are_reported(db, query, message):
    assert message in error_text(db, query)


def test_invalid_percentile_parameter_is_reported(db):
    text = error_text(db, "UNWIND [1] AS x RETURN percentileCont(x, $p)", {"p": 2})
    assert "between 0.0 and 1.0" in text


def test_deep_nesting_is_refused_not_crashing(db):
    deep = "RETURN " + "[x IN " * 200 + "[1]" + " | x]" * 200
    assert "nested too deeply" in error_text(db, deep)
    chain = "RETURN [1]" + "[0]" * 5000
    assert "nested too deeply" in error_text(db, chain)
    patterns = "MATCH (n) WHERE " + " AND ".join(["(n)-->()"] * 1500) + " RETURN n"
    assert "Query too large" in error_text(db, patterns)
    labels = "MATCH (n) WHERE n" + ":A" * 5000 + " RETURN n"
    assert "Query too large" in error_text(db, labels)


def test_nested_comprehensions_at_the_nesting_limit(db):
    depth = 20
    query = "RETURN " + "".join(f"[x{i} IN [1] | " for i in range(depth)) + " + ".join(
        f"x{i}" for i in range(depth)) + "]" * depth
    value = rows(db, query)[0]
    for _ in range(depth):
        value = value[0]
    assert value == depth


# --- differential checks against Kùzu ----------------------------------------------------------

KUZU_QUERIES = [
    "UNWIND [1, 1, 2, 3, 3, 3, null] AS x RETURN count(DISTINCT x) AS c, count(x) AS n",
    "UNWIND [1, 1, 2, 3] AS x RETURN sum(DISTINCT x) AS s, collect(DISTINCT x) AS l",
    "UNWIND ['b', 'a', 'b'] AS x WITH x RETURN x, count(DISTINCT x) AS c ORDER BY x",
    "RETURN all(x IN [1, 2] WHERE x > 0) AS a, any(x IN [1, 2] WHERE x > 1) AS b, "
    "none(x IN [1, 2] WHERE x > 1) AS c, single(x IN [1, 2] WHERE x > 1) AS d",
    "RETURN all(x IN [] WHERE x > 0) AS a, any(x IN [] WHERE x > 1) AS b, single(x IN [2, 3] WHERE x > 1) AS c",
    "RETURN 'abc' =~ 'a.c' AS a, 'abc' =~ 'b' AS b, 'abc' =~ '.*c' AS c",
    "RETURN toUpper('çelik åsa') AS u, toLower('ÀÉÎ ÇELIK') AS l",
]


@pytest.mark.parametrize("query", KUZU_QUERIES)
def test_same_as_kuzu(query, tmp_path):
    kuzu = pytest.importorskip("kuzu")
    conn = kuzu.Connection(kuzu.Database(str(tmp_path / "kuzu")))
    theirs = conn.execute(query).get_all()
    result = tessarn.TessarnDB().execute(query)
    ours = [[row[c] for c in result.columns] for row in result.to_list()]
    assert ours == theirs
