"""Where patterns start: at an id seek wherever it is written, into an edge check when both ends of
an edge are bound, and at the rarer end by the store's counts otherwise.

Every plan shape is checked in `db.explain` (its estimates list each scan, seek and expansion), and
the rows are checked against the same query written so that the shortcut cannot apply (the id
compared through `+ 0`, the cycle closed by a fresh variable and an equality) or against a
brute-force walk of the graph in Python. The graph is random and seeded, with self-loops and
parallel edges.
"""
import random
import re
from collections import Counter

import pytest

import tessarn
from query_helpers import rows

N_NODES = 300


@pytest.fixture(scope="module")
def graph():
    """A seeded graph of 300 nodes (some :Person, a few :City, some both), KNOWS and LIKES edges
    with a property `w`, self-loops, parallel copies of some edges. Returns the database, the
    node ids and the edges as (edge id, source, target, type)."""
    rng = random.Random(7)
    db = tessarn.TessarnDB()
    ids = []
    for i in range(N_NODES):
        r = rng.random()
        labels = ["Person"] if r < 0.4 else ["City"] if r < 0.45 else ["Person", "City"] if r < 0.47 else []
        ids.append(db.create_node(labels, {"id": i}).id)
    edges = []

    def add(a, b, edge_type):
        edge = db.create_edge(a, b, edge_type, {"w": rng.randrange(10)})
        edges.append((edge.id, a, b, edge_type))

    for _ in range(1200):
        a, b = rng.choice(ids), rng.choice(ids)
        add(a, a if rng.random() < 0.03 else b, "KNOWS" if rng.random() < 0.75 else "LIKES")
    for _, a, b, edge_type in rng.sample(edges, 80):
        add(a, b, edge_type)  # parallel copies
    # A dense corner, so that cycles through one node exist.
    corner = ids[:12]
    for _ in range(150):
        add(rng.choice(corner), rng.choice(corner), "KNOWS")
    return db, ids, edges


def estimates(plan):
    """The estimate lines of an explain text, without their row counts."""
    section = plan[plan.index("Estimated rows:") :]
    return [line.strip().rsplit(":", 1)[0] for line in section.splitlines()[1:]]


def multiset(result):
    return Counter(tuple(r) if isinstance(r, list) else r for r in result)


def node_params(ids):
    # The busiest node, some others, an id that names no node, and values that name no id.
    return [{"nid": ids[0]}, {"nid": ids[5]}, {"nid": ids[150]}, {"nid": ids[299]}, {"nid": 10**9},
            {"nid": -1}, {"nid": "x"}, {"nid": float(ids[3])}]


# (query, what its plan shows, what its plan never shows, the query without the shortcut).
# `$nid` is a node id; the reference compares id(...) + 0, which no seek can use.
SEEK_CASES = [
    ("MATCH (a)-[:KNOWS]->(b:Person) WHERE id(a) = $nid RETURN id(b)",
     ["NodeSeek (a) by id"], ["NodeScan"], None),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE id(a) = $nid RETURN id(b)",
     ["NodeSeek (a:Person) by id"], ["NodeScan"], None),
    ("MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE id(b) = $nid RETURN id(a)",
     ["NodeSeek (b:Person) by id", "Expand (b)<-[:KNOWS]-(a)"], ["NodeScan"], None),
    ("MATCH (a:City)-[r:KNOWS]->(b:Person:City) WHERE id(b) = $nid AND r.w > 3 RETURN id(a), id(r)",
     ["NodeSeek (b:Person) by id"], ["NodeScan"], None),
    # The seek in the middle of a chain: expanded both ways from it.
    ("MATCH (a)-[:KNOWS]->(b)-[:LIKES]->(c:Person)<-[:KNOWS]-(d) WHERE id(c) = $nid RETURN id(a), id(b), id(d)",
     ["NodeSeek (c:Person) by id"], ["NodeScan"], None),
    ("MATCH (a)-[:KNOWS]-(b)-[:KNOWS]->(c) WHERE id(c) = $nid RETURN id(a), id(b)",
     ["NodeSeek (c) by id", "Expand (c)<-[:KNOWS]-(b)", "Expand (b)-[:KNOWS]-(a)"], ["NodeScan"], None),
    # A variable-length edge walked backwards from the seek.
    ("MATCH (a)-[:KNOWS*1..2]->(b:Person) WHERE id(b) = $nid RETURN id(a)",
     ["NodeSeek (b:Person) by id"], ["NodeScan"], None),
    # A path bound from its middle still lists its nodes and edges in written order.
    ("MATCH p = (a)-[:KNOWS]->(b)-[:LIKES*1..2]->(c) WHERE id(b) = $nid "
     "RETURN [n IN nodes(p) | id(n)], [r IN relationships(p) | id(r)]",
     ["NodeSeek (b) by id"], ["NodeScan"], None),
    # The pattern holding the seek goes first; the other one expands from what it binds.
    ("MATCH (a)-[:KNOWS]->(b), (c:Person)-[:LIKES]->(a) WHERE id(c) = $nid RETURN id(a), id(b)",
     ["NodeSeek (c:Person) by id"], ["NodeScan", "Join"], None),
    # A second MATCH from a bound variable, and one ending at it.
    ("MATCH (a) WHERE id(a) = $nid MATCH (a)-[:KNOWS]->(b) RETURN id(b)",
     ["NodeSeek (a) by id"], ["NodeScan", "Join"], None),
    ("MATCH (x:Person) WHERE id(x) = $nid MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(x) RETURN id(a), id(b)",
     ["NodeSeek (x:Person) by id"], ["NodeScan", "Join"], None),
    # Patterns sharing no variable: each side of their product seeks its own node.
    ("MATCH (a), (b:Person) WHERE id(a) = $nid AND id(b) = $nid RETURN id(a), id(b)",
     ["NodeSeek (a) by id", "NodeSeek (b:Person) by id"], ["NodeScan"], None),
    ("MATCH (a) WHERE id(a) = $nid MATCH (b)-[:KNOWS]->(c) WHERE id(c) = $nid RETURN id(a), id(b)",
     ["NodeSeek (a) by id", "NodeSeek (c) by id"], ["NodeScan"], None),
    # The seek's filter keeps its place under the pattern's property map.
    ("MATCH (a {id: 0})-[:KNOWS]->(b) WHERE id(a) = $nid RETURN id(b)",
     ["NodeSeek (a) by id"], ["NodeScan"], None),
    ("MATCH (a)-[:KNOWS]->(b) WHERE id(b) = $nid AND id(a) <> $nid RETURN id(a)",
     ["NodeSeek (b) by id"], ["NodeScan"], None),
]

# Cycles back to a bound node: an edge check on the expansion, never a join or a second scan.
INTO_CASES = [
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c), (c)-[:KNOWS]->(a) WHERE id(a) = $nid RETURN count(*)",
     ["NodeSeek (a) by id", "ExpandInto (c)-[:KNOWS]->(a)"], ["NodeScan", "Join"],
     "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c), (c)-[:KNOWS]->(a2) WHERE id(a) + 0 = $nid AND a2 = a RETURN count(*)"),
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) WHERE id(a) = $nid RETURN count(*)",
     ["NodeSeek (a) by id", "ExpandInto (c)-[:KNOWS]->(a)"], ["NodeScan", "Join"],
     "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a2) WHERE id(a) + 0 = $nid AND a2 = a RETURN count(*)"),
    # Named edges bind the edge of each row; parallel edges give a row each.
    ("MATCH (a)-[r1:KNOWS]->(b)-[r2:KNOWS]->(c), (c)-[r3:KNOWS]->(a) WHERE id(a) = $nid "
     "RETURN id(b), id(c), id(r1), id(r2), id(r3)",
     ["ExpandInto (c)-[:KNOWS]->(a)"], ["NodeScan", "Join"],
     "MATCH (a)-[r1:KNOWS]->(b)-[r2:KNOWS]->(c), (c)-[r3:KNOWS]->(a2) WHERE id(a) + 0 = $nid AND a2 = a "
     "RETURN id(b), id(c), id(r1), id(r2), id(r3)"),
    # The type and direction of the closing edge count; so do its properties.
    ("MATCH (a)<-[:KNOWS]-(b), (a)-[r:LIKES]-(b) WHERE id(a) = $nid AND r.w < 5 RETURN id(b), id(r)",
     ["ExpandInto (a)-[:LIKES]-(b)"], ["NodeScan", "Join"],
     "MATCH (a)<-[:KNOWS]-(b), (a)-[r:LIKES]-(b2) WHERE id(a) + 0 = $nid AND b2 = b AND r.w < 5 RETURN id(b), id(r)"),
    ("MATCH (a)-[:KNOWS]->(b) WHERE id(a) = $nid MATCH (b)-[:LIKES]->(a) RETURN id(b)",
     ["ExpandInto (b)-[:LIKES]->(a)"], ["NodeScan", "Join"],
     "MATCH (a)-[:KNOWS]->(b) WHERE id(a) + 0 = $nid MATCH (b)-[:LIKES]->(a2) WHERE a2 = a RETURN id(b)"),
]


def reference_for(query):
    return re.sub(r"id\((\w+)\) = \$nid", r"id(\1) + 0 = $nid", query)


@pytest.mark.parametrize("query, shown, never, reference", SEEK_CASES + INTO_CASES)
def test_plan_starts_at_the_seek_and_keeps_the_rows(graph, query, shown, never, reference):
    db, ids, _ = graph
    plan = db.explain(query, {"nid": ids[0]})
    lines = estimates(plan)
    for part in shown:
        assert any(line.startswith(part) for line in lines), plan
    for part in never:
        # Joins show in the plan itself, scans in the estimates (a seek is a scan in the plan).
        assert part not in (plan if part == "Join" else "\n".join(lines)), plan
    slow = reference or reference_for(query)
    assert "NodeSeek" not in db.explain(slow, {"nid": ids[0]})
    for params in node_params(ids):
        assert multiset(rows(db, query, params)) == multiset(rows(db, slow, params)), params


@pytest.mark.parametrize("values", [[0, 5, 150], [5, 5, 299], [], [10**9, 0]])
def test_id_lists_seek_each_node_once(graph, values):
    db, ids, _ = graph
    nodes = [ids[v] if v < N_NODES else v for v in values]
    query = "MATCH (a)-[:KNOWS]->(b:Person) WHERE id(a) IN $list RETURN id(a), id(b)"
    assert estimates(db.explain(query, {"list": nodes}))[0] == "NodeSeek (a) by id"
    slow = "MATCH (a)-[:KNOWS]->(b:Person) WHERE id(a) + 0 IN $list RETURN id(a), id(b)"
    assert multiset(rows(db, query, {"list": nodes})) == multiset(rows(db, slow, {"list": nodes}))
    mixed = {"list": nodes + ["x", None, -3]}
    assert multiset(rows(db, query, mixed)) == multiset(rows(db, slow, mixed))


def test_cycles_match_a_brute_force_walk(graph):
    db, ids, edges = graph
    out = {}
    for eid, a, b, edge_type in edges:
        if edge_type == "KNOWS":
            out.setdefault(a, []).append((eid, b))
    query = ("MATCH (a)-[r1:KNOWS]->(b)-[r2:KNOWS]->(c)-[r3:KNOWS]->(a) WHERE id(a) = $nid "
             "RETURN id(r1), id(r2), id(r3)")
    found_any = False
    for a in ids[:12] + ids[200:210]:
        expected = Counter(
            (e1, e2, e3)
            for e1, b in out.get(a, [])
            for e2, c in out.get(b, [])
            for e3, d in out.get(c, [])
            if d == a and len({e1, e2, e3}) == 3
        )
        found_any = found_any or bool(expected)
        assert Counter(rows(db, query, {"nid": a})) == expected
    assert found_any  # the dense corner has cycles, so the check is not vacuous


def test_optional_match_expands_from_the_bound_rows_only(graph):
    db, ids, edges = graph
    query = "MATCH (a:Person {id: $k}) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN count(b)"
    plan = db.explain(query, {"k": 1})
    lines = estimates(plan)
    assert lines[lines.index("Block, per outer row") + 1] == "Expand (a)-[:KNOWS]->(b)"
    assert not any(line.startswith("NodeScan (b") for line in lines) and "Join" not in plan
    labels = {n: db.get_node(n).labels for n in ids}
    for k in range(N_NODES):
        expected = sum(1 for _, a, _, t in edges if a == ids[k] and t == "KNOWS") if "Person" in labels[ids[k]] else 0
        assert rows(db, query, {"k": k}) == [expected]


# Without a seek, a pattern starts at the end whose label is rarer (ties keep the written start).
@pytest.mark.parametrize(
    "query, first",
    [
        ("MATCH (a)-[:KNOWS]->(b:City) RETURN id(a), id(b)", "NodeScan (b:City)"),
        ("MATCH (a:Person)-[:KNOWS]->(b:City) RETURN id(a), id(b)", "NodeScan (b:City)"),
        ("MATCH (a:City)-[:KNOWS]->(b:Person) RETURN id(a), id(b)", "NodeScan (a:City)"),
        ("MATCH (a:Person)<-[:LIKES]-(m)-[:KNOWS]->(b) RETURN id(a), id(m), id(b)", "NodeScan (a:Person)"),
        ("MATCH (a)-[:KNOWS]->(b) RETURN id(a), id(b)", "NodeScan (a)"),
        ("MATCH (a)-[:KNOWS]->(b:Nobody) RETURN id(a), id(b)", "NodeScan (b:Nobody)"),
    ],
)
def test_unsought_patterns_start_at_the_rarer_end(graph, query, first):
    db, _, _ = graph
    assert estimates(db.explain(query))[0] == first
    # Labels tested in WHERE instead of in the pattern leave the written start.
    slow = re.sub(r"\((\w+):(\w+)\)", r"(\1)", query)
    tests = " AND ".join(f"{v}:{label}" for v, label in re.findall(r"\((\w+):(\w+)\)", query))
    if tests:
        slow = slow.replace(" RETURN", f" WHERE {tests} RETURN")
    assert multiset(rows(db, query)) == multiset(rows(db, slow))


def estimate_of(db, query, prefix):
    for line in db.explain(query).split("Estimated rows:")[1].splitlines():
        if line.strip().startswith(prefix):
            return float(line.rsplit("~", 1)[1])
    raise AssertionError(f"no {prefix} line")


def counts(db):
    return (
        estimate_of(db, "MATCH (n:Person) RETURN n", "NodeScan"),
        estimate_of(db, "MATCH (n) RETURN n", "NodeScan"),
        estimate_of(db, "MATCH ()-[r:KNOWS]->() RETURN r", "Expand"),
    )


def test_counts_follow_writes_and_rollbacks():
    db = tessarn.TessarnDB()
    db.execute("UNWIND range(1, 5) AS i CREATE (:Person {i: i})-[:KNOWS]->(:Thing)")
    assert counts(db) == (5, 10, 5)
    db.execute("MATCH (p:Person {i: 1})-[r:KNOWS]->() DELETE r")
    assert counts(db) == (5, 10, 4)
    db.execute("MATCH (p:Person {i: 2}) DETACH DELETE p")
    assert counts(db) == (4, 9, 3)
    db.execute("MATCH (t:Thing) WITH t LIMIT 2 SET t:Person")
    assert counts(db) == (6, 9, 3)
    db.execute("MATCH (p:Person {i: 3}) REMOVE p:Person")
    assert counts(db) == (5, 9, 3)
    tx = db.begin_transaction()
    tx.execute("CREATE (:Person)-[:KNOWS]->(:Person)")
    tx.execute("MATCH (p:Person {i: 4}) DETACH DELETE p")
    tx.execute("MATCH (p:Person {i: 5}) REMOVE p:Person")
    tx.rollback()
    assert counts(db) == (5, 9, 3)
    with pytest.raises(RuntimeError, match="still has edges"):
        db.execute("CREATE (a:Person)-[:KNOWS]->(:Person) WITH a DELETE a")
    assert counts(db) == (5, 9, 3)


# Conjuncts that cannot fail run as soon as their own variables are bound; the rest stay together.
SPLIT_CASES = [
    ("MATCH (a)-[r:KNOWS]->(b) WHERE r.w >= 5 AND a.id < 100 AND b.id >= 150 RETURN id(a), id(r), id(b)",
     ["a"]),
    ("MATCH (a:Person)-[r]->(b)-[s]->(c) WHERE c.id > 10 AND a.id < 200 AND b.id <> a.id AND s.w < r.w "
     "RETURN id(a), id(c)", ["a"]),
    ("MATCH (a)-[r:LIKES]-(b) WHERE a.id % 3 = 0 AND b.id > 20 AND a.id > 5 RETURN id(a), id(b)", ["a"]),
    ("MATCH (a)-[r:KNOWS]->(b) WHERE (a.id < 50 OR b.id < 50) AND r.w = 3 RETURN id(r)", []),
]


def filters_below_first_expand(plan):
    """The variables tested by filters between the first expansion and its scan."""
    inner = plan[plan.rindex("Expand(ExpandOp"):]
    inner = inner[inner.index("input: ") :]
    return sorted(set(re.findall(r'Property \{ variable: "(\w+)"', inner)))


@pytest.mark.parametrize("query, below", SPLIT_CASES)
def test_conjuncts_run_where_their_variables_are_bound(graph, query, below):
    db, _, _ = graph
    plan = db.explain(query)
    assert filters_below_first_expand(plan) == below, plan
    # The same conditions behind a WITH cannot move: the rows must not change.
    pattern, condition = query.split(" WHERE ")
    condition, returned = condition.split(" RETURN ")
    fenced = f"{pattern} WITH * WHERE {condition} RETURN {returned}"
    assert multiset(rows(db, query)) == multiset(rows(db, fenced))


def test_rows_from_an_earlier_clause_meet_a_pattern_by_a_join_key():
    """`UNWIND $rows AS r MATCH (a {k: r[0]}), (b {k: r[1]})` keys each pattern's nodes by the
    value instead of pairing every row with every node; the rows are those of `=`: 1 meets 1.0 and
    a float within its tolerance, 2.5, NULL and lists (never equal) meet nothing."""
    db = tessarn.TessarnDB()
    db.execute("UNWIND range(0, 3000) AS i CREATE (:P {k: i})")
    db.execute("CREATE (:P {k: [1, 2]}), (:P {k: 'x'})")
    query = "UNWIND $pairs AS pair MATCH (p:P {k: pair[0]}), (q:P {k: pair[1]}) CREATE (p)-[:E]->(q)"
    plan = db.explain(query, {"pairs": [[1, 2]]})
    assert "Cross" not in plan and plan.count("join_type: Inner") == 2, plan
    pairs = [[i, i + 1] for i in range(0, 2000, 7)]
    pairs += [[1.0, 5], [3, 4.0], [2.5, 3], ["x", 1], [None, 2], [[1, 2], 7], [10**9, 1], [1e-17, 2999],
              [0.9999999999999999, 8], [2**60, 1]]
    db.execute(query, {"pairs": pairs})
    made = sorted(rows(db, "MATCH (a)-[:E]->(b) RETURN a.k, b.k"), key=repr)
    expected = [(i, i + 1) for i in range(0, 2000, 7)] + [(1, 5), (3, 4), ("x", 1), (0, 2999), (1, 8)]
    assert made == sorted(expected, key=repr)
    # Keys on both sides of one join, and a condition of another form.
    assert rows(db, "UNWIND [[3, 3.0], [4, 5]] AS v MATCH (p:P) WHERE p.k = v[0] AND p.k = v[1] RETURN p.k") == [3]
    assert rows(db, "UNWIND [10, 20] AS v MATCH (p:P) WHERE p.k * 2 = v RETURN p.k") == [5, 10]
