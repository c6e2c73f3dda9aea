"""Differential query tests: the same seeded random graph is loaded into Tessarn and into Kùzu,
and queries that both languages write the same way must give the same multiset of rows (the
same list, where the query orders on a unique key)."""
import math
import random

import pytest

import tessarn

kuzu = pytest.importorskip("kuzu", reason="the differential tests need the kuzu package (pip install kuzu)")

CITIES = ["Oslo", "Lima", "Pune", "Kyiv"]
NAMES = ["ann", "bob", "cid", "dee", "eve", "fay", "gus", "hal", "ivy", "jon", "kim", "lou"]


def build_graph(seed, n_people=60, n_edges=240, sparse=False):
    """People with int/float/string properties, cities, and typed edges without self-loops.

    With `sparse`, some people lack an age, a score or a city (None here: absent in Tessarn, NULL
    in Kùzu), and everyone gets a `ratio` that is NaN for some of them."""
    rng = random.Random(seed)
    people = [
        {
            "key": i,
            "age": rng.randrange(15, 80),
            "score": round(rng.uniform(0, 100), 3),
            "name": rng.choice(NAMES) + str(rng.randrange(10)),
            "city": rng.choice(CITIES),
        }
        for i in range(n_people)
    ]
    edges = []
    for _ in range(n_edges):
        a, b = rng.sample(range(n_people), 2)
        edges.append((rng.choice(["KNOWS", "LIKES"]), a, b, rng.randrange(10)))
    lives = [(i, rng.randrange(len(CITIES))) for i in range(n_people) if rng.random() < 0.7]
    if sparse:
        # A separate stream, so the dense graph of a seed stays the same.
        holes = random.Random(seed + 1000)
        for p in people:
            for prop, chance in (("age", 0.3), ("score", 0.3), ("city", 0.2)):
                if holes.random() < chance:
                    p[prop] = None
            p["ratio"] = math.nan if holes.random() < 0.25 else round(holes.uniform(-1, 1), 3)
    return people, edges, lives


def load_tessarn(people, edges, lives):
    db = tessarn.TessarnDB()
    ids = [db.create_node(["Person"], {k: v for k, v in p.items() if v is not None}).id for p in people]
    cities = [db.create_node(["City"], {"name": c}).id for c in CITIES]
    for edge_type, a, b, w in edges:
        db.create_edge(ids[a], ids[b], edge_type, {"w": w})
    for person, city in lives:
        db.create_edge(ids[person], cities[city], "LIVES_IN", {"w": 0})
    return db


def load_kuzu(tmp_path, people, edges, lives):
    conn = kuzu.Connection(kuzu.Database(str(tmp_path / "kuzu")))
    conn.execute(
        "CREATE NODE TABLE Person(key INT64, age INT64, score DOUBLE, name STRING, city STRING, ratio DOUBLE, PRIMARY KEY(key))"
    )
    conn.execute("CREATE NODE TABLE City(name STRING, PRIMARY KEY(name))")
    for t in ("KNOWS", "LIKES"):
        conn.execute(f"CREATE REL TABLE {t}(FROM Person TO Person, w INT64)")
    conn.execute("CREATE REL TABLE LIVES_IN(FROM Person TO City, w INT64)")
    for p in people:
        conn.execute("CREATE (:Person {" + ", ".join(f"{k}: ${k}" for k in p) + "})", p)
    for c in CITIES:
        conn.execute("CREATE (:City {name: $name})", {"name": c})
    for edge_type, a, b, w in edges:
        conn.execute(
            f"MATCH (a:Person), (b:Person) WHERE a.key = $a AND b.key = $b CREATE (a)-[:{edge_type} {{w: $w}}]->(b)",
            {"a": a, "b": b, "w": w},
        )
    for person, city in lives:
        conn.execute(
            "MATCH (a:Person), (c:City) WHERE a.key = $a AND c.name = $c CREATE (a)-[:LIVES_IN {w: 0}]->(c)",
            {"a": person, "c": CITIES[city]},
        )
    return conn


def normalise(value):
    if isinstance(value, float):
        # NaN never equals itself; a marker lets rows holding it compare.
        return "NaN" if math.isnan(value) else round(value, 6)
    return value


def tessarn_rows(db, query):
    result = db.execute(query)
    columns = result.columns
    return [tuple(normalise(row[c]) for c in columns) for row in result.to_list()]


def kuzu_rows(conn, query):
    result = conn.execute(query)
    rows = []
    while result.has_next():
        rows.append(tuple(normalise(v) for v in result.get_next()))
    return rows


def multiset(rows):
    return sorted(rows, key=repr)


def queries(rng):
    """(query, ordered) pairs of one family each, with constants drawn from `rng`."""
    age = rng.randrange(20, 70)
    score = round(rng.uniform(10, 90), 1)
    name = rng.choice(NAMES)
    city = rng.choice(CITIES)
    w = rng.randrange(1, 9)
    skip, limit = rng.randrange(0, 5), rng.randrange(1, 8)
    return [
        # label scans and property filters
        ("MATCH (a:Person) RETURN a.key, a.name", False),
        ("MATCH (c:City) RETURN c.name", False),
        (f"MATCH (a:Person) WHERE a.age > {age} AND a.score < {score} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.age <= {age} OR a.city = '{city}' RETURN a.key, a.city", False),
        (f"MATCH (a:Person) WHERE NOT (a.age >= {age}) AND NOT (a.city <> '{city}') RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.name >= '{name}' RETURN a.name", False),
        (f"MATCH (a:Person) WHERE a.score * 2 > {score} + a.age RETURN a.key, a.score", False),
        # one and two hops in each direction
        ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.key, b.key", False),
        (f"MATCH (a:Person)<-[:LIKES]-(b:Person) WHERE a.age > {age} RETURN a.key, b.key", False),
        ("MATCH (a:Person)-[:KNOWS]-(b:Person) RETURN a.key, b.key", False),
        (f"MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE r.w > {w} RETURN a.key, r.w, b.key", False),
        (f"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIKES]->(c:Person) WHERE a.age < {age} RETURN a.key, b.key, c.key", False),
        ("MATCH (a:Person)<-[:KNOWS]-(b:Person)<-[:KNOWS]-(c:Person) RETURN a.key, c.key", False),
        (f"MATCH (a:Person)-[:LIVES_IN]->(c:City) WHERE c.name = '{city}' RETURN a.key", False),
        ("MATCH (a:Person)-[:KNOWS]->(b:Person), (b)-[:LIVES_IN]->(c:City) RETURN a.key, c.name", False),
        # optional matches
        ("MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) RETURN a.key, c.name", False),
        ("MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b:Person) RETURN a.key, b.key", False),
        # aggregates with and without grouping
        ("MATCH (a:Person) RETURN count(a), sum(a.age), min(a.score), max(a.name)", False),
        ("MATCH (a:Person) RETURN a.city, count(a), avg(a.age), max(a.score)", False),
        ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.key, count(b)", False),
        (f"MATCH (a:Person)-[r:LIKES]->(b:Person) WHERE b.age > {age} RETURN b.city, sum(r.w), min(a.key)", False),
        # distinct
        ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN DISTINCT b.city", False),
        ("MATCH (a:Person)-[:LIKES]->(b:Person) RETURN DISTINCT a.city, b.city", False),
        # ordering on a unique key, with SKIP and LIMIT
        (f"MATCH (a:Person) WHERE a.age > {age} RETURN a.key, a.name ORDER BY a.key DESC SKIP {skip} LIMIT {limit}", True),
        (f"MATCH (a:Person) RETURN a.key ORDER BY a.key LIMIT {limit}", True),
        (f"MATCH (a:Person) RETURN a.key AS k, a.age ORDER BY k SKIP {skip}", True),
        # WITH aliases as variables
        (f"MATCH (a:Person) WITH a.name AS x, a.age AS y WHERE y > {age} RETURN x", False),
        # forms both write as Cypher does: list and string tests, CASE, count(*), arrows, UNWIND
        (f"MATCH (a:Person) WHERE a.city IN ['{city}', 'Lima'] RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.name STARTS WITH '{name[0]}' OR a.name CONTAINS '{name[1:]}' RETURN a.key", False),
        (f"MATCH (a:Person) RETURN a.key, CASE WHEN a.age > {age} THEN 'old' ELSE 'young' END", False),
        (f"MATCH (a:Person) RETURN a.key, CASE a.city WHEN '{city}' THEN 1 WHEN 'Oslo' THEN 2 END", False),
        ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.city, count(*)", False),
        ("MATCH (a:Person)-->(b:Person) RETURN a.key, b.key", False),
        (f"UNWIND [{age}, {w}, {age}] AS x RETURN x", False),
    ]


def sparse_queries(rng):
    """Families that meet missing properties: where both sides agree that a missing value makes a
    comparison unknown, `true OR unknown` is true, `false AND unknown` is false, and a filter keeps
    only true. No query tests two possibly missing values for equality (NULL = NULL differs)."""
    age = rng.randrange(20, 70)
    score = round(rng.uniform(10, 90), 1)
    city = rng.choice(CITIES)
    w = rng.randrange(1, 9)
    limit = rng.randrange(3, 20)
    return [
        # OR / AND / NOT where one side may be unknown
        (f"MATCH (a:Person) WHERE a.age > {age} OR a.score < {score} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.age > {age} AND a.score < {score} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE NOT (a.age > {age} AND a.score < {score}) RETURN a.key", False),
        (f"MATCH (a:Person) WHERE NOT (a.age <= {age} OR a.score >= {score}) RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.city = '{city}' OR a.age < {age} AND a.score > {score} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE NOT a.city = '{city}' AND NOT a.age > {age} RETURN a.key", False),
        (f"MATCH (a:Person) RETURN a.key, a.age > {age} OR a.score < {score}, a.age > {age} AND a.score < {score}", False),
        (f"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age < b.age OR b.score > {score} RETURN a.key, b.key", False),
        (f"MATCH (a:Person)-[r:LIKES]->(b:Person) WHERE NOT (r.w > {w} AND b.age > {age}) RETURN a.key, b.key, r.w", False),
        # OPTIONAL MATCH ... WHERE filters only the optional part
        (f"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > {age} RETURN a.key, b.key", False),
        (f"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE a.age > {age} RETURN a.key, b.key", False),
        (f"MATCH (a:Person) OPTIONAL MATCH (a)-[r:LIKES]->(b:Person) WHERE r.w > {w} AND b.score < {score} RETURN a.key, b.key, r.w", False),
        (f"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) WHERE c.name = '{city}' RETURN a.key, c.name", False),
        (f"MATCH (a:Person) OPTIONAL MATCH (a)<-[:KNOWS]-(b:Person) WHERE b.score > {score} OR b.age < {age} RETURN a.key, count(b)", False),
        # EXISTS with a condition, alone, negated, over outer variables and beside OR
        (f"MATCH (a:Person) WHERE EXISTS {{ MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > {age} }} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE NOT EXISTS {{ MATCH (a)-[:LIKES]->(b:Person) WHERE b.score < {score} }} RETURN a.key", False),
        ("MATCH (a:Person) WHERE EXISTS { MATCH (a)<-[:KNOWS]-(b:Person) WHERE b.age > a.age } RETURN a.key", False),
        (f"MATCH (a:Person) WHERE EXISTS {{ MATCH (a)-[r:LIKES]->(b:Person) WHERE r.w > {w} }} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE EXISTS {{ MATCH (a)-[:LIVES_IN]->(c:City) WHERE c.name = '{city}' }} RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.age < {age} OR EXISTS {{ MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE c.score > {score} }} RETURN a.key", False),
        # ORDER BY over floats where some are NaN (after every number ascending, first descending)
        ("MATCH (a:Person) RETURN a.key, a.ratio ORDER BY a.ratio, a.key", True),
        ("MATCH (a:Person) RETURN a.key, a.ratio ORDER BY a.ratio DESC, a.key", True),
        (f"MATCH (a:Person) RETURN a.key, a.ratio ORDER BY a.ratio DESC, a.key LIMIT {limit}", True),
        (f"MATCH (a:Person) RETURN a.key, a.ratio ORDER BY a.ratio, a.key DESC SKIP {limit} LIMIT 10", True),
        # missing values sort after every value ascending and first descending, in both
        ("MATCH (a:Person) RETURN a.key, a.age ORDER BY a.age, a.key", True),
        ("MATCH (a:Person) RETURN a.key, a.score ORDER BY a.score DESC, a.key", True),
        (f"MATCH (a:Person) RETURN a.key, a.city ORDER BY a.city DESC, a.key LIMIT {limit}", True),
        (f"MATCH (a:Person) RETURN a.key, coalesce(a.age, -1), coalesce(a.score, a.age, {score})", False),
        # IS NULL, and IN / CASE meeting missing values
        ("MATCH (a:Person) WHERE a.age IS NULL OR a.score IS NOT NULL AND a.city IS NULL RETURN a.key", False),
        (f"MATCH (a:Person) WHERE a.age IN [{age}, {age + 1}, {age + 2}] RETURN a.key", False),
        (f"MATCH (a:Person) RETURN a.key, CASE WHEN a.age > {age} THEN 'old' WHEN a.age IS NULL THEN 'unknown' END", False),
    ]


def differences(db, conn, query_list):
    failures = []
    for query, ordered in query_list:
        ours = tessarn_rows(db, query)
        theirs = kuzu_rows(conn, query)
        if not ordered:
            ours, theirs = multiset(ours), multiset(theirs)
        if ours != theirs:
            failures.append(f"{query}\n  tessarn: {ours[:8]} ({len(ours)} rows)\n  kuzu:    {theirs[:8]} ({len(theirs)} rows)")
    return failures


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_same_rows_as_kuzu(tmp_path, seed):
    people, edges, lives = build_graph(seed)
    db = load_tessarn(people, edges, lives)
    conn = load_kuzu(tmp_path, people, edges, lives)
    failures = differences(db, conn, queries(random.Random(seed * 7919)))
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_same_rows_as_kuzu_with_missing_properties(tmp_path, seed):
    people, edges, lives = build_graph(seed, sparse=True)
    db = load_tessarn(people, edges, lives)
    conn = load_kuzu(tmp_path, people, edges, lives)
    assert any(p["age"] is None for p in people) and any(math.isnan(p["ratio"]) for p in people)
    # The dense families too: aggregates, grouping and joins over missing values.
    rng = random.Random(seed * 104729)
    failures = differences(db, conn, queries(rng) + sparse_queries(rng))
    assert not failures, "\n".join(failures)
