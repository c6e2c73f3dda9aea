import gc
import inspect
import os
import threading

import pytest

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def test_open_in_memory_and_repr():
    for db in (tessarn.TessarnDB(), tessarn.TessarnDB(None), tessarn.TessarnDB(path=None)):
        assert repr(db) == "TessarnDB()"
        assert db.node_count == 0 and db.edge_count == 0


def test_open_on_a_directory_creates_it(tmp_path):
    path = tmp_path / "a" / "b"
    db = tessarn.TessarnDB(str(path))
    assert path.is_dir()
    db.close()
    other = tessarn.TessarnDB.open(str(tmp_path / "c"))
    assert (tmp_path / "c").is_dir()
    other.create_node(["A"])
    assert other.node_count == 1


def test_opening_errors(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    with pytest.raises(RuntimeError, match="^I/O error: "):
        tessarn.TessarnDB(str(blocker / "db"))
    with pytest.raises(TypeError, match="'path'"):
        tessarn.TessarnDB(5)
    with pytest.raises(TypeError, match="'path'"):
        tessarn.TessarnDB.open(None)


def test_create_and_read_nodes(db):
    node = db.create_node(["Person"], {"name": "Alice"})
    assert node.labels == ["Person"] and node["name"].as_str() == "Alice"
    assert db.get_node(node.id).properties() == {"name": "Alice"}
    # Any sequence of str; duplicates collapse; an empty dict still goes through the property path.
    assert db.create_node(("A", "A")).labels == ["A"]
    assert db.create_node(iter_free_sequence(["B"]), {}).labels == ["B"]
    assert db.get_node(12345) is None
    assert [db.create_node([]).id for _ in range(3)] == [3, 4, 5]


class iter_free_sequence:
    """A sequence that is neither list nor tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_create_and_read_edges(db):
    a, b = db.create_node([]).id, db.create_node([]).id
    edge = db.create_edge(b, a, "KNOWS")
    assert (edge.source_id, edge.target_id, edge.edge_type) == (b, a, "KNOWS")
    assert edge.properties() == {}
    second = db.create_edge(a, b, "R", {"w": 2.5})
    assert second.id == edge.id + 1
    assert db.get_edge(second.id)["w"].as_float() == 2.5
    assert db.get_edge(99) is None
    assert db.edge_count == 2


def test_deleting(db):
    a, b = db.create_node(["A"]), db.create_node(["B"])
    e = db.create_edge(a.id, b.id, "R")
    assert db.delete_node(12345) is False
    assert db.delete_node(a.id) is True
    assert db.delete_node(a.id) is False
    assert db.get_node(a.id) is None
    assert db.get_edge(e.id) is None  # went with its source node
    assert db.delete_edge(e.id) is False
    assert (db.node_count, db.edge_count) == (1, 0)


def test_properties(db):
    n = db.create_node(["A"])
    e = db.create_edge(n.id, n.id, "SELF")
    assert db.remove_node_property(n.id, "missing") is False
    db.set_node_property(n.id, "k", 1)
    db.set_node_property(n.id, "k", [1, "two", None])
    assert db.get_node(n.id).properties() == {"k": [1, "two", None]}
    assert db.remove_node_property(n.id, "k") is True
    assert db.remove_node_property(n.id, "k") is False
    db.set_edge_property(e.id, "w", 3)
    assert db.get_edge(e.id)["w"].as_int() == 3
    assert db.remove_edge_property(e.id, "w") is True
    assert db.remove_edge_property(e.id, "w") is False


def test_stats(db):
    stats = db.stats()
    assert (stats.node_count, stats.edge_count, stats.label_count, stats.property_count) == (0, 0, 0, 0)
    assert repr(stats) == "DbStats(nodes=0, edges=0, labels=0, properties=0)"
    assert type(stats).__doc__ == "Database statistics."
    n = db.create_node(["A"], {"age": 1})
    db.create_edge(n.id, n.id, "R", {"age": 2})
    db.delete_node(n.id)
    stats = db.stats()
    assert repr(stats) == "DbStats(nodes=0, edges=0, labels=1, properties=2)"
    with pytest.raises(AttributeError):
        stats.node_count = 5


def test_close_and_with_blocks(db):
    db.close()
    db.close()  # a second close does nothing
    with tessarn.TessarnDB() as inner:
        assert isinstance(inner, tessarn.TessarnDB)
        inner.create_node(["A"])
    with pytest.raises(ValueError, match="boom"):
        with tessarn.TessarnDB() as inner:
            raise ValueError("boom")
    assert db.__exit__(None, None, None) is False


# Every call below names something that is not there (never created, or deleted: node 1, edge 0).
MISSING_ENTITY_CASES = [
    (lambda db: db.create_edge(0, 7, "R"), "Node not found: 7"),
    (lambda db: db.create_edge(9, 7, "R"), "Node not found: 9"),
    (lambda db: db.create_edge(0, 1, "R", {"w": 1}), "Node not found: 1"),
    (lambda db: db.create_edge(1, 1, "R"), "Node not found: 1"),
    (lambda db: db.set_node_property(3, "ghost", "boo"), "Node not found: 3"),
    (lambda db: db.set_node_property(1, "k", None), "Node not found: 1"),
    (lambda db: db.remove_node_property(3, "k"), "Node not found: 3"),
    (lambda db: db.remove_node_property(1, "k"), "Node not found: 1"),
    (lambda db: db.set_edge_property(0, "k", 1), "Edge not found: 0"),
    (lambda db: db.set_edge_property(5, "k", 1), "Edge not found: 5"),
    (lambda db: db.remove_edge_property(0, "k"), "Edge not found: 0"),
    (lambda db: db.remove_edge_property(5, "k"), "Edge not found: 5"),
]


@pytest.mark.parametrize("call, message", MISSING_ENTITY_CASES)
def test_writes_naming_missing_entities_are_refused(db, call, message):
    a, b = db.create_node([]).id, db.create_node([]).id
    db.create_edge(a, b, "R", {"w": 1})
    db.delete_node(b)
    before = repr(db.stats())
    with pytest.raises(RuntimeError) as caught:
        call(db)
    assert caught.value.args == (message,)
    assert repr(db.stats()) == before
    # Nothing was kept for later either: ids created from now on start clean.
    while db.create_node([]).id < 9:
        pass
    assert all(db.get_node(i).properties() == {} for i in range(2, 10))
    c = db.create_edge(a, a, "R")
    assert c.id == 1 and c.properties() == {}


def test_deleting_a_node_deletes_its_edges(db):
    n0, n1, n2 = (db.create_node([]).id for _ in range(3))
    db.create_edge(n0, n1, "R", {"w": 1})
    db.create_edge(n1, n2, "R", {"w": 1})
    db.create_edge(n1, n1, "R")
    db.create_edge(n0, n2, "R", {"w": 10})
    algorithms = db.algorithms
    assert algorithms.bfs(n0) == [n0, n1, n2]  # also caches a snapshot of the graph
    assert algorithms.dijkstra(n0, n2, weight="w") == (2.0, [n0, n1, n2])
    assert db.delete_node(n1) is True
    assert (db.stats().node_count, db.stats().edge_count) == (2, 1)
    assert algorithms.bfs(n0) == [n0, n2]
    assert algorithms.dijkstra(n0, n2, weight="w") == (10.0, [n0, n2])
    assert algorithms.bfs(n1) == []


def _closed_calls():
    def algorithms(db):
        return db.algorithms

    return [
        lambda db: db.create_node([]),
        lambda db: db.create_node(["A"], {"k": 1}),
        lambda db: db.create_edge(0, 0, "R"),
        lambda db: db.get_node(0),
        lambda db: db.get_edge(0),
        lambda db: db.delete_node(0),
        lambda db: db.delete_edge(0),
        lambda db: db.set_node_property(0, "k", 1),
        lambda db: db.set_edge_property(0, "k", 1),
        lambda db: db.remove_node_property(0, "k"),
        lambda db: db.remove_edge_property(0, "k"),
        lambda db: db.stats(),
        lambda db: db.node_count,
        lambda db: db.edge_count,
        lambda db: db.explain("MATCH (n) RETURN n"),
        algorithms,
        lambda db: db.__enter__(),
    ]


@pytest.mark.parametrize("how", ["close", "with"])
def test_a_closed_database_refuses_every_operation(how):
    if how == "close":
        db = tessarn.TessarnDB()
        db.create_node([])
        algorithms = db.algorithms
        db.close()
    else:
        with tessarn.TessarnDB() as db:
            db.create_node([])
            algorithms = db.algorithms
    for call in _closed_calls() + [lambda db: algorithms.bfs(0), lambda db: algorithms.pagerank()]:
        with pytest.raises(RuntimeError) as caught:
            call(db)
        assert caught.value.args == ("Database is closed",)
    db.close()  # still accepted, and still does nothing
    assert db.__exit__(None, None, None) is False
    assert repr(db) == "TessarnDB()"


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda db: db.create_node("Person"), TypeError, "'labels'"),
        (lambda db: db.create_node([1]), TypeError, "'labels'"),
        (lambda db: db.create_node(["A"], [("k", 1)]), TypeError, "'properties'"),
        (lambda db: db.create_node(["A"], {1: 1}), TypeError, "'properties'"),
        (lambda db: db.create_node(["A"], {"k": object()}), ValueError, "Unsupported Python type"),
        (lambda db: db.create_edge(-1, 0, "R"), OverflowError, None),
        (lambda db: db.create_edge(0, 2**64, "R"), OverflowError, None),
        (lambda db: db.create_edge(0, "1", "R"), TypeError, "'target_id'"),
        (lambda db: db.create_edge(0, 1, 5), TypeError, "'edge_type'"),
        (lambda db: db.get_node(1.0), TypeError, "'id'"),
        (lambda db: db.get_edge(True), TypeError, "'id'"),
        (lambda db: db.delete_node(-5), OverflowError, None),
        (lambda db: db.set_node_property("0", "k", 1), TypeError, "'node_id'"),
        (lambda db: db.set_edge_property(0, b"k", 1), TypeError, "'key'"),
        (lambda db: db.set_node_property(0, "k", {1: 2}), ValueError, "Dict key must be string"),
        (lambda db: db.remove_edge_property(0, None), TypeError, "'key'"),
    ],
)
def test_argument_errors(db, call, exc, text):
    with pytest.raises(exc, match=text):
        call(db)
    assert db.node_count == 0  # nothing was created by a refused call


def test_signatures_and_docstrings():
    cls = tessarn.TessarnDB
    assert cls.__doc__ == "Python wrapper for TessarnDB."
    assert str(inspect.signature(cls)) == "(path=None)"
    expected = {
        "open": ("(path)", "Open an existing database."),
        "create_node": ("(self, labels, properties=None)", "Create a node."),
        "create_edge": ("(self, source_id, target_id, edge_type, properties=None)", "Create an edge between two nodes."),
        "get_node": ("(self, id)", "Get a node by ID."),
        "get_edge": ("(self, id)", "Get an edge by ID."),
        "delete_node": ("(self, id)", "Delete a node by ID."),
        "delete_edge": ("(self, id)", "Delete an edge by ID."),
        "set_node_property": ("(self, node_id, key, value)", "Set a property on a node."),
        "set_edge_property": ("(self, edge_id, key, value)", "Set a property on an edge."),
        "remove_node_property": ("(self, node_id, key)", "Remove a property from a node."),
        "remove_edge_property": ("(self, edge_id, key)", "Remove a property from an edge."),
        "stats": ("(self)", "Get database statistics."),
        "close": ("(self)", "Close the database."),
    }
    for name, (signature, first) in expected.items():
        member = getattr(cls, name)
        assert str(inspect.signature(member)) == signature, name
        assert inspect.getdoc(member).splitlines()[0] == first, name
    for name in ("remove_node_property", "remove_edge_property"):
        assert "Returns True if the property existed and was removed, False otherwise." in getattr(cls, name).__doc__
    for name in ("set_node_property", "set_edge_property", "remove_node_property", "remove_edge_property"):
        assert "tessarn.TessarnDB()" in getattr(cls, name).__doc__
    assert str(inspect.signature(cls.__exit__)) == "(self, _exc_type, _exc_val, _exc_tb)"


def test_keyword_arguments(db):
    node = db.create_node(labels=["A"], properties={"k": 1})
    edge = db.create_edge(source_id=node.id, target_id=node.id, edge_type="R", properties=None)
    db.set_node_property(node_id=node.id, key="k", value=2)
    assert db.get_node(id=node.id)["k"].as_int() == 2
    assert db.remove_edge_property(edge_id=edge.id, key="w") is False


def test_module_frame_and_docstring_examples():
    assert not hasattr(tessarn, "DbStats")
    names = [n for n in vars(tessarn) if not n.startswith("_")]
    assert names.index("TessarnDB") < names.index("Node") < names.index("Edge") < names.index("Value")
    import doctest

    for name in ("set_node_property", "set_edge_property", "remove_node_property", "remove_edge_property"):
        test = doctest.DocTestParser().get_doctest(getattr(tessarn.TessarnDB, name).__doc__, {}, name, None, 0)
        runner = doctest.DocTestRunner()
        runner.run(test)
        assert runner.failures == 0, name


def test_concurrent_direct_calls(db):
    errors = []

    def work(t):
        try:
            for i in range(300):
                n = db.create_node([f"T{t}"], {"i": i})
                db.create_edge(n.id, n.id, "SELF")
                assert db.get_node(n.id)["i"].as_int() == i
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert (db.node_count, db.edge_count) == (1200, 1200)
    assert db.stats().label_count == 4


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda db: db.get_node(), "missing required argument 'id'"),
        (lambda db: db.get_edge(1, 2), "at most 1 argument"),
        (lambda db: db.get_node(1, id=1), "multiple values for argument 'id'"),
        (lambda db: db.create_node(["A"], ident=1), "unexpected keyword argument 'ident'"),
        (lambda db: db.create_edge(0, 1), "missing required argument 'edge_type'"),
        (lambda db: db.set_node_property(0, "k"), "value"),
    ],
)
def test_call_shape_errors(db, call, text):
    with pytest.raises(TypeError, match=text):
        call(db)


def test_result_classes_are_not_constructible():
    for cls in (tessarn.Node, tessarn.Edge):
        with pytest.raises(TypeError):
            cls()


def test_uninitialized_or_foreign_objects_are_refused():
    bare = tessarn.TessarnDB.__new__(tessarn.TessarnDB)
    for call in (lambda: bare.get_node(1), lambda: bare.delete_node(1), lambda: bare.stats(),
                 lambda: tessarn.TessarnDB.delete_node(5, 1)):
        with pytest.raises(TypeError, match="initialized TessarnDB"):
            call()

    class Sub(tessarn.TessarnDB):
        pass

    sub = Sub()
    assert sub.create_node(["A"]).id == 0 and sub.get_node(0).labels == ["A"]
