import random

import numpy as np
import pytest

import tessarn
from query_helpers import rows


@pytest.fixture
def people():
    """Ann (30, Oslo) -KNOWS-> Bob (25, Lima) -KNOWS-> Cid (41, Oslo); Ann -LIKES-> Cid."""
    db = tessarn.TessarnDB()
    ann = db.create_node(["Person"], {"name": "Ann", "age": 30, "city": "Oslo"})
    bob = db.create_node(["Person"], {"name": "Bob", "age": 25, "city": "Lima"})
    cid = db.create_node(["Person"], {"name": "Cid", "age": 41, "city": "Oslo"})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2010})
    db.create_edge(bob.id, cid.id, "KNOWS", {"since": 2015})
    db.create_edge(ann.id, cid.id, "LIKES")
    return db, {"Ann": ann.id, "Bob": bob.id, "Cid": cid.id}


def test_execute_returns_rows_and_entities(people):
    db, ids = people
    result = db.execute("MATCH (n:Person) RETURN n")
    assert len(result) == 3
    assert result.columns == ["n"]
    assert sorted(row["n"] for row in result.to_list()) == sorted(ids.values())
    assert sorted(n.properties()["name"] for n in result.nodes()) == ["Ann", "Bob", "Cid"]
    assert result.edges() == []
    # A node named in several rows is listed once.
    many = db.execute("MATCH (a:Person)-[:KNOWS]->(b) RETURN a, b")
    assert [n.id for n in many.nodes()] == [ids["Ann"], ids["Bob"], ids["Cid"]]


def test_edge_columns_list_edges_not_nodes(people):
    db, ids = people
    result = db.execute("MATCH (a:Person)-[r:KNOWS]->(b) RETURN r")
    assert result.nodes() == []
    edges = result.edges()
    assert sorted((e.source_id, e.target_id) for e in edges) == [(ids["Ann"], ids["Bob"]), (ids["Bob"], ids["Cid"])]
    assert {e.edge_type for e in edges} == {"KNOWS"}


def test_parameters_and_computed_items(people):
    db, _ = people
    result = db.execute("MATCH (n:Person) WHERE n.age > $a RETURN n.name, n.age * 2 AS double ORDER BY n.name", {"a": 26})
    assert result.to_list() == [{"n.name": "Ann", "double": 60}, {"n.name": "Cid", "double": 82}]
    assert db.execute("MATCH (n:Person) RETURN n.name ORDER BY n.age DESC LIMIT $k", {"k": 2}).to_list() == [
        {"n.name": "Cid"},
        {"n.name": "Ann"},
    ]
    # WITH aliases are variables afterwards; ORDER BY may name a RETURN alias.
    rows = db.execute("MATCH (n) WITH n.name AS x WHERE x >= 'B' RETURN x ORDER BY x").to_list()
    assert rows == [{"x": "Bob"}, {"x": "Cid"}]
    rows = db.execute("MATCH (n:Person) RETURN labels(n) AS l, n.name AS nm ORDER BY nm DESC").to_list()
    assert rows[0] == {"l": ["Person"], "nm": "Cid"}


def test_limit_over_a_sort_is_a_slice_of_the_full_order():
    # Many ties and missing values: a LIMIT (with or without SKIP) must give exactly that slice of
    # the stable full order, for a RETURN sort, a sort over aggregated rows and a DISTINCT RETURN.
    db = tessarn.TessarnDB()
    for i in range(300):
        props = {"i": i, "g": i % 7}
        if i % 5:
            props["k"] = (i * 37) % 11
        db.create_node(["P"], props)
    shapes = [
        ("MATCH (n:P) RETURN n.i, n.k ORDER BY n.k DESC", "MATCH (n:P) RETURN n.i, n.k ORDER BY n.k DESC {}"),
        ("MATCH (n:P) RETURN n.i ORDER BY n.k, n.g DESC", "MATCH (n:P) RETURN n.i ORDER BY n.k, n.g DESC {}"),
        ("MATCH (n:P) RETURN n.g, count(n) AS c ORDER BY c, n.g", "MATCH (n:P) RETURN n.g, count(n) AS c ORDER BY c, n.g {}"),
        ("MATCH (n:P) RETURN DISTINCT n.k ORDER BY n.k", "MATCH (n:P) RETURN DISTINCT n.k ORDER BY n.k {}"),
    ]
    for full_text, limited in shapes:
        full = db.execute(full_text).to_list()
        for skip, limit in [(None, 0), (None, 1), (None, 10), (3, 10), (55, 3), (None, 400), (290, 20)]:
            clause = (f"SKIP {skip} " if skip is not None else "") + f"LIMIT {limit}"
            start = skip or 0
            assert db.execute(limited.format(clause)).to_list() == full[start : start + limit], (limited, clause)


def test_top_rows_of_a_long_input_are_a_slice_of_the_full_order():
    # Long enough for the sort to cut its buffer and then skip rows below the kept ones: keys mix
    # integers, equal floats, NaN, -0.0 and NULLs, with many ties.
    rng = random.Random(5)
    db = tessarn.TessarnDB()
    pool = [0, 1, 2, 2.0, 2.5, -0.0, 0.0, float("nan"), -3, 10**15, 1e15 + 0.5, None]
    keys = []
    for i in range(30_000):
        roll = rng.random()
        keys.append(rng.choice(pool) if roll < 0.3 else rng.randrange(-500, 500) if roll < 0.6 else rng.uniform(-500, 500))
    db.import_nodes("P", {"i": np.arange(30_000), "k": np.array(keys, dtype=object), "g": np.arange(30_000) % 3})
    for order in ["n.k", "n.k DESC", "n.k, n.g DESC", "n.k DESC, n.g", "n.g, n.k DESC"]:
        full = rows(db, f"MATCH (n:P) RETURN n.i ORDER BY {order}")
        for skip, limit in [(0, 1), (0, 10), (1000, 10), (0, 5000), (29_990, 20)]:
            got = rows(db, f"MATCH (n:P) RETURN n.i ORDER BY {order} SKIP {skip} LIMIT {limit}")
            assert got == full[skip : skip + limit], (order, skip, limit)


def test_top_rows_over_number_columns_are_a_slice_of_the_full_order():
    # Columns of one number kind each, where the scan itself drops the nodes that cannot be kept:
    # NULLs (missing values), NaN, 0.0 beside -0.0 and heavy ties at the cut must all land where
    # the full sort puts them.
    rng = random.Random(11)
    n = 20_000
    floats = [rng.choice([None, float("nan"), -0.0, 0.0, 1.5, -1.5]) if rng.random() < 0.2 else rng.uniform(-100, 100)
              for _ in range(n)]
    ints = [None if rng.random() < 0.1 else rng.randrange(-50, 50) for _ in range(n)]
    db = tessarn.TessarnDB()
    db.import_nodes("P", {"i": np.arange(n), "f": np.array(floats, dtype=object), "x": np.array(ints, dtype=object)})
    for order in ["n.f", "n.f DESC", "n.f DESC, n.i", "n.x", "n.x DESC", "n.x, n.i DESC"]:
        full = rows(db, f"MATCH (n:P) RETURN n.i, n.x ORDER BY {order}")
        for skip, limit in [(0, 1), (0, 10), (500, 10), (0, 3000), (n - 5, 20)]:
            got = rows(db, f"MATCH (n:P) RETURN n.i, n.x ORDER BY {order} SKIP {skip} LIMIT {limit}")
            assert got == full[skip : skip + limit], (order, skip, limit)


def test_insert_and_delete_through_queries(people):
    db, _ = people
    created = db.execute("INSERT (x:City {name: 'Pune', pop: 3 * 1000, tags: ['a', $t]})", {"t": "b"})
    assert len(created) == 1
    node = created.nodes()[0]
    assert node.labels == ["City"]
    assert node.properties() == {"name": "Pune", "pop": 3000, "tags": ["a", "b"]}
    assert db.execute("MATCH (c:City) RETURN c.name").scalar() == "Pune"
    with pytest.raises(RuntimeError, match="Missing parameter: \\$t"):
        db.execute("INSERT (x:City {name: $t})")
    assert db.node_count == 4
    deleted = db.execute("DELETE n")
    assert deleted.columns == ["deleted_count"]
    assert db.node_count == 0


def test_result_access(people):
    db, _ = people
    result = db.execute("MATCH (n:Person) RETURN n.name AS name, n.age AS age ORDER BY age")
    assert result[0] == {"name": "Bob", "age": 25}
    assert result[-1] == {"name": "Cid", "age": 41}
    assert result[-3] == result[0]
    for bad in (3, -4):
        with pytest.raises(IndexError, match="Row index out of range"):
            result[bad]
    with pytest.raises(TypeError, match="idx"):
        result["0"]
    assert repr(result) == 'QueryResult(columns=["name", "age"], rows=3)'
    assert result.scalar() == "Bob"

    # Iteration consumes the result; indexing and to_list do not.
    assert [row["name"] for row in result] == ["Bob", "Ann", "Cid"]
    assert list(result) == []
    assert len(result.to_list()) == 3 and result[1]["name"] == "Ann"


def test_scalar_errors_and_empty_results(people):
    db, _ = people
    empty = db.execute("MATCH (n:Nobody) RETURN n")
    assert len(empty) == 0 and empty.columns == ["n"] and empty.nodes() == []
    with pytest.raises(ValueError, match="No rows in result"):
        empty.scalar()
    assert db.execute("MATCH (n:Person) RETURN count(n)").scalar() == 3
    assert db.execute("MATCH (n:Person) RETURN n.missing").scalar() is None


def test_execute_errors(people):
    db, _ = people
    with pytest.raises(RuntimeError, match="^syntax error: "):
        db.execute("MATCH (n RETURN n")
    with pytest.raises(RuntimeError, match="Undefined variable 'm'"):
        db.execute("MATCH (n) RETURN m")
    with pytest.raises(ValueError, match="^Unsupported Python type: "):
        db.execute("MATCH (n) RETURN n", {"x": object()})
    with pytest.raises(TypeError, match="params"):
        db.execute("MATCH (n) RETURN n", [1])
    with pytest.raises(TypeError, match="query"):
        db.execute(5)
    with pytest.raises(RuntimeError, match="Missing parameter: \\$min"):
        db.execute("MATCH (n:Person) WHERE n.age > $min RETURN n", {})
    # Extra parameters are ignored.
    assert len(db.execute("MATCH (n:Person) RETURN n", {"unused": 1})) == 3


def test_query_builder(people):
    db, _ = people
    builder = db.query("MATCH (n) RETURN n")
    assert builder.query == "MATCH (n) RETURN n"
    assert builder.param("x", 1) is None
    with pytest.raises(ValueError, match="^Unsupported Python type: "):
        builder.param("y", object())  # not convertible: the conversion error, never silence
    QueryBuilder = type(builder)
    assert QueryBuilder("MATCH (m) RETURN m").query == "MATCH (m) RETURN m"
    with pytest.raises(TypeError):
        QueryBuilder(5)
    with pytest.raises(TypeError, match="name"):
        builder.param(1, 2)
    assert not hasattr(tessarn, "QueryBuilder")
    assert tessarn.QueryResult.__doc__ == "Query result wrapper."
