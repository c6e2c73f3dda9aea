"""Writing clauses after reading: CREATE, SET, REMOVE, DELETE, and the clause forms around them
(statements that end with a write, RETURN * / WITH *, WITH ... ORDER BY / SKIP / LIMIT, UNION,
OPTIONAL MATCH first). Writes are checked by the graph they leave, read back through the direct API.
"""
import pytest

import tessarn
from query_helpers import error_text, rows


def graph(db):
    """The graph as comparable data: sorted (labels, properties) of the nodes and
    (source, type, target, properties) of the edges, ends given by their node's data."""
    nodes = {}
    for n in db.execute("MATCH (n) RETURN n").nodes():
        nodes[n.id] = (tuple(sorted(n.labels)), tuple(sorted(n.properties().items())))
    edges = []
    for r in db.execute("MATCH (a)-[r]->(b) RETURN r").edges():
        edges.append((nodes[r.source_id], r.edge_type, nodes[r.target_id], tuple(sorted(r.properties().items()))))
    return sorted(nodes.values()), sorted(edges)


def node(labels=(), **props):
    return (tuple(sorted(labels)), tuple(sorted(props.items())))


@pytest.fixture
def db():
    return tessarn.TessarnDB()


# --- CREATE -------------------------------------------------------------------------------------

CREATE_CASES = [
    ("CREATE ()", [node()], []),
    ("CREATE (:A:B {x: 1, s: 'a'})", [node(["A", "B"], x=1, s="a")], []),
    ("CREATE (a:A {name: 'a'})-[:R {w: 2}]->(b:B {name: 'b'})",
     [node(["A"], name="a"), node(["B"], name="b")],
     [(node(["A"], name="a"), "R", node(["B"], name="b"), (("w", 2),))]),
    ("CREATE (a:A)<-[:R]-(b:B)", [node(["A"]), node(["B"])], [(node(["B"]), "R", node(["A"]), ())]),
    # a variable bound earlier in the clause is the same node
    ("CREATE (a:A), (b:B), (a)-[:R]->(b), (b)-[:S]->(a)", [node(["A"]), node(["B"])],
     [(node(["A"]), "R", node(["B"]), ()), (node(["B"]), "S", node(["A"]), ())]),
    ("CREATE (a {v: 1})-[:R]->(b {v: 2})-[:R]->(c {v: 3})",
     [node(v=1), node(v=2), node(v=3)],
     [(node(v=1), "R", node(v=2), ()), (node(v=2), "R", node(v=3), ())]),
    # a NULL property is no property; a value read from a node created before in the clause
    ("CREATE (a {x: null, y: 1}), (b {z: a.y + 1})", [node(y=1), node(z=2)], []),
    ("UNWIND [1, 2, 3] AS i CREATE (:N {i: i, sq: i * i})",
     [node(["N"], i=1, sq=1), node(["N"], i=2, sq=4), node(["N"], i=3, sq=9)], []),
    ("CREATE (:L {xs: [1, 2], f: 1.5, t: true})", [node(["L"], xs=[1, 2], f=1.5, t=True)], []),
]


@pytest.mark.parametrize("query, nodes, edges", CREATE_CASES)
def test_create_leaves_the_graph(db, query, nodes, edges):
    assert db.execute(query).to_list() == []
    got_nodes, got_edges = graph(db)
    assert got_nodes == sorted(nodes)
    assert got_edges == sorted(edges)


def test_create_per_matched_row_and_returns(db):
    db.execute("CREATE (:P {k: 1}), (:P {k: 2})")
    # one new node and edge per matched row; RETURN sees what the clause made
    out = rows(db, "MATCH (p:P) CREATE (p)-[r:OWNS]->(c:C {of: p.k}) RETURN p.k, c.of, labels(c) ORDER BY p.k")
    assert out == [(1, 1, ["C"]), (2, 2, ["C"])]
    assert db.node_count == 4 and db.edge_count == 2
    # a MATCH over all nodes that creates nodes reads only what was there before
    db.execute("MATCH (n) CREATE (:Copy)")
    assert rows(db, "MATCH (c:Copy) RETURN count(*)") == [4]


def test_create_with_parameters_and_then_with(db):
    out = rows(db, "CREATE (n:P {name: $name}) WITH n MATCH (m:P) RETURN m.name", {"name": "ann"})
    assert out == ["ann"]


CREATE_ERRORS = [
    ("CREATE (a)-[:R|S]->(b)", "exactly one type"),
    ("CREATE (a)-[]->(b)", "exactly one type"),
    ("CREATE (a)-[:R]-(b)", "direction"),
    ("MATCH (a) CREATE (a:X)", "already bound"),
    ("CREATE (a), (a {x: 1})", "already bound"),
    ("CREATE (a)-[r:R]->(b), (b)-[r:R]->(a)", "already bound"),
    ("CREATE (n {m: {a: 1}})", "map"),
    ("CREATE (n {l: [1, null]})", "NULL"),
    ("CREATE (a) MATCH (b) RETURN b", "WITH"),
    ("CREATE (a)-[:R*2]->(b)", "variable-length"),
    ("CREATE p = (a)-[:R]->(b)", "cannot name a path"),
    ("MERGE (a)-[:R*1..2]->(b)", "variable-length"),
]


@pytest.mark.parametrize("query, message", CREATE_ERRORS)
def test_create_errors_change_nothing(db, query, message):
    db.execute("CREATE (:Keep)")
    before = graph(db)
    assert message in error_text(db, query)
    assert graph(db) == before


# --- SET and REMOVE -----------------------------------------------------------------------------


@pytest.fixture
def people(db):
    db.execute("CREATE (a:P {name: 'a', age: 30})-[:KNOWS {since: 2000}]->(b:P {name: 'b', age: 40}), (c:Q {name: 'c'})")
    return db


SET_CASES = [
    ("MATCH (n:P {name: 'a'}) SET n.age = n.age + 1",
     [node(["P"], name="a", age=31), node(["P"], name="b", age=40), node(["Q"], name="c")]),
    # NULL removes the property; REMOVE does the same
    ("MATCH (n:P) SET n.age = null",
     [node(["P"], name="a"), node(["P"], name="b"), node(["Q"], name="c")]),
    ("MATCH (n:P) REMOVE n.age",
     [node(["P"], name="a"), node(["P"], name="b"), node(["Q"], name="c")]),
    ("MATCH (n:Q) SET n = {x: 1, y: null}",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], x=1)]),
    ("MATCH (n:Q) SET n += {x: 1, name: null}",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], x=1)]),
    ("MATCH (n:Q) SET n += {name: 'z', x: 2}",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], name="z", x=2)]),
    # copying another node's properties
    ("MATCH (n:Q), (m:P {name: 'b'}) SET n = m",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], name="b", age=40)]),
    ("MATCH (n:Q) SET n:X:Y",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q", "X", "Y"], name="c")]),
    ("MATCH (n:P) REMOVE n:P",
     [node([], name="a", age=30), node([], name="b", age=40), node(["Q"], name="c")]),
    ("MATCH (n:Q) REMOVE n:Nope, n.nope",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], name="c")]),
    # several items, in order
    ("MATCH (n:Q) SET n.a = 1, n.b = 2, n:Z",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q", "Z"], name="c", a=1, b=2)]),
    # a NULL entity (OPTIONAL MATCH found nothing) is left alone
    ("OPTIONAL MATCH (n:Missing) SET n.x = 1",
     [node(["P"], name="a", age=30), node(["P"], name="b", age=40), node(["Q"], name="c")]),
]


@pytest.mark.parametrize("query, nodes", SET_CASES)
def test_set_and_remove(people, query, nodes):
    people.execute(query)
    assert graph(people)[0] == sorted(nodes)


def test_set_on_edges_and_returning_new_values(people):
    out = rows(people, "MATCH (:P)-[r:KNOWS]->(:P) SET r.since = r.since + 5, r.w = 1 RETURN r.since, r.w")
    assert out == [(2005, 1)]
    people.execute("MATCH ()-[r:KNOWS]->() SET r = {only: true}")
    assert graph(people)[1][0][3] == (("only", True),)
    # a later clause reads what SET wrote
    assert rows(people, "MATCH (n:P) SET n.age = 0 WITH n WHERE n.age = 0 RETURN count(*)") == [2]


SET_ERRORS = [
    ("MATCH (n:P) SET n.m = {a: 1}", "map"),
    ("MATCH (n:P) SET m.x = 1", "not defined"),
    ("MATCH (n:P) WITH n.name AS s SET s.x = 1", "node or an edge"),
    ("MATCH ()-[r]->() SET r:L", "labels"),
    ("MATCH (n:P) SET n = 5", "map"),
    ("MATCH (n:P) REMOVE m.x", "not defined"),
]


@pytest.mark.parametrize("query, message", SET_ERRORS)
def test_set_errors_change_nothing(people, query, message):
    before = graph(people)
    assert message in error_text(people, query)
    assert graph(people) == before


# --- DELETE -------------------------------------------------------------------------------------


def test_delete_forms(people):
    before = graph(people)
    # a node with edges needs DETACH: the whole query fails and nothing changes
    assert "DETACH" in error_text(people, "MATCH (n:P) SET n.gone = true DELETE n")
    assert graph(people) == before
    # an edge and both its ends in one clause
    people.execute("MATCH (a)-[r:KNOWS]->(b) DELETE r, a, b")
    assert graph(people) == ([node(["Q"], name="c")], [])


def test_detach_delete_and_return_count(people):
    assert rows(people, "MATCH (n:P) DETACH DELETE n RETURN count(*) AS deleted") == [2]
    assert graph(people) == ([node(["Q"], name="c")], [])
    # deleting NULL does nothing; a node matched twice is deleted once
    people.execute("OPTIONAL MATCH (n:Missing) DELETE n")
    people.execute("CREATE (:T)-[:R]->(:T)")
    people.execute("MATCH (a:T), (b:T) DETACH DELETE a")
    assert graph(people) == ([node(["Q"], name="c")], [])


def test_stand_alone_delete_keeps_its_meaning(people):
    # without MATCH, DELETE n deletes every node (the dialect's own form)
    people.execute("MATCH ()-[r]->() DELETE r")
    people.execute("DELETE n")
    assert people.node_count == 0


DELETE_ERRORS = [
    ("MATCH (n) DELETE 1 + 2", "node, an edge or a path"),
    ("MATCH (n) DELETE n.name", "node, an edge or a path"),
    ("MATCH (n) DELETE m", "not defined"),
    ("UNWIND [1] AS x DELETE x", "node, an edge or a path"),
]


@pytest.mark.parametrize("query, message", DELETE_ERRORS)
def test_delete_errors(people, query, message):
    before = graph(people)
    assert message in error_text(people, query)
    assert graph(people) == before


def test_failed_write_in_a_transaction_leaves_it_usable(people):
    tx = people.begin_transaction()
    tx.execute("CREATE (:InTx)")
    with pytest.raises(RuntimeError):
        tx.execute("MATCH (n:P) DELETE n")
    tx.commit()
    assert rows(people, "MATCH (n:InTx) RETURN count(*)") == [1]
    assert rows(people, "MATCH (n:P) RETURN count(*)") == [2]


# --- clause forms -------------------------------------------------------------------------------

CLAUSE_CASES = [
    ("MATCH (n:P) RETURN * ORDER BY n.name", None),
    ("MATCH (n:P) WITH * RETURN n.name ORDER BY n.name", ["a", "b"]),
    ("WITH 1 AS a, 2 AS b RETURN *", [(1, 2)]),
    ("WITH 2 AS b, 1 AS a RETURN *, a + b AS c", [(1, 2, 3)]),
    ("MATCH (n) WITH n.name AS s ORDER BY s DESC LIMIT 2 RETURN s", ["c", "b"]),
    ("MATCH (n) WITH n.name AS s ORDER BY s SKIP 1 RETURN s", ["b", "c"]),
    ("MATCH (n) WITH n.name AS s ORDER BY s LIMIT 2 WHERE s <> 'a' RETURN s", ["b"]),
    ("MATCH (n) WITH n.name AS s, count(*) AS c ORDER BY s DESC LIMIT 1 RETURN s, c", [("c", 1)]),
    ("UNWIND [3, 1, 2] AS x WITH x ORDER BY x RETURN collect(x) AS xs", [[1, 2, 3]]),
    ("RETURN 1 AS x UNION RETURN 1 AS x", [1]),
    ("RETURN 1 AS x UNION ALL RETURN 1 AS x", [1, 1]),
    ("MATCH (n:P) RETURN n.name AS s UNION MATCH (n:Q) RETURN n.name AS s", ["a", "b", "c"]),
    ("UNWIND [1, 2, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x", [1, 2, 3]),
    ("OPTIONAL MATCH (n:Missing) RETURN n", [None]),
    ("OPTIONAL MATCH (n:Q) RETURN n.name", ["c"]),
]


@pytest.mark.parametrize("query, expected", CLAUSE_CASES)
def test_clause_forms(people, query, expected):
    if expected is None:
        result = people.execute(query)
        assert result.columns == ["n"]
        assert [n["name"].as_str() for n in result.nodes()] == ["a", "b"]
        return
    out = rows(people, query)
    if "UNION" in query and "ALL" not in query:
        out = sorted(out)
    assert out == expected


CLAUSE_ERRORS = [
    ("RETURN *", "no variables in scope"),
    ("RETURN 1 AS x UNION RETURN 2 AS y", "same column names"),
    ("RETURN 1 AS x UNION RETURN 1 AS x UNION ALL RETURN 1 AS x", "cannot be mixed"),
    ("MATCH (n) WITH n SKIP -1 RETURN n", "SKIP"),
    ("MATCH (n) WITH n LIMIT n.age RETURN n", "LIMIT"),
    ("MATCH (n) SET n.x = 1 MATCH (m) RETURN m", "WITH"),
    ("MATCH (a)-[r]->(b) MATCH (r) RETURN r", "not a node"),
    ("MATCH (a)-[r]->(b) MATCH (x)-[a]->(y) RETURN a", "not an edge"),
]


@pytest.mark.parametrize("query, message", CLAUSE_ERRORS)
def test_clause_errors(people, query, message):
    assert message in error_text(people, query)


# --- MERGE --------------------------------------------------------------------------------------


def test_merge_finds_or_creates_per_row(db):
    db.execute("CREATE (:P {k: 1})")
    # one row finds k=1, the others create; a later row sees an earlier row's creation
    out = rows(db, "UNWIND [1, 2, 2, 3] AS k MERGE (p:P {k: k}) RETURN k, p.k")
    assert out == [(1, 1), (2, 2), (2, 2), (3, 3)]
    assert rows(db, "MATCH (p:P) RETURN p.k ORDER BY p.k") == [1, 2, 3]


def test_merge_on_create_and_on_match(db):
    query = ("MERGE (c:Counter {name: 'x'}) ON CREATE SET c.n = 1, c.new = true "
             "ON MATCH SET c.n = c.n + 1, c.new = false RETURN c.n, c.new")
    assert rows(db, query) == [(1, True)]
    assert rows(db, query) == [(2, False)]
    assert rows(db, query) == [(3, False)]
    # every match is a row; none are created
    db.execute("CREATE (:Counter {name: 'y'}), (:Counter {name: 'y'})")
    assert rows(db, "MERGE (c:Counter {name: 'y'}) ON MATCH SET c.seen = true RETURN count(*)") == [2]
    assert rows(db, "MATCH (c:Counter {seen: true}) RETURN count(*)") == [2]


def test_merge_without_return_and_errors(db):
    db.execute("MERGE (:Only)")
    db.execute("MERGE (:Only)")
    assert db.node_count == 1
    before = graph(db)
    assert "NULL" in error_text(db, "MERGE (n:P {k: null})")
    assert "already bound" in error_text(db, "MATCH (n) MERGE (n)")
    assert graph(db) == before


def test_merge_of_paths(db):
    db.execute("CREATE (:A {n: 1}), (:A {n: 2}), (:B)")
    # between bound nodes: the edge is created once, then found
    query = "MATCH (a:A), (b:B) MERGE (a)-[r:R]->(b) ON CREATE SET r.c = 1 ON MATCH SET r.c = r.c + 1 RETURN a.n, r.c"
    assert sorted(rows(db, query)) == [(1, 1), (2, 1)]
    assert sorted(rows(db, query)) == [(1, 2), (2, 2)]
    assert db.edge_count == 2
    # an undirected MERGE finds the edge either way
    assert rows(db, "MATCH (a:A {n: 1}), (b:B) MERGE (b)-[r:R]-(a) RETURN r.c") == [2]
    assert db.edge_count == 2
    # nothing matches the whole path: all of it but the bound node is created
    out = rows(db, "MATCH (a:A {n: 1}) MERGE (a)-[:S]->(x:X {v: 1})-[:S]->(y:Y) RETURN x.v, labels(y)")
    assert out == [(1, ["Y"])]
    assert rows(db, "MATCH (a:A {n: 1}) MERGE (a)-[:S]->(x:X {v: 1})-[:S]->(y:Y) RETURN count(*)") == [1]
    assert db.node_count == 5
    # without bound nodes
    db.execute("MERGE (:C {k: 1})-[:T]->(:D)")
    db.execute("MERGE (:C {k: 1})-[:T]->(:D)")
    assert rows(db, "MATCH (c:C)-[:T]->(d:D) RETURN count(*)") == [1]


def test_merge_path_errors(db):
    assert "exactly one type" in error_text(db, "MERGE (a)-[:R|S]->(b)")
    assert "already bound" in error_text(db, "MATCH ()-[r]->() MERGE (a)-[r:R]->(b)")


def test_create_of_bound_nodes_only_writes_nothing(people):
    before = graph(people)
    assert people.execute("MATCH (a:P) CREATE (a)").to_list() == []
    assert graph(people) == before


def test_insert_of_paths(db):
    result = db.execute("INSERT (a:A {n: 1})-[r:R {w: 2}]->(b:B), (b)-[:S]->(:C)")
    assert result.columns == ["a", "b", "r"]
    assert graph(db) == (
        sorted([node(["A"], n=1), node(["B"]), node(["C"])]),
        sorted([(node(["A"], n=1), "R", node(["B"]), (("w", 2),)), (node(["B"]), "S", node(["C"]), ())]),
    )


def test_writes_survive_reopening(tmp_path):
    path = str(tmp_path / "db")
    with tessarn.TessarnDB(path) as db:
        db.execute("CREATE (:A {k: 1})-[:R {w: 1}]->(:B {k: 2}), (:C {k: 3})")
        db.execute("MATCH (a:A) SET a.k = 10, a:Z REMOVE a:A")
        db.execute("MATCH (c:C) DELETE c")
        db.execute("MERGE (:M {k: 4})")
        expected = graph(db)
    with tessarn.TessarnDB(path) as db:
        assert graph(db) == expected
        assert expected[0] == sorted([node(["Z"], k=10), node(["B"], k=2), node(["M"], k=4)])


def test_optional_match_from_bound_rows(people):
    # the WHERE may read a variable the optional pattern does not name
    out = rows(people, "MATCH (a:P), (c:Q) OPTIONAL MATCH (a)-[r:KNOWS]->(b) WHERE c.name = 'c' AND b.age > a.age "
                       "RETURN a.name, b.name ORDER BY a.name")
    assert out == [("a", "b"), ("b", None)]
    out = rows(people, "MATCH (a:P), (c:Q) OPTIONAL MATCH (a)-[r:KNOWS]->(b) WHERE c.name = 'x' RETURN a.name, r, b")
    assert sorted(out) == [("a", None, None), ("b", None, None)]
    # every match is a row; rows keep their order
    people.execute("MATCH (a:P {name: 'a'}) CREATE (a)-[:KNOWS]->(:P {name: 'd', age: 1})")
    out = rows(people, "MATCH (a:P) WITH a ORDER BY a.name OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN a.name, b.name")
    assert sorted(out[:2]) == [("a", "b"), ("a", "d")] and out[2:] == [("b", None), ("d", None)]
    # an optional variable may be matched from again
    out = rows(people, "MATCH (a:P {name: 'b'}) OPTIONAL MATCH (a)-[:KNOWS]->(b) OPTIONAL MATCH (b)-[:KNOWS]->(c) "
                       "RETURN a.name, b, c")
    assert out == [("b", None, None)]


def test_delete_of_paths_and_edge_lists(db):
    db.execute("CREATE (:S)-[:R]->(:M)-[:R]->(:E), (:X)-[:R]->(:Y)")
    db.execute("MATCH p = (:S)-[:R]->()-[:R]->(:E) DELETE p")
    assert sorted(n[0] for n in graph(db)[0]) == [("X",), ("Y",)]
    db.execute("MATCH (:X)-[rs:R*1..2]->(:Y) DELETE rs")
    assert db.edge_count == 0 and db.node_count == 2
    assert "node or an edge" in error_text(db, "MATCH p = (:X) SET p.k = 1")
