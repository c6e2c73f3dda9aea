"""Property values through the store's columns: a key whose values share one kind is kept as bare
words (integers, floats, booleans, timestamps), repeated strings share one copy, and a value of
another kind turns the column back into boxed values. None of it may show: every value reads back
as written, through direct reads, queries, filters, snapshots and reopening."""

import datetime
import math

import pytest

import tessarn

N = 600  # enough nodes for the columns to turn dense


def kinds(i):
    """One value per kind for node i; each key holds one kind on every node."""
    return {
        "int": i * 7 - 2**62 if i % 3 else -i,
        "float": [-0.0, math.inf, 1e-300, 2.5][i % 4] if i % 5 else i / 3,
        "bool": i % 3 == 0,
        "time": datetime.datetime(2020, 1, 1) + datetime.timedelta(seconds=i),
        "city": f"city{i % 7}",
        "name": f"n{i}",
    }


def same(a, b):
    """Equality that tells -0.0 from 0.0 and a float from an int, and takes NaN as itself."""
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))
    return type(a) is type(b) and a == b


def check(db, ids, expected):
    """`db` is a database or a transaction: both read nodes whole through a query."""
    nodes = {node.id: node.properties() for node in db.execute("MATCH (n:N) RETURN n").nodes()}
    for node_id, props in zip(ids, expected):
        stored = nodes[node_id]
        assert stored.keys() == props.keys(), node_id
        for key, value in props.items():
            assert same(stored[key], value), (node_id, key, stored[key], value)
    rows = db.execute("MATCH (n:N) RETURN id(n) AS i, n.int AS int, n.float AS float, n.bool AS bool, "
                      "n.time AS time, n.city AS city").to_list()
    by_id = {row["i"]: row for row in rows}
    for node_id, props in zip(ids, expected):
        for key in ("int", "float", "bool", "time", "city"):
            assert same(by_id[node_id][key], props.get(key)), (node_id, key)


@pytest.mark.parametrize("written_by", ["create_node", "import_nodes"])
def test_every_kind_reads_back_and_survives_a_change_of_kind(tmp_path, written_by):
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    expected = [kinds(i) for i in range(N)]
    if written_by == "create_node":
        ids = [db.create_node(["N"], props).id for props in expected]
    else:
        np = pytest.importorskip("numpy")
        columns = {key: [props[key] for props in expected] for key in expected[0]}
        columns["int"] = np.array(columns["int"], dtype=np.int64)
        ids = [int(i) for i in db.import_nodes(["N"], columns)]
    check(db, ids, expected)
    assert db.execute("MATCH (n:N) WHERE n.int < 0 AND n.bool = true RETURN count(*)").scalar() == sum(
        1 for p in expected if p["int"] < 0 and p["bool"])
    assert db.execute("MATCH (n:N) WHERE n.float > 100.0 RETURN count(*)").scalar() == sum(
        1 for p in expected if p["float"] > 100)

    # A reader on a snapshot keeps the old values while the columns change kind under it.
    tx = db.begin_transaction()
    changes = {0: ("int", "seven"), 1: ("float", 3), 2: ("bool", None), 3: ("time", 1.5), 4: ("city", 42),
               5: ("int", math.nan)}
    for row, (key, value) in changes.items():
        if value is None:
            db.set_node_property(ids[row], key, None)  # a stored NULL differs from no value
        else:
            db.set_node_property(ids[row], key, value)
    db.remove_node_property(ids[6], "float")
    check(tx, ids, expected)
    tx.rollback()
    for row, (key, value) in changes.items():
        expected[row][key] = value
    del expected[6]["float"]
    check(db, ids, expected)
    assert db.get_node(ids[0]).properties()["int"] == "seven"
    assert db.execute("MATCH (n:N) WHERE n.int = 'seven' RETURN id(n) AS i").to_list() == [{"i": ids[0]}]

    db.close()
    reopened = tessarn.TessarnDB(path)
    check(reopened, ids, expected)
    reopened.close()
