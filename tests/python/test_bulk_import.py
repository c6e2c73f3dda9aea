"""Bulk import: import_nodes / import_edges / import_csv and from_networkx through the same path."""

import datetime
import math

import pytest

import tessarn

np = pytest.importorskip("numpy")


def graph_state(db):
    """Every node and edge with labels, type and properties, keyed by id."""
    nodes = {}
    for row in db.execute("MATCH (n) RETURN id(n) AS i").to_list():
        node = db.get_node(row["i"])
        nodes[node.id] = (sorted(node.labels), node.properties())
    edges = {}
    for row in db.execute("MATCH (a)-[r]->(b) RETURN id(r) AS i").to_list():
        edge = db.get_edge(row["i"])
        edges[edge.id] = (edge.source_id, edge.target_id, edge.edge_type, edge.properties())
    return nodes, edges


NAMES = ["ann", "bob", None, "dee"]
AGES = [31, 42, 27, 55]
SCORES = [0.5, None, 2.25, -1.0]
FLAGS = [True, False, True, None]


def call_by_call():
    db = tessarn.TessarnDB()
    ids = []
    for name, age, score, flag in zip(NAMES, AGES, SCORES, FLAGS):
        props = {"age": age}
        for key, value in (("name", name), ("score", score), ("flag", flag)):
            if value is not None:
                props[key] = value
        ids.append(db.create_node(["Person"], props).id)
    for (s, t), w in zip([(0, 1), (1, 2), (2, 3), (3, 0)], [1, 2, 3, 4]):
        db.create_edge(ids[s], ids[t], "KNOWS", {"w": w})
    return db


def from_numpy():
    return {
        "name": np.array(NAMES, dtype=object),
        "age": np.array(AGES, dtype=np.int32),
        "score": np.ma.masked_invalid(np.array([0.5, np.nan, 2.25, -1.0])),
        "flag": np.ma.MaskedArray(np.array([True, False, True, False]), mask=[False, False, False, True]),
    }, (np.array([0, 1, 2, 3]), np.array([1, 2, 3, 0])), {"w": np.array([1, 2, 3, 4], dtype=np.uint8)}


def from_pandas():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({
        "name": pd.Series(NAMES, dtype="string"),
        "age": AGES,
        "score": [0.5, float("nan"), 2.25, -1.0],
        "flag": pd.Series(FLAGS, dtype="boolean"),
    })
    edges = pd.DataFrame({"s": [0, 1, 2, 3], "t": [1, 2, 3, 0], "w": pd.array([1, 2, 3, 4], dtype="Int64")})
    return frame, (edges["s"], edges["t"]), edges[["w"]]


def from_arrow():
    pa = pytest.importorskip("pyarrow")
    table = pa.table({"name": NAMES, "age": AGES, "score": SCORES, "flag": FLAGS})
    return table, (pa.array([0, 1, 2, 3]), pa.chunked_array([[1, 2], [3, 0]])), {"w": pa.array([1, 2, 3, 4])}


def from_lists():
    return {"name": NAMES, "age": AGES, "score": SCORES, "flag": FLAGS}, ([0, 1, 2, 3], [1, 2, 3, 0]), {
        "w": (1, 2, 3, 4)}


@pytest.mark.parametrize("make", [from_numpy, from_pandas, from_arrow, from_lists])
def test_every_input_kind_builds_the_graph_call_by_call_builds(make):
    node_columns, (sources, targets), edge_columns = make()
    db = tessarn.TessarnDB()
    ids = db.import_nodes(["Person"], node_columns)
    assert isinstance(ids, np.ndarray) and ids.dtype == np.int64
    # Endpoints in the fixtures are positions: map them through the returned ids.
    index = {i: int(node_id) for i, node_id in enumerate(ids)}
    as_ids = lambda col: [index[int(v)] for v in (col.to_pylist() if hasattr(col, "to_pylist") else col)]
    edge_ids = db.import_edges(as_ids(sources), as_ids(targets), "KNOWS", edge_columns)
    assert list(edge_ids) == list(range(int(edge_ids[0]), int(edge_ids[0]) + 4))
    assert graph_state(db) == graph_state(call_by_call())


def test_value_kinds_and_missing_entries():
    pd = pytest.importorskip("pandas")
    db = tessarn.TessarnDB()
    when = datetime.datetime(2024, 5, 6, 7, 8, 9, 123456)
    ids = db.import_nodes("T", {
        "u": np.array(["héllo", "", "z"]),                                   # fixed-width unicode
        "t": np.array([np.datetime64(when), np.datetime64("NaT"), np.datetime64("1970-01-01")]),
        "aware": pd.Series(pd.to_datetime(["2024-05-06 09:08:09.123456+02:00"] * 3)),
        "b": [b"\x00\x01", None, b""],
        "l": [[1, 2], {"k": "v"}, None],
        "big": np.array([2**63 - 1, 0, -2**63], dtype=np.int64),
        "nan": np.array([math.nan, math.inf, 0.0]),                          # NumPy NaN is a value
    })
    props = [db.get_node(int(i)).properties() for i in ids]
    assert props[0]["u"] == "héllo" and props[1]["u"] == ""
    assert props[0]["t"] == when and "t" not in props[1] and props[2]["t"] == datetime.datetime(1970, 1, 1)
    assert props[0]["aware"] == when
    assert props[0]["b"] == b"\x00\x01" and "b" not in props[1]
    assert props[0]["l"] == [1, 2] and props[1]["l"] == {"k": "v"} and "l" not in props[2]
    assert [p["big"] for p in props] == [2**63 - 1, 0, -2**63]
    assert math.isnan(props[0]["nan"]) and props[1]["nan"] == math.inf
    assert db.get_node(int(ids[0])).labels == ["T"]


def test_count_without_properties_and_labels_forms():
    db = tessarn.TessarnDB()
    ids = db.import_nodes(["A", "B"], count=3)
    assert len(ids) == 3 and all(db.get_node(int(i)).labels == ["A", "B"] for i in ids)
    assert len(db.import_nodes([], count=0)) == 0
    assert db.node_count == 3


REFUSALS = [
    ("nodes", dict(labels=["L"], properties={"a": [1, 2], "b": [1, 2, 3]}), "has 3 values where 2"),
    ("nodes", dict(labels=["L"], properties={"a": [1, 2]}, count=3), "has 2 values where 3"),
    ("nodes", dict(labels=["L"]), "give property columns or a count"),
    ("nodes", dict(labels=["L"], properties={"c": np.array([1j, 2j])}), "unsupported dtype"),
    ("nodes", dict(labels=["L"], properties={1: [1]}), "property names must be str"),
    ("nodes", dict(labels=["L"], properties={"a": np.zeros((2, 2))}), "one-dimensional"),
    ("nodes", dict(labels=["L"], properties={"a": [1, object()]}), "row 1"),
    ("nodes", dict(labels=["L"], properties={"a": np.array([2**64 - 1], dtype=np.uint64)}), "64-bit"),
    ("nodes", dict(labels=["L"], properties={"t": np.array(["0000-06-01"], dtype="datetime64[us]")}), "years 1-9999"),
    ("nodes", dict(labels=["L"], properties=[("a", [1])]), "mapping of column name"),
    ("edges", dict(sources=[0, 1], targets=[1], edge_type="R"), "sources has 2 values but targets has 1"),
    ("edges", dict(sources=[0.0, math.nan], targets=[1, 1], edge_type="R"), "NaN at row 1"),
    ("edges", dict(sources=[0.5], targets=[1], edge_type="R"), "non-integer id at row 0"),
    ("edges", dict(sources=[-1], targets=[1], edge_type="R"), "negative id"),
    ("edges", dict(sources=[0, None], targets=[1, 1], edge_type="R"), "integer node ids"),
    ("edges", dict(sources=np.ma.masked_array([0, 1], mask=[0, 1]), targets=[1, 1], edge_type="R"), "missing value at row 1"),
    ("edges", dict(sources=["0"], targets=[1], edge_type="R"), "integer node ids"),
    ("edges", dict(sources=[0, 1], targets=[1, 999], edge_type="R"), "targets row 1 names node 999"),
    ("edges", dict(sources=[0], targets=[1], edge_type="R", properties={"w": [1, 2]}), "has 2 values where 1"),
]


@pytest.mark.parametrize("kind,kwargs,message", REFUSALS, ids=[m for _, _, m in REFUSALS])
def test_refusals_create_nothing(kind, kwargs, message):
    db = tessarn.TessarnDB()
    db.import_nodes(["L"], count=2)  # nodes 0 and 1
    before = graph_state(db)
    with pytest.raises(ValueError, match=message):
        (db.import_nodes if kind == "nodes" else db.import_edges)(**kwargs)
    assert graph_state(db) == before


def test_argument_types():
    db = tessarn.TessarnDB()
    with pytest.raises(TypeError):
        db.import_edges([0], [0], 5)
    with pytest.raises(TypeError):
        db.import_nodes([1, 2], count=1)


def test_import_is_one_commit():
    db = tessarn.TessarnDB()
    tx = db.begin_transaction()
    assert tx.execute("MATCH (n) RETURN count(n) AS c").to_list() == [{"c": 0}]
    ids = db.import_nodes(["N"], {"v": np.arange(1000)})
    db.import_edges(ids[:-1], ids[1:], "NEXT")
    # The transaction's snapshot predates the import: it sees none of it, not part of it.
    assert tx.execute("MATCH (n) RETURN count(n) AS c").to_list() == [{"c": 0}]
    tx.rollback()
    assert db.execute("MATCH (a)-[:NEXT]->(b) RETURN count(b) AS c").to_list() == [{"c": 999}]
    assert db.execute("MATCH (n:N) WHERE n.v = 500 RETURN id(n) AS i").to_list() == [{"i": int(ids[500])}]


def test_import_survives_reopening(tmp_path):
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    ids = db.import_nodes(["N"], {"v": np.arange(50), "s": [str(i) for i in range(50)]})
    db.import_edges(ids[:-1], ids[1:], "NEXT", {"w": np.arange(49) * 0.5})
    expected = graph_state(db)
    del db  # no close(): the log alone must bring the import back
    import gc
    gc.collect()
    reopened = tessarn.TessarnDB(path)
    assert graph_state(reopened) == expected
    reopened.close()


def test_edges_get_ids_in_the_order_of_their_sources(tmp_path):
    """Rows in any order: the returned ids follow the rows, each edge holds its own row's endpoints
    and properties, and the edges of one source get neighbouring ids (rows of one source keep their
    order). Reopening from the log brings back the same ids and the same edge order per node."""
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    nodes = db.import_nodes(["N"], count=30)
    rng = np.random.default_rng(7)
    sources = nodes[rng.integers(0, 30, 200)]
    targets = nodes[rng.integers(0, 30, 200)]
    weights = np.arange(200) * 0.25
    names = [f"e{i}" for i in range(200)]
    ids = db.import_edges(sources, targets, "R", {"w": weights, "name": names})
    assert sorted(ids.tolist()) == list(range(int(ids.min()), int(ids.min()) + 200))
    for row in range(200):
        edge = db.get_edge(int(ids[row]))
        assert (edge.source_id, edge.target_id) == (int(sources[row]), int(targets[row]))
        assert edge.properties() == {"w": row * 0.25, "name": f"e{row}"}
    by_id = sorted(range(200), key=lambda row: int(ids[row]))
    assert [int(sources[row]) for row in by_id] == sorted(sources.tolist())
    for source in set(sources.tolist()):
        rows = [row for row in range(200) if sources[row] == source]
        assert [int(ids[row]) for row in rows] == sorted(int(ids[row]) for row in rows)

    walks = ["MATCH (a:N)-[r]->(b) RETURN id(a) AS a, id(r) AS r, r.w AS w",
             "MATCH (a:N)<-[r]-(b) RETURN id(a) AS a, id(r) AS r, r.name AS name"]
    before = [db.execute(q).to_list() for q in walks]
    expected = graph_state(db)
    del db  # no close(): the log alone must bring the import back
    import gc
    gc.collect()
    reopened = tessarn.TessarnDB(path)
    assert graph_state(reopened) == expected
    assert [reopened.execute(q).to_list() for q in walks] == before
    reopened.close()


def test_new_nodes_and_edges_continue_after_an_import():
    db = tessarn.TessarnDB()
    ids = db.import_nodes(["N"], count=3)
    node = db.create_node(["N"])
    assert node.id == int(ids[-1]) + 1
    edges = db.import_edges([node.id], [int(ids[0])], "R")
    assert db.create_edge(node.id, int(ids[1]), "R").id == int(edges[-1]) + 1


def write(path, text):
    path.write_text(text, encoding="utf-8")
    return str(path)


def test_import_csv_nodes_then_edges(tmp_path):
    nodes = write(tmp_path / "people.csv",
                  'name,age,score,member,note\n'
                  'ann,31,0.5,true,"said ""hi"", then left"\n'
                  'bob,42,,FALSE,"two\nlines"\n'
                  'cy,,2,true,""\n')
    db = tessarn.TessarnDB()
    ids = db.import_csv(nodes, labels=["Person"])
    props = [db.get_node(int(i)).properties() for i in ids]
    assert props[0] == {"name": "ann", "age": 31, "score": 0.5, "member": True, "note": 'said "hi", then left'}
    assert props[1] == {"name": "bob", "age": 42, "member": False, "note": "two\nlines"}
    assert props[2] == {"name": "cy", "score": 2.0, "member": True, "note": ""}
    edges = write(tmp_path / "knows.csv", f"from;to;since\r\n{ids[0]};{ids[1]};2001\r\n{ids[1]};{ids[2]};x\r\n")
    edge_ids = db.import_csv(edges, edge_type="KNOWS", source="from", target="to", delimiter=";")
    assert [db.get_edge(int(e)).properties() for e in edge_ids] == [{"since": "2001"}, {"since": "x"}]
    assert (db.get_edge(int(edge_ids[1])).source_id, db.get_edge(int(edge_ids[1])).target_id) == (ids[1], ids[2])


@pytest.mark.parametrize("text,kwargs,message", [
    ("a,b\n1,2,3\n", {}, "line 2: has 3 fields where the header has 2"),
    ('a\n"open\n', {}, "not closed"),
    ("a,a\n1,2\n", {}, "appears twice"),
    ("", {}, "no header"),
    ("source,target\n0,1\n", {"edge_type": "R"}, "names node 1"),
    ("source,target\n0,x\n", {"edge_type": "R"}, "column 'target' row 0 is not a node id"),
    ("s,t\n0,0\n", {"edge_type": "R"}, "has no column 'source'"),
])
def test_import_csv_refusals_create_nothing(tmp_path, text, kwargs, message):
    db = tessarn.TessarnDB()
    db.create_node(["L"])
    with pytest.raises(ValueError, match=message):
        db.import_csv(write(tmp_path / "f.csv", text), **kwargs)
    assert db.node_count == 1 and db.edge_count == 0


def test_import_csv_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        tessarn.TessarnDB().import_csv(str(tmp_path / "absent.csv"))


def test_from_networkx_goes_through_one_import():
    nx = pytest.importorskip("networkx")
    g = nx.DiGraph()
    g.add_node(10, labels=["X"], w=1)
    g.add_node(20, labels=["Y"])
    g.add_node(30, labels=["X"], name="see")
    g.add_edge(10, 20, type="R", weight=2.5)
    g.add_edge(20, 30)
    g.add_edge(20, 99)  # 99 is added as a node by NetworkX: three labels runs, two edge types
    adapter = tessarn.NetworkXAdapter.from_networkx(g)
    back = adapter.to_networkx()
    assert back.number_of_nodes() == 4 and back.number_of_edges() == 3
    round_trip = tessarn.NetworkXAdapter.from_networkx(back).to_networkx()
    assert sorted(round_trip.nodes(data=True), key=repr) == sorted(back.nodes(data=True), key=repr)
    assert sorted(round_trip.edges(data=True), key=repr) == sorted(back.edges(data=True), key=repr)
