"""Query semantics on two tiny graphs, where each expected row set is worked out by hand.

Graph A: three :P nodes k=1 {a: 1}, k=2 {a: 2, b: 2}, k=3 {b: 2}; edges 1-[:E {w: 5}]->2 and
2-[:F {w: 6}]->3. A missing property is absent (not NULL), which matters for AND/OR and NOT.

Graph B: a directed triangle of :N nodes 0->1->2->0 plus 2->3, all edges :K, no self-loops. Every
node has exactly one incoming edge.
"""
import math
import random

import numpy as np
import pytest

import tessarn
from query_helpers import error_text, rows


@pytest.fixture(scope="module")
def graph_a():
    db = tessarn.TessarnDB()
    n1 = db.create_node(["P"], {"k": 1, "a": 1})
    n2 = db.create_node(["P"], {"k": 2, "a": 2, "b": 2})
    n3 = db.create_node(["P"], {"k": 3, "b": 2})
    db.create_edge(n1.id, n2.id, "E", {"w": 5})
    db.create_edge(n2.id, n3.id, "F", {"w": 6})
    return db


@pytest.fixture(scope="module")
def graph_b():
    db = tessarn.TessarnDB()
    ids = [db.create_node(["N"], {"k": k}).id for k in range(4)]
    for src, dst in [(0, 1), (1, 2), (2, 0), (2, 3)]:
        db.create_edge(ids[src], ids[dst], "K")
    return db


def unordered(values):
    return sorted(values, key=repr)


# --- 1. EXISTS { ... } means its whole pattern and WHERE -------------------------------------

EXISTS_CASES = [
    # the inner WHERE counts
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k = 99 }", None, []),
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k = 2 }", None, [1]),
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE false }", None, []),
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.zz = 1 }", None, []),
    ("NOT EXISTS { MATCH (a)-[:E]->(b) WHERE b.zz = 1 }", None, [1, 2, 3]),
    # property maps and labels on the far node
    ("EXISTS { MATCH (a)-[:E]->(b {k: 2}) }", None, [1]),
    ("EXISTS { MATCH (a)-[:E]->(b {k: 3}) }", None, []),
    ("EXISTS { MATCH (a)-[:E]->(b:Q) }", None, []),
    ("EXISTS { MATCH (a)-[:E]->(b:P) }", None, [1]),
    # labels and property maps on the (bound) start node are tested on that node
    ("EXISTS { MATCH (a:Q)-[:E]->(b) }", None, []),
    ("EXISTS { MATCH (a:P)-[:E]->(b) }", None, [1]),
    ("EXISTS { MATCH (a {a: 2})-[]->(b) }", None, [2]),
    # edge type
    ("EXISTS { MATCH (a)-[]->(b) }", None, [1, 2]),
    ("EXISTS { MATCH (a)-[:F]->(b) }", None, [2]),
    ("EXISTS { MATCH (a)-[:G]->(b) }", None, []),
    # direction, also with a condition on the far node
    ("EXISTS { MATCH (a)<-[:E]-(b) }", None, [2]),
    ("EXISTS { MATCH (a)<-[]-(b) WHERE b.a = 1 }", None, [2]),
    ("EXISTS { MATCH (a)-[]-(b) WHERE b.b = 2 }", None, [1, 2, 3]),
    ("EXISTS { MATCH (a)-[:F]-(b:P) WHERE b.a = 2 }", None, [3]),
    ("EXISTS { MATCH (a)<-[]-(b) }", None, [2, 3]),
    ("EXISTS { MATCH (a)-[:E]-(b) }", None, [1, 2]),
    ("NOT EXISTS { MATCH (a)-[]->(b) }", None, [3]),
    # a node with two matches is still kept once
    ("EXISTS { MATCH (a)-[]-(b) }", None, [1, 2, 3]),
    # edge properties
    ("EXISTS { MATCH (a)-[r]->(b) WHERE r.w = 5 }", None, [1]),
    ("EXISTS { MATCH (a)-[r:F]->(b) WHERE r.w = 5 }", None, []),
    ("EXISTS { MATCH (a)-[r]-(b) WHERE r.w = 6 }", None, [2, 3]),
    # parameters in the condition and in a property map
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k = $x }", {"x": 2}, [1]),
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k = $x }", {"x": 3}, []),
    ("EXISTS { MATCH (a)-[]->(b {k: $x}) }", {"x": 3}, [2]),
    ("EXISTS { MATCH (a)-[r]->(b) WHERE r.w = $w }", {"w": 6}, [2]),
    # outer and inner variables in one condition
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k > a.k }", None, [1]),
    ("EXISTS { MATCH (a)-[:E]->(b) WHERE b.k < a.k }", None, []),
    # a variable-length edge is not one edge
    ("EXISTS { MATCH (a)-[*2]->(b) }", None, [1]),
    ("EXISTS { MATCH (a)-[:E*2]->(b) }", None, []),
    ("EXISTS { MATCH (a)-[*0..1]->(b) WHERE b.k = 1 }", None, [1]),
    # longer inner patterns and EXISTS as one side of OR
    ("EXISTS { MATCH (a)-[:E]->(b)-[:F]->(c) }", None, [1]),
    ("EXISTS { MATCH (a)-[:E]->(b)-[:E]->(c) }", None, []),
    ("a.k = 3 OR EXISTS { MATCH (a)-[:E]->(b) }", None, [1, 3]),
]


@pytest.mark.parametrize("condition, params, expected", EXISTS_CASES)
def test_exists_uses_its_whole_pattern_and_condition(graph_a, condition, params, expected):
    query = f"MATCH (a:P) WHERE {condition} RETURN a.k"
    assert unordered(rows(graph_a, query, params)) == expected


def test_exists_as_a_value_and_its_missing_parameter(graph_a):
    got = unordered(rows(graph_a, "MATCH (a:P) RETURN a.k, EXISTS { MATCH (a)-[:E]->(b) } AS e"))
    assert got == [(1, True), (2, False), (3, False)]
    for params in (None, {}, {"y": 2}):
        text = error_text(graph_a, "MATCH (a:P) WHERE EXISTS { MATCH (a)-[:E]->(b) WHERE b.k = $x } RETURN a.k", params)
        assert text == "semantic error: Missing parameter: $x"


def test_exists_over_many_rows_keeps_its_answers(tmp_path):
    """Over many outer rows a one-edge block with a condition on its far node alone is answered
    from the set of far nodes meeting it, built once enough rows have asked: with 270,000
    candidates the first chunk of 2,048 rows is still answered row by row, the later ones from the
    set. Both agree with the edges, on any thread count and in a transaction whose own uncommitted
    creations and deletions the answers must follow."""
    rng = np.random.default_rng(5)
    candidates, starts, edge_count = 270_000, 5_000, 20_000
    db = tessarn.TessarnDB()
    values = rng.integers(0, 1000, candidates)
    far = db.import_nodes("Q", {"v": values})
    near = db.import_nodes("P", {"k": np.arange(starts)})
    src = rng.integers(0, starts, edge_count)
    dst = rng.integers(0, candidates, edge_count)
    edges = db.import_edges(near[src], far[dst], "E")
    db.import_edges(near[src[:3000]], far[rng.integers(0, candidates, 3000)], "OTHER")
    query = "MATCH (p:P) WHERE EXISTS { MATCH (p)-[:E]->(q:Q) WHERE q.v >= $v } RETURN p.k"
    incoming = "MATCH (q:Q) WHERE EXISTS { MATCH (q)<-[:E]-(p:P) WHERE p.k < 100 } RETURN count(q)"

    def expected(pairs):
        return sorted({int(s) for s, d in pairs if values[d] >= 990})

    pairs = list(zip(src, dst))
    for threads in (1, 2):
        db.threads = threads
        assert sorted(rows(db, query, {"v": 990})) == expected(pairs)
        assert rows(db, incoming) == [len({int(d) for s, d in pairs if s < 100})]

    hits = [i for i, (s, d) in enumerate(pairs) if values[d] >= 990]
    dropped = set(hits[::2])
    added = [(int(s), int(d)) for s, d in zip(rng.integers(0, starts, 50), np.flatnonzero(values >= 990)[:50])]
    with db.begin_transaction() as tx:
        tx.execute("MATCH ()-[e:E]->() WHERE id(e) IN $ids DELETE e", {"ids": [int(edges[i]) for i in dropped]})
        for s, d in added:
            tx.execute("MATCH (p), (q) WHERE id(p) = $p AND id(q) = $q CREATE (p)-[:E]->(q)",
                       {"p": int(near[s]), "q": int(far[d])})
        kept = [pair for i, pair in enumerate(pairs) if i not in dropped] + added
        assert sorted(rows(tx, query, {"v": 990})) == expected(kept)
        tx.rollback()
    assert sorted(rows(db, query, {"v": 990})) == expected(pairs)


# --- 2. a variable written twice is one node ------------------------------------------------

REPEATED_VARIABLE_CASES = [
    ("MATCH (a {k: 0})-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN count(a)", [1]),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN a.k, b.k, c.k", [(0, 1, 2), (1, 2, 0), (2, 0, 1)]),
    ("MATCH (x)-[:K]->(x) RETURN count(x)", [0]),
    ("MATCH (a)-[:K]->(b)-[:K]->(a) RETURN count(a)", [0]),
    ("MATCH (a)-[:K]->(b), (b)-[:K]->(a) RETURN count(a)", [0]),
    ("MATCH (a:N), (a)-[:K]->(b) WHERE a.k = 0 RETURN b.k", [1]),
    ("MATCH (a {k: 0}) MATCH (a)-[:K]->(b) RETURN b.k", [1]),
    ("MATCH (a:N) WITH a MATCH (a)-[:K]->(b) RETURN a.k, b.k", [(0, 1), (1, 2), (2, 0), (2, 3)]),
    ("MATCH (a)-[:K]->(b) WITH b MATCH (b)-[:K]->(c) RETURN b.k, c.k", [(0, 1), (1, 2), (2, 0), (2, 3)]),
    # 2's successors are 0 and 3; each has one predecessor, 2 itself
    ("MATCH (a {k: 2})-[:K]->(b) MATCH (b)<-[:K]-(c) RETURN b.k, c.k", [(0, 2), (3, 2)]),
    ("MATCH (a {k: 2})-[:K]->(b) MATCH (b)-[:K]->(c) RETURN b.k, c.k", [(0, 1)]),
]


@pytest.mark.parametrize("query, expected", REPEATED_VARIABLE_CASES)
def test_repeated_variable_is_one_node(graph_b, query, expected):
    assert unordered(rows(graph_b, query)) == expected


def test_count_column_is_named_as_written(graph_b):
    result = graph_b.execute("MATCH (a {k: 0})-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN count(a)")
    assert result.columns == ["count(a)"]


# --- 3. AND / OR decided by one side; 6. NOT binds looser than comparisons --------------------
# Per node (k=1: a=1, b absent; k=2: a=2, b=2; k=3: a absent, b=2). `true OR x` and `false AND x`
# decide whatever x is (absent, NULL, not a boolean); otherwise both Bool gives logic, else absent.
# A filter keeps only true; NOT of anything but a Bool is absent.

LOGIC_FILTER_CASES = [
    ("n.a = 1 OR n.b = 2", [1, 2, 3]),  # true|absent, false|true, absent|true
    ("n.a = 1 AND n.b = 2", []),  # absent, false, absent
    ("NOT (n.a = 1 AND n.b = 2)", [2]),
    ("NOT (n.a = 1 OR n.b = 2)", []),
    ("n.a = 2 OR n.b = 2", [2, 3]),  # false OR absent is absent
    ("n.a = 1 OR n.b = 3", [1]),  # k=2: false OR false; k=3: absent OR false
    ("NOT (n.a = 1 OR n.b = 3)", [2]),
    ("n.a <> 1 AND n.b = 2", [2]),
    ("NOT (n.a <> 1 AND n.b = 2)", [1]),  # k=1: false AND absent is false
    ("NOT (n.b = 2 AND n.a <> 1)", [1]),  # k=1: absent AND false is false
    # a non-boolean side
    ("n.a = 1 OR n.k", [1]),
    ("n.k OR n.a = 1", [1]),
    ("NOT (n.a = 2 AND n.k)", [1]),  # k=1: false AND 1 is false
    ("NOT (n.k AND n.a = 2)", [1]),
    ("n.k", []),
    ("NOT n.k", []),
    ("NOT n.zz", []),
    # a NULL side
    ("n.a = 1 OR null", [1]),
    ("NOT (null AND n.a = 2)", [1]),
    # precedence: NOT below comparisons, AND below NOT, OR below AND
    ("NOT n.k = 1", [2, 3]),
    ("NOT n.k > 1", [1]),
    ("NOT n.a = 1", [2]),  # k=3: NOT absent is absent
    ("NOT n.k = 1 AND n.k = 3", [3]),
    ("n.a = 1 OR n.b = 2 AND n.a = 2", [1, 2]),
]


@pytest.mark.parametrize("condition, expected", LOGIC_FILTER_CASES)
def test_and_or_not_in_filters(graph_a, condition, expected):
    assert unordered(rows(graph_a, f"MATCH (n:P) WHERE {condition} RETURN n.k")) == expected


LOGIC_VALUE_CASES = [
    ("n.a = 1 AND n.b = 2", [(1, None), (2, False), (3, None)]),
    ("n.a = 1 OR n.b = 2", [(1, True), (2, True), (3, True)]),
    ("NOT (n.a <> 1 AND n.b = 2)", [(1, True), (2, False), (3, None)]),
    ("n.a = 1 OR n.k", [(1, True), (2, None), (3, None)]),
    ("NOT n.k", [(1, None), (2, None), (3, None)]),
]


@pytest.mark.parametrize("expression, expected", LOGIC_VALUE_CASES)
def test_and_or_not_as_values(graph_a, expression, expected):
    assert unordered(rows(graph_a, f"MATCH (n:P) RETURN n.k, {expression} AS v")) == expected


# --- 4. OPTIONAL MATCH ... WHERE belongs to the optional part ---------------------------------

OPTIONAL_CASES = [
    ("OPTIONAL MATCH (a)-[:E]->(b) WHERE b.k = 99 RETURN a.k, b.k", [(1, None), (2, None), (3, None)]),
    ("OPTIONAL MATCH (a)-[:E]->(b) WHERE b.k = 2 RETURN a.k, b.k", [(1, 2), (2, None), (3, None)]),
    ("OPTIONAL MATCH (a)-[]->(b) WHERE b.k > 1 RETURN a.k, b.k", [(1, 2), (2, 3), (3, None)]),
    # a condition on the outer variable alone still only empties the optional part
    ("OPTIONAL MATCH (a)-[]->(b) WHERE a.k = 2 RETURN a.k, b.k", [(1, None), (2, 3), (3, None)]),
    ("OPTIONAL MATCH (a)-[]-(b) WHERE b.k <> 2 RETURN a.k, b.k", [(1, None), (2, 1), (2, 3), (3, None)]),
    ("OPTIONAL MATCH (a)-[]-(b) WHERE b.k <> 2 RETURN a.k, count(b)", [(1, 0), (2, 2), (3, 0)]),
]


@pytest.mark.parametrize("tail, expected", OPTIONAL_CASES)
def test_optional_match_where_filters_only_the_optional_part(graph_a, tail, expected):
    assert unordered(rows(graph_a, f"MATCH (a:P) {tail}")) == expected


# --- 5. result columns ----------------------------------------------------------------------

COLUMN_CASES = [
    ("RETURN n.k + 1, n.k * 10", ["n.k + 1", "n.k * 10"]),
    ("RETURN n.k AS club, count(n) AS c", ["club", "c"]),
    ("RETURN 1", ["1"]),
    ("RETURN count(n)", ["count(n)"]),
    ("RETURN n.k+1", ["n.k+1"]),
    ("RETURN n.k  +  1", ["n.k  +  1"]),
    ("RETURN count( n )", ["count( n )"]),
    ("RETURN toString(n.k), n.a AS `odd name`", ["toString(n.k)", "odd name"]),
]


@pytest.mark.parametrize("tail, columns", COLUMN_CASES)
def test_every_item_keeps_its_column(graph_a, tail, columns):
    result = graph_a.execute(f"MATCH (n:P) {tail}")
    assert result.columns == columns
    first = result.to_list()
    assert first and all(list(row) == columns for row in first)


def test_column_values_follow_their_items(graph_a):
    assert unordered(rows(graph_a, "MATCH (n:P) RETURN n.k + 1, n.k * 10")) == [(2, 10), (3, 20), (4, 30)]
    assert rows(graph_a, "MATCH (n:P) RETURN 1") == [1, 1, 1]


@pytest.mark.parametrize(
    "tail, name",
    [("RETURN n.k AS x, n.a AS x", "x"), ("RETURN n.k AS x, count(n) AS x", "x"), ("RETURN n.k, n.k", "n.k")],
)
def test_duplicate_column_names_are_refused(graph_a, tail, name):
    text = error_text(graph_a, f"MATCH (n:P) {tail}")
    assert text.startswith(f"semantic error: Multiple result columns with the same name: {name}")


# --- 7. any word is a property name; backticks ----------------------------------------------

KEYWORD_PROPERTIES = {"type": 1, "end": 2, "order": 3, "limit": 4, "node": 5, "match": 6, "when": 7}


@pytest.fixture(scope="module")
def odd_names():
    db = tessarn.TessarnDB()
    db.create_node(["Odd Label"], {**KEYWORD_PROPERTIES, "my key": 8})
    db.create_node(["W"], {"v": 1})
    return db


@pytest.mark.parametrize("word, value", sorted(KEYWORD_PROPERTIES.items()))
def test_keywords_are_property_names(odd_names, word, value):
    assert rows(odd_names, f"MATCH (n:`Odd Label`) RETURN n.{word}") == [value]
    assert rows(odd_names, f"MATCH (n) WHERE n.{word} = {value} RETURN n.`my key`") == [8]
    assert rows(odd_names, f"MATCH (n {{{word}: {value}}}) RETURN n.{word} AS {word}") == [value]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("MATCH (n {type: 1, end: 2, when: 7}) RETURN n.order, n.match", [(3, 6)]),
        ("MATCH (n) WHERE n.node > 4 RETURN n.limit ORDER BY n.order", [4]),
        ("MATCH (n) RETURN n.`my key`", [8, None]),
        ("MATCH (n) RETURN n.`type`, n.`my key` + 1", [(1, 9), (None, None)]),
        ("MATCH (n:`Odd Label`) RETURN n.`my key`", [8]),
        ("MATCH (n:`Odd Label` {`my key`: 8}) RETURN count(n)", [1]),
        ("MATCH (n:Odd) RETURN count(n)", [0]),
        ("MATCH (`v`:W) RETURN `v`.v", [1]),
        ("MATCH (`v`:W) RETURN v.v", [1]),
        ("MATCH (`my var`:W) RETURN `my var`.v", [1]),
    ],
)
def test_backtick_names(odd_names, query, expected):
    assert unordered(rows(odd_names, query)) == unordered(expected)


# --- 8. ORDER BY with NaN: NaN sorts after every number, and no comparison holds for it ------

NAN = float("nan")


def nan_marked(values):
    return ["nan" if isinstance(v, float) and math.isnan(v) else v for v in values]


@pytest.fixture(scope="module")
def with_nan():
    db = tessarn.TessarnDB()
    for x in [0.1, 0.9, NAN, NAN, 0.3, 0.5, 0.7]:
        db.create_node(["X"], {"x": x})
    return db


@pytest.mark.parametrize(
    "tail, expected",
    [
        ("ORDER BY n.x", [0.1, 0.3, 0.5, 0.7, 0.9, "nan", "nan"]),
        ("ORDER BY n.x DESC", ["nan", "nan", 0.9, 0.7, 0.5, 0.3, 0.1]),
        ("ORDER BY n.x LIMIT 3", [0.1, 0.3, 0.5]),
        ("ORDER BY n.x DESC LIMIT 3", ["nan", "nan", 0.9]),
        ("ORDER BY n.x SKIP 4 LIMIT 2", [0.9, "nan"]),
        ("ORDER BY n.x DESC SKIP 1 LIMIT 3", ["nan", 0.9, 0.7]),
    ],
)
def test_nan_sorts_after_numbers(with_nan, tail, expected):
    assert nan_marked(rows(with_nan, f"MATCH (n:X) RETURN n.x {tail}")) == expected


@pytest.mark.parametrize("condition", ["n.x < 1", "n.x >= 0", "n.x > -1", "n.x <= 2"])
def test_ordering_comparisons_never_hold_for_nan(with_nan, condition):
    assert unordered(rows(with_nan, f"MATCH (n:X) WHERE {condition} RETURN n.x")) == [0.1, 0.3, 0.5, 0.7, 0.9]


def test_many_nans_keep_the_sort_order_total():
    # A comparator that is not a strict weak order around NaN scatters values on larger inputs.
    rng = random.Random(5)
    values = [NAN if rng.random() < 0.25 else rng.choice([rng.uniform(-5, 5), float(rng.randrange(-3, 3))]) for _ in range(600)]
    db = tessarn.TessarnDB()
    for x in values:
        db.create_node(["X"], {"x": x})
    numbers = sorted(v for v in values if not math.isnan(v))
    nans = ["nan"] * (len(values) - len(numbers))
    ascending, descending = numbers + nans, nans + numbers[::-1]
    assert nan_marked(rows(db, "MATCH (n:X) RETURN n.x ORDER BY n.x")) == ascending
    assert nan_marked(rows(db, "MATCH (n:X) RETURN n.x ORDER BY n.x DESC")) == descending
    for skip, limit in [(0, 5), (0, 460), (400, 100), (590, 20)]:
        assert nan_marked(rows(db, f"MATCH (n:X) RETURN n.x ORDER BY n.x SKIP {skip} LIMIT {limit}")) == ascending[skip : skip + limit]
        assert nan_marked(rows(db, f"MATCH (n:X) RETURN n.x ORDER BY n.x DESC SKIP {skip} LIMIT {limit}")) == descending[skip : skip + limit]


# --- 9. functions; 10. aggregates inside expressions --------------------------------------------

VALUE_CASES = [
    ("RETURN toString(count(n))", ["3"]),
    ("RETURN DISTINCT toString(5), toString(1.5), toString(true), toString('abc')", [("5", "1.5", "true", "abc")]),
    ("RETURN toString(n.k)", ["1", "2", "3"]),
    # aggregates are computed once per group, then the expression around them
    ("RETURN count(n) + 1", [4]),
    ("RETURN [count(n), max(n.k)]", [[3, 3]]),
    ("RETURN size(collect(n.k))", [3]),
    ("RETURN max(n.k) - min(n.k), sum(n.k) / count(n)", [(2, 2)]),
    ("RETURN n.b AS b, count(n) * 10 AS c", [(None, 10), (2, 20)]),  # b is missing only on k=1
    ("RETURN n.b AS b, size(collect(n.k)) + count(n) AS c", [(None, 2), (2, 4)]),
    # items keep their written order when an aggregate comes before a grouping key
    ("RETURN count(n), n.b", [(1, None), (2, 2)]),
    # a grouping key without an alias is read inside an aggregating item by its expression
    ("RETURN n.b, coalesce(n.b, 0) + count(n)", [(None, 1), (2, 4)]),
    ("WITH n.b AS b, count(n) AS c RETURN b, c", [(None, 1), (2, 2)]),
    ("WITH n.b AS b, collect(n.k) AS ks WHERE size(ks) > 1 RETURN b, ks", [(2, [2, 3])]),
    ("WITH n, count(n) AS c RETURN n.k, c", [(1, 1), (2, 1), (3, 1)]),
]


@pytest.mark.parametrize("tail, expected", VALUE_CASES)
def test_functions_and_aggregates_in_expressions(graph_a, tail, expected):
    assert unordered(rows(graph_a, f"MATCH (n:P) {tail}")) == unordered(expected)


# --- 11, 12. errors for user mistakes, never an internal error ---------------------------------

ERROR_CASES = [
    ("MATCH (n:P) RETURN foo(n.k)", None, "semantic error: Unknown function: foo"),
    ("MATCH (n:P) RETURN size(1, 2)", None, "semantic error: size expects 1 argument, got 2"),
    ("MATCH (n:P) RETURN sum(n.k, n.a)", None, "semantic error: sum expects 1 argument, got 2"),
    ("MATCH (n:P) RETURN n.k LIMIT -1", None, "semantic error: LIMIT requires a non-negative integer"),
    ("MATCH (n:P) RETURN n.k LIMIT 1.5", None, "semantic error: LIMIT requires a non-negative integer"),
    ("MATCH (n:P) RETURN n.k SKIP -1", None, "semantic error: SKIP requires a non-negative integer"),
    ("MATCH (n:P) RETURN n.k LIMIT $l", {"l": -1}, "semantic error: LIMIT parameter $l must be a non-negative integer"),
    ("MATCH (n:P) RETURN n.k LIMIT $l", {"l": 1.5}, "semantic error: LIMIT parameter $l must be a non-negative integer"),
    ("MATCH (n:P) RETURN n.k LIMIT $l", {"l": "x"}, "semantic error: LIMIT parameter $l must be a non-negative integer"),
    ("MATCH (n:P) RETURN n.k SKIP $s", {"s": -1}, "semantic error: SKIP parameter $s must be a non-negative integer"),
    ("MATCH (n:P) RETURN n.k LIMIT $l", None, "semantic error: Missing parameter: $l"),
    ("MATCH (n:P) RETURN n.k LIMIT $l", {}, "semantic error: Missing parameter: $l"),
    ("MATCH (n:P) WHERE n.k = $m RETURN n.k", None, "semantic error: Missing parameter: $m"),
    ("MATCH (n:P) WHERE n.k = $m RETURN n.k", {}, "semantic error: Missing parameter: $m"),
    ("INSERT (a)-[:E]-(b)", None, "semantic error: INSERT needs a direction for each edge: -> or <-"),
    ("MATCH (n:P) RETURN count(n) ORDER BY n.k", None, "semantic error: ORDER BY after aggregation must name a returned item"),
    ("MATCH (n:P) RETURN n.b AS b, count(n) AS c ORDER BY n.a", None, "semantic error: ORDER BY after aggregation must name a returned item"),
]


@pytest.mark.parametrize("query, params, prefix", ERROR_CASES)
def test_user_mistakes_are_reported_as_such(graph_a, query, params, prefix):
    assert error_text(graph_a, query, params).startswith(prefix)


def test_edge_with_two_types_is_a_syntax_error(graph_a):
    text = error_text(graph_a, "MATCH (a)-[r:E:F]->(b) RETURN a")
    assert text.startswith("syntax error: ") and "one type" in text


# --- 13. QueryBuilder.param refuses values it cannot convert ----------------------------------


def test_query_builder_param_refuses_unconvertible_values(graph_a):
    builder = graph_a.query("MATCH (n:P) WHERE n.k = $k RETURN n.k")
    with pytest.raises(ValueError):
        builder.param("k", object())


def test_exists_answers_every_row_of_many_chunks():
    # More outer rows than one chunk holds, so the block runs over several chunks of outer rows;
    # the same block as a returned value runs row by row, and both must agree.
    db = tessarn.TessarnDB()
    nodes = [db.create_node(["N"], {"i": i}).id for i in range(5000)]
    for i in range(0, 5000, 3):
        db.create_edge(nodes[i], nodes[(i * 7 + 1) % 5000], "R", {})
    expected = sorted(i for i in range(0, 5000, 3) if ((i * 7 + 1) % 5000) % 2 == 0)
    filtered = db.execute("MATCH (n:N) WHERE EXISTS { MATCH (n)-[:R]->(m) WHERE m.i % 2 = 0 } RETURN n.i")
    assert sorted(r["n.i"] for r in filtered) == expected
    valued = db.execute("MATCH (n:N) RETURN n.i AS i, EXISTS { MATCH (n)-[:R]->(m) WHERE m.i % 2 = 0 } AS e")
    assert sorted(r["i"] for r in valued if r["e"]) == expected
    negated = db.execute("MATCH (n:N) WHERE NOT EXISTS { MATCH (n)-[:R]->(m) WHERE m.i % 2 = 0 } RETURN count(n)")
    assert negated.scalar() == 5000 - len(expected)


# A variable bound by OPTIONAL MATCH may be NULL: a later pattern that starts from it matches
# nothing for those rows (never an error).
NULLABLE_CASES = [
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:E]->(b) MATCH (b)-[:F]->(c) RETURN a.k, b.k, c.k", [(1, 2, 3)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:E]->(b) WITH a, b AS bb MATCH (bb)-[:F]->(c) RETURN a.k, c.k", [(1, 3)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:E]->(b) MATCH (x)-[:E]->(b) RETURN a.k, x.k", [(1, 1)]),
    ("MATCH (a:P) OPTIONAL MATCH (a)-[:E]->(b) RETURN a.k, EXISTS { MATCH (b)-[:F]->(z) WHERE z.k > 0 } AS e",
     [(1, True), (2, False), (3, False)]),
]


@pytest.mark.parametrize("query, expected", NULLABLE_CASES)
def test_patterns_from_optional_variables(graph_a, query, expected):
    result = graph_a.execute(query)
    assert sorted(tuple(row.values()) for row in result) == expected


def test_aggregating_with_ends_the_scope_of_what_came_before(graph_a):
    with pytest.raises(RuntimeError) as err:
        graph_a.execute("MATCH (a:P)-[:E]->(b) WITH a, count(b) AS n RETURN a.k, count(b)")
    assert str(err.value) == "semantic error: Undefined variable 'b'"
    assert [tuple(r.values()) for r in graph_a.execute("MATCH (a:P)-[:E]->(b) WITH a, count(b) AS n RETURN a.k, n")] == [(1, 1)]
