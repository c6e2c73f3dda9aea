import collections
import inspect

import pytest

import tessarn
from tessarn import Value


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def test_node_accessors(db):
    node = db.create_node(["Person", "Employee"], {"name": "Alice", "age": 30, "nothing": None})
    assert isinstance(node, tessarn.Node)
    assert isinstance(node.id, int)
    assert sorted(node.labels) == ["Employee", "Person"]
    assert node.has_label("Person") and not node.has_label("person")
    assert node.get("age").as_int() == 30
    assert isinstance(node["name"], Value) and node["name"].as_str() == "Alice"
    assert node.properties() == {"name": "Alice", "age": 30, "nothing": None}
    assert "nothing" in node and "missing" not in node
    assert node.get("missing") is None
    with pytest.raises(KeyError, match="Property 'missing' not found"):
        node["missing"]
    # The label list is a fresh copy every time.
    node.labels.append("X")
    assert "X" not in node.labels


def test_node_text_forms(db):
    node = db.create_node(["Person", "Employee"])
    ordered = ":".join(node.labels)  # the store's order, whatever it is
    assert str(node) == f"(:{ordered} {{id: {node.id}}})"
    quoted = ", ".join(f'"{label}"' for label in node.labels)
    assert repr(node) == f"Node(id={node.id}, labels=[{quoted}], properties={{...}})"
    bare = db.create_node([])
    assert str(bare) == f"(: {{id: {bare.id}}})"
    assert repr(bare) == f"Node(id={bare.id}, labels=[], properties={{...}})"
    odd = db.create_node(['say "hi"\n'])
    assert repr(odd) == f'Node(id={odd.id}, labels=["say \\"hi\\"\\n"], properties={{...}})'


def test_edge_accessors_and_text(db):
    a, b = db.create_node(["A"]), db.create_node(["B"])
    edge = db.create_edge(a.id, b.id, "KNOWS", {"since": 2020, "w": 0.5})
    assert (edge.source_id, edge.target_id, edge.edge_type) == (a.id, b.id, "KNOWS")
    assert edge.get("since").as_int() == 2020 and edge["w"].as_float() == 0.5
    assert edge.properties() == {"since": 2020, "w": 0.5}
    assert "w" in edge and edge.get("x") is None
    with pytest.raises(KeyError, match="Property 'x' not found"):
        edge["x"]
    assert str(edge) == f"()-[:KNOWS]->() (id={edge.id})"
    assert repr(edge) == f"Edge(id={edge.id}, type='KNOWS', source={a.id}, target={b.id})"


def test_snapshots_do_not_follow_the_database(db):
    node = db.create_node(["A"], {"k": 1})
    db.set_node_property(node.id, "k", 2)
    db.delete_node(node.id)
    assert node["k"].as_int() == 1 and node.labels == ["A"]


@pytest.mark.parametrize(
    "call, arg",
    [
        (lambda n: n.get(1), "key"),
        (lambda n: n[None], "key"),
        (lambda n: 3 in n, "key"),
        (lambda n: n.has_label(["A"]), "label"),
    ],
)
def test_non_text_arguments_raise_type_error(db, call, arg):
    node = db.create_node(["A"], {"k": 1})
    with pytest.raises(TypeError, match=f"'{arg}'"):
        call(node)


def test_docstrings():
    assert tessarn.Node.__doc__ == "Python-wrapped Node."
    assert tessarn.Edge.__doc__ == "Python-wrapped Edge."
    firsts = [
        (tessarn.Node.id, "Get the node ID."),
        (tessarn.Node.labels, "Get the node labels."),
        (tessarn.Node.get, "Get a property value."),
        (tessarn.Node.properties, "Get all properties as a dictionary."),
        (tessarn.Node.has_label, "Check if node has a label."),
        (tessarn.Edge.id, "Get the edge ID."),
        (tessarn.Edge.edge_type, "Get the edge type."),
        (tessarn.Edge.source_id, "Get the source node ID."),
        (tessarn.Edge.target_id, "Get the target node ID."),
        (tessarn.Edge.get, "Get a property value."),
        (tessarn.Edge.properties, "Get all properties as a dictionary."),
    ]
    for member, first in firsts:
        assert inspect.getdoc(member).splitlines()[0] == first
    assert "memory" in inspect.getdoc(tessarn.Node.properties)
    assert str(inspect.signature(tessarn.Node.get)) == "(self, key)"
    assert str(inspect.signature(tessarn.Node.has_label)) == "(self, label)"


class FreshLabels:
    """A sequence that builds a new str (a str subclass, as NumPy's str_ is) on every index, so
    nothing but the caller keeps an item alive. Non-ASCII text lives in a buffer of its own, freed
    with the str: a label read after that comes back garbled."""

    class Text(str):
        pass

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        if i >= self.n:
            raise IndexError
        return self.Text("étiquette" * 8 + str(i))


def test_labels_from_any_sequence_of_str(db):
    expected = ["étiquette" * 8 + str(i) for i in range(5)]
    for labels in [FreshLabels(5), tuple(expected), expected, collections.deque(expected)]:
        node = db.create_node(labels, {"k": 1})
        assert node.labels == expected
        assert db.get_node(node.id).labels == expected


def test_labels_from_a_numpy_array(db):
    np = pytest.importorskip("numpy")
    labels = np.array(["Ünïcode", "Person"])
    assert db.get_node(db.create_node(labels).id).labels == ["Ünïcode", "Person"]


class LabelsClearedByValue:
    def __init__(self, labels):
        self.labels = labels

    def __index__(self):
        self.labels.clear()
        return 1


def test_labels_survive_their_list_being_emptied_by_a_property(db):
    labels = ["é" * 40, "ü" * 40]
    node = db.create_node(labels, {"k": LabelsClearedByValue(labels)})
    assert node.labels == ["é" * 40, "ü" * 40] and node["k"].as_int() == 1


class LyingLabels(FreshLabels):
    def __len__(self):
        return 2**62


@pytest.mark.parametrize(
    "labels, error, message",
    [
        ("Person", TypeError, "argument 'labels' must be a sequence of str, not str"),
        ({"Person": 1}, TypeError, "argument 'labels' must be a sequence of str, not dict"),
        ((label for label in ["A"]), TypeError, "argument 'labels' must be a sequence of str, not generator"),
        (range(2), TypeError, "argument 'labels' must be str, not int"),
        (b"AB", TypeError, "argument 'labels' must be str, not int"),
        (LyingLabels(2), ValueError, "Sequence length mismatch: __len__ returned 4611686018427387904 but iteration gave 2 items"),
    ],
)
def test_labels_that_are_refused(db, labels, error, message):
    with pytest.raises(error) as info:
        db.create_node(labels)
    assert str(info.value) == message
    assert db.node_count == 0
