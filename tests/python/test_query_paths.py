"""Pattern forms over paths: edge property maps, variable-length edges, distinct edges within one
MATCH, path variables and shortest paths.

The fixture graph, every node named by `name` (the group letter and a number):
  chain     a0 -T-> a1 -T-> a2 -T-> a3, with w = 1, 1, 2
  cycle     c0 -C-> c1 -C-> c2 -C-> c0
  diamond   d0 -D-> d1 -D-> d3, d0 -D-> d2 -D-> d3
  parallel  p0 -P-> p1 twice
  self-loop s0 -L-> s0
  mixed     m0 -A-> m1 -B-> m2 -X-> m3
Expected rows are worked out by hand from these pictures; the random-graph tests compare with a
brute-force enumeration written here and, where its semantics agree, with Kuzu.
"""
import random

import pytest

import tessarn
from query_helpers import error_text, rows

EDGES = [
    ("a0", "a1", "T", {"w": 1}),
    ("a1", "a2", "T", {"w": 1}),
    ("a2", "a3", "T", {"w": 2}),
    ("c0", "c1", "C", None),
    ("c1", "c2", "C", None),
    ("c2", "c0", "C", None),
    ("d0", "d1", "D", None),
    ("d0", "d2", "D", None),
    ("d1", "d3", "D", None),
    ("d2", "d3", "D", None),
    ("p0", "p1", "P", None),
    ("p0", "p1", "P", None),
    ("s0", "s0", "L", None),
    ("m0", "m1", "A", None),
    ("m1", "m2", "B", None),
    ("m2", "m3", "X", None),
]


@pytest.fixture(scope="module")
def graph():
    db = tessarn.TessarnDB()
    names = sorted({n for s, t, _, _ in EDGES for n in (s, t)})
    ids = {name: db.create_node(["N"], {"name": name}).id for name in names}
    edge_ids = [db.create_edge(ids[s], ids[t], typ, props).id for s, t, typ, props in EDGES]
    return db, ids, edge_ids


@pytest.fixture(scope="module")
def db(graph):
    return graph[0]


# --- variable-length edges ----------------------------------------------------------------------

VAR_LENGTH_CASES = [
    # bounds
    ("MATCH ({name: 'a0'})-[:T*]->(b) RETURN b.name ORDER BY b.name", ["a1", "a2", "a3"]),
    ("MATCH ({name: 'a0'})-[:T*2]->(b) RETURN b.name", ["a2"]),
    ("MATCH ({name: 'a0'})-[:T*1..2]->(b) RETURN b.name ORDER BY b.name", ["a1", "a2"]),
    ("MATCH ({name: 'a0'})-[:T*..2]->(b) RETURN b.name ORDER BY b.name", ["a1", "a2"]),
    ("MATCH ({name: 'a0'})-[:T*2..]->(b) RETURN b.name ORDER BY b.name", ["a2", "a3"]),
    ("MATCH ({name: 'a0'})-[:T*0..1]->(b) RETURN b.name ORDER BY b.name", ["a0", "a1"]),
    ("MATCH ({name: 'a0'})-[:T*0]->(b) RETURN b.name", ["a0"]),
    ("MATCH ({name: 'a0'})-[:T*4..]->(b) RETURN b.name", []),
    ("MATCH ({name: 'a3'})<-[:T*2]-(b) RETURN b.name", ["a1"]),
    # undirected, and a walk against the edges' direction
    ("MATCH ({name: 'a1'})-[:T*1..2]-(b) RETURN b.name ORDER BY b.name", ["a0", "a2", "a3"]),
    # an edge is never used twice in one path: the cycle closes once and stops
    ("MATCH ({name: 'c0'})-[:C*]->(b) RETURN b.name ORDER BY b.name", ["c0", "c1", "c2"]),
    ("MATCH ({name: 'c0'})-[:C*]-(b) RETURN count(*)", [6]),
    ("MATCH (a {name: 'c0'})-[:C*]->(a) RETURN count(*)", [1]),
    # every path counts, so the diamond reaches d3 twice
    ("MATCH ({name: 'd0'})-[:D*2]->(b) RETURN b.name", ["d3", "d3"]),
    ("MATCH ({name: 'd0'})-[:D*1..2]->(b) WITH DISTINCT b RETURN count(*)", [3]),
    ("MATCH (a {name: 'd0'}), (b {name: 'd3'}) MATCH (a)-[:D*]->(b) RETURN count(*)", [2]),
    # parallel edges are different edges; a self-loop is taken once, in either direction
    ("MATCH ({name: 'p0'})-[:P*]-(b) RETURN b.name ORDER BY b.name", ["p0", "p0", "p1", "p1"]),
    ("MATCH ({name: 's0'})-[:L*]->(b) RETURN b.name", ["s0"]),
    ("MATCH ({name: 's0'})-[:L*]-(b) RETURN b.name", ["s0"]),
    # types
    ("MATCH ({name: 'm0'})-[:A|B*]->(b) RETURN b.name ORDER BY b.name", ["m1", "m2"]),
    ("MATCH ({name: 'm0'})-[:A|:X*]->(b) RETURN b.name ORDER BY b.name", ["m1"]),
    ("MATCH ({name: 'm0'})-[*]->(b) RETURN b.name ORDER BY b.name", ["m1", "m2", "m3"]),
    ("MATCH ({name: 'm0'})-[:Nope*]->(b) RETURN b.name", []),
    # the edge variable is the list of the path's edges
    ("MATCH ({name: 'a0'})-[r:T*1..3]->(b) RETURN b.name, size(r) ORDER BY b.name", [("a1", 1), ("a2", 2), ("a3", 3)]),
    ("MATCH ({name: 'a0'})-[r:T*0..1]->(b) RETURN b.name, size(r) ORDER BY b.name", [("a0", 0), ("a1", 1)]),
    # a property map holds for every edge of the path
    ("MATCH ({name: 'a0'})-[:T* {w: 1}]->(b) RETURN b.name ORDER BY b.name", ["a1", "a2"]),
    ("MATCH ({name: 'a0'})-[:T*2.. {w: 1}]->(b) RETURN b.name", ["a2"]),
    ("MATCH ({name: 'a0'})-[* {w: 7}]->(b) RETURN b.name", []),
    ("MATCH ({name: 'a0'})-[* {nope: 1}]->(b) RETURN b.name", []),
    # a pattern around a variable-length edge, from its far end
    ("MATCH (b {name: 'a2'}) MATCH (a)-[:T*1..2]->(b) RETURN a.name ORDER BY a.name", ["a0", "a1"]),
    ("MATCH (a)-[:T*2]->(b)-[:T]->(c) RETURN a.name, c.name", [("a0", "a3")]),
]


@pytest.mark.parametrize("query, expected", VAR_LENGTH_CASES)
def test_variable_length_edges(db, query, expected):
    assert rows(db, query) == expected


def test_variable_length_edge_lists_and_parameters(graph):
    db, ids, edge_ids = graph
    got = rows(db, "MATCH ({name: 'a0'})-[r:T*3]->(b) RETURN r")
    assert got == [edge_ids[0:3]]
    result = db.execute("MATCH ({name: 'a0'})-[r:T*2]->(b) RETURN r")
    assert sorted(e.id for e in result.edges()) == edge_ids[0:2]
    assert rows(db, "MATCH ({name: 'a0'})-[:T* {w: $w}]->(b) RETURN b.name", {"w": 2}) == []
    assert rows(db, "MATCH ({name: 'a2'})-[:T* {w: $w}]->(b) RETURN b.name", {"w": 2}) == ["a3"]


def test_unbounded_walks_stop_at_the_database_limit():
    # Every trail of a complete graph on 7 nodes: far more than the 1,000 extensions allowed here.
    db = tessarn.TessarnDB()
    ids = [db.create_node(["K"], {"k": i}).id for i in range(7)]
    for s in ids:
        for t in ids:
            if s != t:
                db.create_edge(s, t, "E")
    assert db.max_path_expansions == 10_000_000
    db.max_path_expansions = 1000
    assert "raise max_path_expansions" in error_text(db, "MATCH (a {k: 0})-[*]->(b) RETURN count(*)")
    assert "raise max_path_expansions" in error_text(db, "MATCH (a {k: 0})-[:E*3..]->(b) RETURN count(*)")
    with db.begin_transaction() as tx:
        with pytest.raises(RuntimeError, match="max_path_expansions"):
            tx.execute("MATCH (a {k: 0})-[*]->(b) RETURN count(*)")
    # a bounded pattern is the caller's choice and runs to the end
    complete = [(s, t) for s in range(7) for t in range(7) if s != t]
    assert rows(db, "MATCH (a {k: 0})-[*1..3]->(b) RETURN count(*)") == [len(trails(7, complete, 0, 1, 3))]
    with pytest.raises(ValueError):
        db.max_path_expansions = 0
    with pytest.raises(TypeError):
        db.max_path_expansions = "many"


def test_start_nodes_listed_by_id(graph):
    db, ids, _ = graph
    starts = [ids["a0"], ids["d0"], ids["a0"], -1, "x", 10**12]
    got = rows(db, "MATCH (a)-[*1..2]->(b) WHERE id(a) IN $ids RETURN b.name ORDER BY b.name", {"ids": starts})
    assert got == ["a1", "a2", "d1", "d2", "d3", "d3"]
    assert rows(db, "MATCH (a) WHERE id(a) IN $ids RETURN count(*)", {"ids": []}) == [0]


def test_optional_variable_length_edge_gives_null(db):
    assert rows(db, "MATCH (a {name: 'a3'}) OPTIONAL MATCH (a)-[:T*]->(b) RETURN a.name, b") == [("a3", None)]


# --- edge property maps on single edges ----------------------------------------------------------

EDGE_PROPERTY_CASES = [
    ("MATCH (a)-[:T {w: 2}]->(b) RETURN a.name, b.name", None, [("a2", "a3")]),
    ("MATCH (a)-[r:T {w: 1}]->(b) RETURN a.name ORDER BY a.name", None, ["a0", "a1"]),
    ("MATCH (a)-[:T|C {w: $w}]->(b) RETURN a.name", {"w": 2}, ["a2"]),
    ("MATCH (a {name: 'a1'})<-[{w: 1}]-(b) RETURN b.name", None, ["a0"]),
    ("MATCH (a)-[{w: 3}]-(b) RETURN a.name", None, []),
]


@pytest.mark.parametrize("query, params, expected", EDGE_PROPERTY_CASES)
def test_edge_property_maps(db, query, params, expected):
    assert rows(db, query, params) == expected


# --- one MATCH binds distinct edges -------------------------------------------------------------

DISTINCT_EDGE_CASES = [
    # without the rule each would count the same parallel edge or self-loop twice
    ("MATCH ({name: 'p0'})-[r1:P]-(b)-[r2:P]-(c) RETURN count(*)", [2]),
    ("MATCH ({name: 'p0'})-[:P]-()-[:P]-(c) RETURN c.name", ["p0", "p0"]),
    ("MATCH ({name: 's0'})-[:L]->(b)-[:L]->(c) RETURN count(*)", [0]),
    ("MATCH ({name: 'p0'})-[r1:P]->(b), (c)-[r2:P]->(d) RETURN count(*)", [2]),
    # against a variable-length edge of the same MATCH, and two of them
    ("MATCH ({name: 'p0'})-[r:P]->(b)-[s:P*]-(c) RETURN count(*)", [2]),
    ("MATCH ({name: 'p0'})-[:P*1]->(b)-[:P*1]-(c) RETURN c.name", ["p0", "p0"]),
    # separate MATCH clauses may reuse an edge
    ("MATCH ({name: 'p0'})-[r1:P]->(b) MATCH (c)-[r2:P]->(d) RETURN count(*)", [4]),
    # one edge named twice in a MATCH is the same edge, not two
    ("MATCH (a)-[r:T {w: 2}]->(b), (a)-[r]->(c) RETURN c.name", ["a3"]),
    # also inside EXISTS
    ("MATCH (a {name: 's0'}) WHERE EXISTS { MATCH (a)-[:L]->(b)-[:L]->(c) } RETURN a.name", []),
    ("MATCH (a {name: 'p0'}) WHERE EXISTS { MATCH (a)-[:P]->(b)<-[:P]-(c) } RETURN a.name", ["p0"]),
    ("MATCH (a {name: 'a0'}) WHERE EXISTS { MATCH (a)-[:T*2]->(c) } RETURN a.name", ["a0"]),
    # a single edge pattern is unaffected
    ("MATCH ({name: 'p0'})-[r:P]-(b) RETURN count(*)", [2]),
]


@pytest.mark.parametrize("query, expected", DISTINCT_EDGE_CASES)
def test_one_match_binds_distinct_edges(db, query, expected):
    assert rows(db, query) == expected


# --- path variables -----------------------------------------------------------------------------

PATH_CASES = [
    ("MATCH p = ({name: 'a0'})-[:T]->()-[:T*1..2]->() RETURN length(p), size(nodes(p)), size(relationships(p)) "
     "ORDER BY length(p)", [(2, 3, 2), (3, 4, 3)]),
    ("MATCH p = ({name: 'a0'}) RETURN length(p), size(nodes(p)), rels(p)", [(0, 1, [])]),
    ("MATCH p = ({name: 'd0'})-[:D*]->({name: 'd3'}) RETURN length(p)", [2, 2]),
    ("MATCH p = ({name: 'c0'})-[:C*]-() RETURN length(p) ORDER BY length(p)", [1, 1, 2, 2, 3, 3]),
    ("MATCH p = (a {name: 'a0'})-[:T*]->(b) WHERE length(p) > 2 RETURN b.name", ["a3"]),
    ("MATCH (a {name: 'a3'}) OPTIONAL MATCH p = (a)-[:T]->(b) RETURN p", [None]),
    ("MATCH (a {name: 'a2'}) OPTIONAL MATCH p = (a)-[:T*]->(b) RETURN length(p)", [1]),
    ("MATCH p = ({name: 'a0'})-[:T*2]->() WITH p RETURN length(p)", [2]),
]


@pytest.mark.parametrize("query, expected", PATH_CASES)
def test_path_variables(db, query, expected):
    assert rows(db, query) == expected


def test_path_values_list_nodes_and_edges_in_written_order(graph):
    db, ids, edge_ids = graph
    chain = [ids[n] for n in ("a0", "a1", "a2", "a3")]
    result = db.execute("MATCH p = ({name: 'a0'})-[:T*3]->() RETURN p")
    assert rows(db, "MATCH p = ({name: 'a0'})-[:T*3]->() RETURN p") == [{"nodes": chain, "relationships": edge_ids[0:3]}]
    assert sorted(n.id for n in result.nodes()) == sorted(chain)
    assert sorted(e.id for e in result.edges()) == edge_ids[0:3]
    # expanded backwards from the bound end, written forwards
    got = rows(db, "MATCH (b {name: 'a2'}) MATCH p = (a {name: 'a0'})-[:T*]->(b)-[:T]->(c) RETURN nodes(p), relationships(p)")
    assert got == [(chain, edge_ids[0:3])]
    got = rows(db, "MATCH (b {name: 'a3'}) MATCH p = (a)<-[:T]-(b)<-[:T]-(c) RETURN nodes(p)")
    assert got == []
    got = rows(db, "MATCH (b {name: 'a3'}) MATCH p = (a)-[:T]->(x)-[:T]->(b) RETURN nodes(p)")
    assert got == [chain[1:]]


# --- shortest paths -----------------------------------------------------------------------------

SHORTEST_CASES = [
    ("MATCH (a {name: 'a0'}), (b {name: 'a3'}), p = shortestPath((a)-[:T*]->(b)) RETURN length(p)", [3]),
    ("MATCH (a {name: 'a3'}), (b {name: 'a0'}), p = shortestPath((a)-[:T*]-(b)) RETURN length(p)", [3]),
    ("MATCH (a {name: 'a3'}), (b {name: 'a0'}), p = shortestPath((a)-[:T*]->(b)) RETURN length(p)", []),
    ("MATCH (a {name: 'a0'}), (b {name: 'a3'}), p = shortestPath((a)-[:T*..2]->(b)) RETURN length(p)", []),
    ("MATCH (a {name: 'c0'}), (b {name: 'c2'}), p = shortestPath((a)-[:C*]-(b)) RETURN length(p)", [1]),
    ("MATCH (a {name: 'c0'}), (b {name: 'c2'}), p = shortestPath((a)-[:C*]->(b)) RETURN length(p)", [2]),
    ("MATCH (a {name: 'd0'}), (b {name: 'd3'}), p = shortestPath((a)-[:D*]->(b)) RETURN length(p)", [2]),
    ("MATCH (a {name: 'd0'}), (b {name: 'd3'}), p = allShortestPaths((a)-[:D*]->(b)) RETURN length(p)", [2, 2]),
    ("MATCH (a {name: 'p0'}), (b {name: 'p1'}), p = allShortestPaths((a)-[:P*]->(b)) RETURN length(p)", [1, 1]),
    # a path needs an edge unless zero hops are allowed
    ("MATCH (a {name: 'a0'}), p = shortestPath((a)-[:T*]->(a)) RETURN length(p)", []),
    ("MATCH (a {name: 'a0'}), p = shortestPath((a)-[:T*0..]->(a)) RETURN length(p)", [0]),
    # a single edge is a search of one hop; the edge variable lists the path's edges
    ("MATCH (a {name: 'a0'}), (b {name: 'a1'}), p = shortestPath((a)-[:T]->(b)) RETURN length(p)", [1]),
    ("MATCH (a {name: 'a0'}), (b {name: 'a2'}) MATCH shortestPath((a)-[r:T*]->(b)) RETURN size(r)", [2]),
    ("MATCH (a {name: 'm0'}), (b {name: 'm3'}), p = shortestPath((a)-[:A|B*]->(b)) RETURN length(p)", []),
    ("MATCH (a {name: 'a0'}), (b {name: 'a3'}), p = shortestPath((a)-[* {w: 1}]->(b)) RETURN length(p)", []),
    # OPTIONAL MATCH keeps a row without a path, with NULLs
    ("MATCH (a {name: 'a3'}), (b {name: 'a0'}) OPTIONAL MATCH p = shortestPath((a)-[:T*]->(b)) RETURN a.name, p",
     [("a3", None)]),
    ("MATCH (a {name: 'a3'}), (b {name: 'a0'}) OPTIONAL MATCH p = shortestPath((a)-[:T*]-(b)) RETURN length(p)", [3]),
    ("MATCH (a {name: 'a3'}), (b {name: 'a0'}) OPTIONAL MATCH shortestPath((a)-[r:T*]->(b)) RETURN r", [None]),
    ("MATCH (a {name: 'd0'}), (b) WHERE b.name IN ['d3', 'a0'] "
     "OPTIONAL MATCH p = allShortestPaths((a)-[:D*]->(b)) RETURN b.name, length(p) ORDER BY b.name",
     [("a0", None), ("d3", 2), ("d3", 2)]),
]


@pytest.mark.parametrize("query, expected", SHORTEST_CASES)
def test_shortest_paths(db, query, expected):
    assert rows(db, query) == expected


def test_shortest_path_nodes_in_order(graph):
    db, ids, edge_ids = graph
    got = rows(db, "MATCH (a {name: 'a3'}), (b {name: 'a0'}), p = shortestPath((a)-[:T*]-(b)) RETURN p")
    assert got == [{"nodes": [ids[n] for n in ("a3", "a2", "a1", "a0")], "relationships": edge_ids[2::-1]}]


# --- mistakes -----------------------------------------------------------------------------------

ERROR_CASES = [
    ("MATCH (a)-[r*]->(b) MATCH (a)-[r]->(b) RETURN a", "is a list of edges"),
    ("MATCH (a)-[r]->(b) MATCH (a)-[r*]->(b) RETURN a", "already bound"),
    ("MATCH (a)-[r*]->(b)-[r*]->(c) RETURN a", "names two edges"),
    ("MATCH (a)-[a]->(b) RETURN a", "both as a node and as an edge"),
    ("MATCH (a)-[r*]->(b) MATCH (r) RETURN a", "is not a node"),
    ("MATCH (a)-[*3..1]->(b) RETURN a", "lower bound 3 is above its upper bound 1"),
    ("MATCH (a)-[*1.5]->(b) RETURN a", "must be an integer"),
    ("MATCH (a)-[*1..x]->(b) RETURN a", "Expected"),
    ("MATCH (a)-[*.]->(b) RETURN a", "Expected .."),
    ("MATCH p = (a)-->(b), p = (c)-->(d) RETURN a", "already bound"),
    ("MATCH p = (p)-->(b) RETURN p", "names both a path and an element"),
    ("MATCH (a)-[:T* {w: a.k}]->(b) RETURN a", "constants or parameters"),
    ("MATCH (a)-[:T* {w: $w}]->(b) RETURN a", "Missing parameter"),
    ("MATCH (a), (b), p = shortestPath((a)-[*]->(x)-[*]->(b)) RETURN p", "exactly one edge"),
    ("MATCH p = shortestPath((a)-[*]->(b)) RETURN p", "needs both end nodes bound"),
    ("MATCH (a), p = shortestPath((a)-[*]->(b)) RETURN p", "needs both end nodes bound"),
    ("MATCH (a), (b), p = shortestPath((a)-[*2..]->(b)) RETURN p", "lower bound of 0 or 1"),
    ("MATCH (a), (b) OPTIONAL MATCH p = shortestPath((a:N)-[*]->(b)) RETURN p", "supported alone"),
    ("MATCH (a), (b) OPTIONAL MATCH p = shortestPath((a)-[*]->(b)) WHERE length(p) > 1 RETURN p", "supported alone"),
    ("MATCH p = shortest((a)-->(b)) RETURN p", "shortestPath(...)"),
    ("MATCH x (a) RETURN a", "Expected ("),
    ("MATCH (a)-[r*]->(b) RETURN id(r)", "expects a node or an edge"),
    ("MATCH p = (a)-->(b) RETURN labels(p)", "is a path"),
]


@pytest.mark.parametrize("query, fragment", ERROR_CASES)
def test_pattern_mistakes_are_reported(db, query, fragment):
    assert fragment in error_text(db, query)


# --- random graphs against a brute-force enumeration and Kuzu ------------------------------------


def random_graph(seed, n=25, m=60):
    rng = random.Random(seed)
    return n, [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]


def trails(n, edges, start, low, high, directed=True):
    """Every path from `start` of low..high edges using no edge twice, as end nodes (explicit stack)."""
    adjacency = [[] for _ in range(n)]
    for i, (s, t) in enumerate(edges):
        adjacency[s].append((t, i))
        if not directed and s != t:
            adjacency[t].append((s, i))
    ends = []
    stack = [(start, ())]
    while stack:
        node, used = stack.pop()
        if low <= len(used):
            ends.append(node)
        if len(used) == high:
            continue
        for nxt, i in adjacency[node]:
            if i not in used:
                stack.append((nxt, used + (i,)))
    return ends


def load(n, edges):
    db = tessarn.TessarnDB()
    ids = [db.create_node(["V"], {"k": i}).id for i in range(n)]
    for s, t in edges:
        db.create_edge(ids[s], ids[t], "T")
    return db


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("low, high, directed", [(1, 3, True), (0, 2, True), (2, 4, False)])
def test_variable_length_counts_match_enumeration(seed, low, high, directed):
    n, edges = random_graph(seed)
    db = load(n, edges)
    arrow = "->" if directed else "-"
    for start in (0, 7, 13):
        expected = trails(n, edges, start, low, high, directed)
        got = rows(db, f"MATCH (a {{k: $k}})-[:T*{low}..{high}]{arrow}(b) RETURN b.k", {"k": start})
        assert sorted(got) == sorted(expected)


def kuzu_graph(n, edges):
    kuzu = pytest.importorskip("kuzu")
    conn = kuzu.Connection(kuzu.Database(":memory:"))
    conn.execute("CREATE NODE TABLE V(k INT64, PRIMARY KEY (k))")
    conn.execute("CREATE REL TABLE T(FROM V TO V)")
    for i in range(n):
        conn.execute("CREATE (:V {k: $k})", {"k": i})
    for s, t in edges:
        conn.execute("MATCH (a:V {k: $s}), (b:V {k: $t}) CREATE (a)-[:T]->(b)", {"s": s, "t": t})
    return conn


def kuzu_rows(conn, query, params=None):
    result = conn.execute(query, params or {})
    out = []
    while result.has_next():
        out.append(result.get_next())
    return out


@pytest.mark.parametrize("seed", [4, 5])
def test_variable_length_against_kuzu(seed):
    # Kuzu walks may repeat an edge, so its path counts are larger than ours; the distinct end
    # nodes agree (a walk that repeats an edge has a shorter one to the same end). Its TRAIL mode
    # keeps edges distinct as we do, so there the counts agree too.
    n, edges = random_graph(seed)
    conn = kuzu_graph(n, edges)
    db = load(n, edges)
    for start in range(0, n, 4):
        ours = rows(db, "MATCH (a:V {k: $k})-[:T*1..3]->(b) WITH DISTINCT b RETURN count(*)", {"k": start})
        theirs = kuzu_rows(conn, "MATCH (a:V {k: $k})-[:T*1..3]->(b) WITH DISTINCT b RETURN count(*)", {"k": start})
        assert ours == [theirs[0][0]]
        ours = rows(db, "MATCH (a:V {k: $k})-[:T*1..3]->(b) RETURN count(*)", {"k": start})
        theirs = kuzu_rows(conn, "MATCH (a:V {k: $k})-[:T* TRAIL 1..3]->(b) RETURN count(*)", {"k": start})
        assert ours == [theirs[0][0]]


@pytest.mark.parametrize("seed", [6, 7])
@pytest.mark.parametrize("arrow", ["->", "-"])
def test_shortest_path_lengths_against_kuzu(seed, arrow):
    # Kuzu refuses a path from a node to itself and bounds the search at 30 hops; pairs of distinct
    # nodes on these small graphs stay well inside both.
    n, edges = random_graph(seed, n=30, m=45)
    conn = kuzu_graph(n, edges)
    db = load(n, edges)
    rng = random.Random(seed)
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(40)]
    for s, t in pairs:
        if s == t:
            continue
        ours = rows(db, "MATCH (a:V {k: $s}), (b:V {k: $t}), p = shortestPath((a)-[:T*]" + arrow + "(b)) "
                    "RETURN length(p)", {"s": s, "t": t})
        theirs = kuzu_rows(conn, "MATCH p = (a:V {k: $s})-[:T* SHORTEST 1..30]" + arrow + "(b:V {k: $t}) "
                           "RETURN length(p)", {"s": s, "t": t})
        assert ours == [r[0] for r in theirs[:1]], (s, t)
        ours = rows(db, "MATCH (a:V {k: $s}), (b:V {k: $t}), p = allShortestPaths((a)-[:T*]" + arrow + "(b)) "
                    "RETURN count(*)", {"s": s, "t": t})
        theirs = kuzu_rows(conn, "MATCH p = (a:V {k: $s})-[:T* ALL SHORTEST 1..30]" + arrow + "(b:V {k: $t}) "
                           "RETURN count(*)", {"s": s, "t": t})
        assert ours == [theirs[0][0]], (s, t)
