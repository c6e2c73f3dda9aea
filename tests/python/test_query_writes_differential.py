"""Differential write tests: the same write query runs against the same seeded random graph in
Tessarn and in Kùzu, and the graphs they leave must read back the same."""
import random

import pytest

pytest.importorskip("kuzu", reason="the differential tests need the kuzu package (pip install kuzu)")

from test_query_differential import (  # noqa: E402  (after the skip: the module needs kuzu)
    CITIES, build_graph, kuzu_rows, load_kuzu, load_tessarn, multiset, tessarn_rows)

STATE = [
    "MATCH (a:Person) RETURN a.key, a.age, a.score, a.name, a.city",
    "MATCH (c:City) RETURN c.name",
    "MATCH (a:Person)-[r:KNOWS]->(b:Person) RETURN a.key, r.w, b.key",
    "MATCH (a:Person)-[r:LIKES]->(b:Person) RETURN a.key, r.w, b.key",
    "MATCH (a:Person)-[r:LIVES_IN]->(c:City) RETURN a.key, r.w, c.name",
]


def writes(rng, n_people):
    age = rng.randrange(25, 65)
    w = rng.randrange(1, 9)
    k1, k2 = rng.sample(range(n_people), 2)
    city = rng.choice(CITIES)
    return [
        f"MATCH (a:Person) WHERE a.age > {age} SET a.score = a.score + 1, a.city = 'X'",
        f"MATCH (a:Person)-[r:KNOWS]->(b:Person) WHERE b.age < {age} SET r.w = r.w * 10",
        f"MATCH (a:Person) WHERE a.age < {age} DETACH DELETE a",
        f"MATCH (a:Person)-[r:LIKES]->(b:Person) WHERE r.w > {w} DELETE r",
        f"MATCH (a:Person), (b:Person) WHERE a.key = {k1} AND b.key = {k2} CREATE (a)-[:KNOWS {{w: 99}}]->(b)",
        "UNWIND range(1, 5) AS i CREATE (:Person {key: 1000 + i, age: i, name: 'new'})",
        f"MATCH (a:Person) WHERE a.city = '{city}' SET a.score = NULL",
        "MERGE (c:City {name: 'Rome'})",
        f"MATCH (a:Person), (c:City) WHERE a.age > {age} AND c.name = '{city}' MERGE (a)-[:LIVES_IN {{w: 0}}]->(c)",
    ]


@pytest.mark.parametrize("seed", [3, 17])
def test_writes_leave_the_same_graph(tmp_path, seed):
    people, edges, lives = build_graph(seed)
    rng = random.Random(seed)
    for i, query in enumerate(writes(rng, len(people))):
        db = load_tessarn(people, edges, lives)
        (tmp_path / str(i)).mkdir()
        conn = load_kuzu(tmp_path / str(i), people, edges, lives)
        db.execute(query)
        conn.execute(query)
        for read in STATE:
            assert multiset(tessarn_rows(db, read)) == multiset(kuzu_rows(conn, read)), (query, read)
