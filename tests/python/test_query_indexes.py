"""Property indexes: declaring them (API and query forms), answers identical with and without one
whatever the values' kinds, and indexes kept exact under writes, rollbacks, snapshots and reopening."""
import logging
import os
import random

import pytest

import tessarn
from query_helpers import error_text, rows


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def test_declaring_through_the_api(db):
    assert db.indexes() == []
    assert db.create_index("Person", "id") is True
    assert db.create_index("Person", "id") is False
    assert db.create_index("City", "name") is True
    assert db.create_index("Person", "age") is True
    assert db.indexes() == [("City", "name"), ("Person", "age"), ("Person", "id")]
    assert db.drop_index("Person", "age") is True
    assert db.drop_index("Person", "age") is False
    assert db.drop_index("Nobody", "id") is False
    assert db.indexes() == [("City", "name"), ("Person", "id")]
    for bad in [(1, "id"), ("Person", None), (b"Person", "id")]:
        with pytest.raises(TypeError):
            db.create_index(*bad)
        with pytest.raises(TypeError):
            db.drop_index(*bad)


@pytest.mark.parametrize("statement, expected", [
    ("CREATE INDEX FOR (p:Person) ON (p.id)", [("Person", "id")]),
    ("create index for (p:Person) on (p.id)", [("Person", "id")]),
    ("CREATE INDEX ON :Person(id)", [("Person", "id")]),
    ("CREATE INDEX IF NOT EXISTS FOR (p:Person) ON (p.id)", [("Person", "id")]),
    ("CREATE INDEX FOR (p:`Odd label`) ON (p.`odd key`)", [("Odd label", "odd key")]),
])
def test_create_index_statements(db, statement, expected):
    result = db.execute(statement)
    assert result.columns == [] and result.to_list() == []
    assert db.indexes() == expected


def test_index_statement_errors_and_tolerant_forms(db):
    db.execute("CREATE INDEX ON :Person(id)")
    assert "An index on :Person(id) already exists" in error_text(db, "CREATE INDEX FOR (n:Person) ON (n.id)")
    db.execute("CREATE INDEX IF NOT EXISTS ON :Person(id)")
    db.execute("DROP INDEX ON :Person(id)")
    assert db.indexes() == []
    assert "There is no index on :Person(id)" in error_text(db, "DROP INDEX FOR (n:Person) ON (n.id)")
    db.execute("DROP INDEX IF EXISTS ON :Person(id)")
    for query in [
        "CREATE INDEX FOR (n:Person) ON (m.id)",
        "CREATE INDEX FOR (n:Person) ON (n.id, n.age)",
        "CREATE INDEX ON :Person(id, age)",
        "CREATE INDEX FOR (n) ON (n.id)",
        "CREATE INDEX Person(id)",
        "DROP INDEX IF NOT EXISTS ON :Person(id)",
        "DROP :Person(id)",
    ]:
        with pytest.raises(RuntimeError, match="Syntax error|syntax"):
            db.execute(query)
    assert db.indexes() == []


# Values of every kind under one key: ints and floats that compare equal, ints beyond 2^53 that
# share a double image, NaN, strings, booleans, lists, missing values.
VALUES = [0, 1, 1.0, 2, 2.5, -3, 7, 7.0000000000000001, 2**53, 2**53 + 1, float("nan"), float("inf"),
          "a", "b", "ab", "", "7", True, False, [1, 2], None]


def random_graph(seed, nodes=400):
    db = tessarn.TessarnDB()
    rng = random.Random(seed)
    ids = []
    for _ in range(nodes):
        labels = rng.choice([["Person"], ["Person", "Other"], ["Other"]])
        props = {"k": v for v in [rng.choice(VALUES)] if v is not None}
        props["n"] = rng.randrange(20)
        ids.append(db.create_node(labels, props).id)
    for _ in range(nodes):
        db.create_edge(rng.choice(ids), rng.choice(ids), "R", {})
    return db


QUERIES = [
    ("MATCH (p:Person) WHERE p.k = $v RETURN id(p)", [{"v": v} for v in VALUES if v is not None]),
    ("MATCH (p:Person {k: $v}) RETURN id(p), p.n", [{"v": 1}, {"v": "ab"}, {"v": True}, {"v": 2**53}]),
    ("MATCH (p:Person) WHERE $v = p.k RETURN id(p)", [{"v": 7}, {"v": "b"}]),
    ("MATCH (p:Person) WHERE p.k IN $v RETURN id(p)",
     [{"v": [1, "a", False]}, {"v": []}, {"v": [2.5, 2.5, 2]}, {"v": [1, None]}, {"v": [[1, 2]]}]),
    ("MATCH (p:Person) WHERE p.k > $v RETURN id(p)", [{"v": 1}, {"v": 2**53}, {"v": "a"}, {"v": True}]),
    ("MATCH (p:Person) WHERE p.k >= $lo AND p.k < $hi RETURN id(p)",
     [{"lo": 0, "hi": 3}, {"lo": "", "hi": "b"}, {"lo": 1, "hi": "z"}, {"lo": float("nan"), "hi": 9}]),
    ("MATCH (p:Person) WHERE $v >= p.k AND p.n < 10 RETURN id(p)", [{"v": 2}, {"v": "ab"}]),
    ("MATCH (p:Person) WHERE p.k = $v OR p.n = 3 RETURN id(p)", [{"v": 1}]),
    ("MATCH (p:Person)-[:R]->(q) WHERE p.k = $v RETURN id(p), id(q)", [{"v": 2}, {"v": "a"}]),
    ("MATCH (q)-[:R]->(p:Person) WHERE p.k = $v RETURN id(p), id(q)", [{"v": 1.0}]),
    ("MATCH (p:Person) WHERE p.k = $v RETURN count(*)", [{"v": 1}]),
]


def answers(db):
    return [rows(db, query, params) for query, cases in QUERIES for params in cases]


def test_answers_equal_with_and_without_index():
    for seed in range(3):
        db = random_graph(seed)
        expected = answers(db)
        db.create_index("Person", "k")
        assert answers(db) == expected
        # An index declared for another label on the same key changes nothing either.
        db.create_index("Other", "k")
        db.drop_index("Person", "k")
        assert answers(db) == expected


def test_index_kept_exact_under_writes_and_rollbacks():
    db = random_graph(11)
    db.create_index("Person", "k")
    twin = random_graph(11)
    rng = random.Random(5)
    writes = [
        ("MATCH (p:Person) WHERE p.n = $n SET p.k = $v", lambda: {"n": rng.randrange(20), "v": rng.choice(VALUES)}),
        ("MATCH (p:Person) WHERE p.n = $n REMOVE p.k", lambda: {"n": rng.randrange(20)}),
        ("MATCH (p:Other) WHERE p.n = $n SET p:Person", lambda: {"n": rng.randrange(20)}),
        ("MATCH (p:Person) WHERE p.n = $n REMOVE p:Person", lambda: {"n": rng.randrange(20)}),
        ("MATCH (p) WHERE p.n = $n DETACH DELETE p", lambda: {"n": rng.randrange(20)}),
        ("UNWIND range(1, 5) AS i CREATE (:Person {k: $v, n: i})", lambda: {"v": rng.choice(VALUES)}),
    ]
    for step in range(40):
        query, make = rng.choice(writes)
        params = make()
        for target in (db, twin):
            target.execute(query, params)
        if step % 5 == 0:
            # Changes rolled back leave the index as it was.
            for target in (db, twin):
                tx = target.begin_transaction()
                tx.execute("MATCH (p:Person) SET p.k = 'gone'")
                tx.execute("CREATE (:Person {k: 1, n: 99})")
                tx.rollback()
            # A failing query is undone whole.
            for target in (db, twin):
                with pytest.raises(RuntimeError):
                    target.execute("MATCH (p:Person) SET p.k = 'x' WITH p MATCH (p)-[:R]->() DELETE p")
        assert answers(db) == answers(twin)


def test_transaction_sees_its_own_changes_and_snapshot_readers_see_theirs(db):
    db.create_index("Person", "k")
    for i in range(10):
        db.create_node(["Person"], {"k": i})
    reader = db.begin_transaction()
    assert rows(reader, "MATCH (p:Person) WHERE p.k = 3 RETURN p.k") == [3]
    db.execute("MATCH (p:Person) WHERE p.k = 3 SET p.k = 30")
    db.execute("CREATE (:Person {k: 3})")
    writer = db.begin_transaction()
    writer.execute("MATCH (p:Person) WHERE p.k = 4 SET p.k = 40")
    # The reader's snapshot: the old value found through the index, the newer node unseen.
    assert rows(reader, "MATCH (p:Person) WHERE p.k = 3 RETURN p.k") == [3]
    assert rows(reader, "MATCH (p:Person) WHERE p.k = 30 RETURN p.k") == []
    assert rows(reader, "MATCH (p:Person) WHERE p.k IN [4, 40] RETURN p.k") == [4]
    # The writer sees its uncommitted change; others do not.
    assert rows(writer, "MATCH (p:Person) WHERE p.k IN [4, 40] RETURN p.k") == [40]
    assert rows(db, "MATCH (p:Person) WHERE p.k IN [4, 40] RETURN p.k") == [4]
    assert rows(db, "MATCH (p:Person) WHERE p.k = 3 RETURN count(*)") == [1]
    writer.commit()
    reader.commit()
    assert rows(db, "MATCH (p:Person) WHERE p.k >= 30 RETURN p.k ORDER BY p.k") == [30, 40]


def test_indexes_survive_reopening(tmp_path):
    path = str(tmp_path / "g")
    with tessarn.TessarnDB(path) as db:
        db.create_index("Person", "name")
        db.execute("CREATE INDEX FOR (c:City) ON (c.name)")
        for name in ["Ann", "Bob", "Cy"]:
            db.create_node(["Person"], {"name": name})
        db.execute("CREATE (:City {name: 'Oslo'})")
    with tessarn.TessarnDB(path) as db:
        assert db.indexes() == [("City", "name"), ("Person", "name")]
        assert rows(db, "MATCH (p:Person {name: 'Bob'}) RETURN p.name") == ["Bob"]
        assert rows(db, "MATCH (c:City) WHERE c.name = 'Oslo' RETURN c.name") == ["Oslo"]
        db.execute("MATCH (p:Person {name: 'Bob'}) SET p.name = 'Bo'")
        db.drop_index("City", "name")
    with tessarn.TessarnDB(path) as db:
        assert db.indexes() == [("Person", "name")]
        assert rows(db, "MATCH (p:Person) WHERE p.name IN ['Bob', 'Bo'] RETURN p.name") == ["Bo"]


def test_damaged_index_list_is_ignored_with_a_warning(tmp_path, caplog):
    path = str(tmp_path / "g")
    with tessarn.TessarnDB(path) as db:
        db.create_index("Person", "name")
        db.create_node(["Person"], {"name": "Ann"})
    with open(os.path.join(path, "indexes"), "wb") as f:
        f.write(b"tessarn indexes 1\n999:Person")
    with caplog.at_level(logging.WARNING, logger="tessarn"):
        db = tessarn.TessarnDB(path)
    assert db.indexes() == []
    assert rows(db, "MATCH (p:Person {name: 'Ann'}) RETURN p.name") == ["Ann"]
    assert any("index list" in record.getMessage() for record in caplog.records)
    db.create_index("Person", "name")
    db.close()
    with tessarn.TessarnDB(path) as db:
        assert db.indexes() == [("Person", "name")]


@pytest.mark.parametrize("query", [
    "MATCH (p:Person) WHERE p.k = $v RETURN p",
    "MATCH (p:Person {k: $v}) RETURN p",
    "MATCH (p:Person) WHERE p.k IN [1, 2] RETURN p",
    "MATCH (a)-[:R]->(p:Person {k: $v}) RETURN a",
    "MATCH (a)-[:R]->(b)-[:R]->(p:Person) WHERE p.k = $v RETURN a",
    "MATCH (p:Person {k: $v})-[:R]->(b)-[:R]->(c), (c)-[:R]->(p) RETURN count(*)",
    "MATCH (p:Person {k: $v}) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(q)",
    "MATCH (p:Person {k: $v}) WHERE EXISTS { MATCH (p)-[:R]->(q) WHERE q.n > 3 } RETURN id(p)",
])
def test_explain_shows_the_index_seek_and_no_scan(query):
    db = random_graph(3, nodes=50)
    params = {"v": 1}
    before = rows(db, query, params)
    assert "by index" not in db.explain(query, params)
    db.create_index("Person", "k")
    plan = db.explain(query, params).split("Estimated rows:")[1]
    assert "NodeSeek (p:Person) by index :Person(k)" in plan and "NodeScan" not in plan, plan
    assert sorted(rows(db, query, params), key=repr) == sorted(before, key=repr)
    # Dropping the index returns to the scan, also for a plan seen before.
    db.drop_index("Person", "k")
    assert "by index" not in db.explain(query, params)
    assert sorted(rows(db, query, params), key=repr) == sorted(before, key=repr)
