import datetime
import inspect
import logging
import random
import sys
from collections import Counter

import networkx as nx
import pytest

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def build(db, edges, count=None, weight="w"):
    """Creates nodes 0..k (or `count`) and the edges (a, b) or (a, b, w); returns the node ids."""
    count = max([max(e[0], e[1]) for e in edges], default=-1) + 1 if count is None else count
    ids = [db.create_node(["N"]).id for _ in range(count)]
    for e in edges:
        db.create_edge(ids[e[0]], ids[e[1]], "R", {weight: e[2]} if len(e) > 2 else None)
    return ids


def random_edges(seed, nodes=25, edges=70, weights=False):
    rng = random.Random(seed)
    out = []
    for _ in range(edges):
        e = (rng.randrange(nodes), rng.randrange(nodes))
        out.append(e + (rng.randint(1, 9),) if weights else e)
    return out


def reference_multigraph(ids, edges):
    """The same multigraph in NetworkX, keyed by our ids."""
    g = nx.MultiDiGraph()
    g.add_nodes_from(ids)
    for e in edges:
        g.add_edge(ids[e[0]], ids[e[1]], w=e[2] if len(e) > 2 else 1)
    return g


# --- Both classes: how they are obtained and shown ----------------------------------------------

def test_classes_and_entry_points(db):
    assert isinstance(db.as_networkx(), tessarn.NetworkXAdapter)
    assert isinstance(db.as_vantor(), tessarn.VantorAdapter)
    for cls in (tessarn.NetworkXAdapter, tessarn.VantorAdapter):
        with pytest.raises(TypeError):
            cls()
    assert repr(db.as_networkx(directed=False)) == "NetworkXAdapter(directed=false, nodes=0, edges=0)"
    assert repr(db.as_vantor()) == "VantorAdapter(nodes=0, edges=0)"
    build(db, [(0, 1), (1, 2)])
    assert repr(db.as_networkx()) == "NetworkXAdapter(directed=true, nodes=3, edges=2)"
    assert repr(db.as_vantor()) == "VantorAdapter(nodes=3, edges=2)"
    with pytest.raises(TypeError, match="'directed'"):
        db.as_networkx(directed=1)
    with pytest.raises(TypeError):
        db.as_networkx(None)


def test_adapters_see_later_changes_and_refuse_a_closed_database(db):
    nx_adapter, vantor = db.as_networkx(), db.as_vantor()
    a = db.create_node(["N"]).id
    assert nx_adapter.nodes() == [a] and vantor.graph_stats()["nodes"] == 1
    db.delete_node(a)
    assert nx_adapter.nodes() == [] and not nx_adapter.has_node(a)
    db.close()
    for call in (lambda: nx_adapter.nodes(), lambda: repr(vantor), lambda: nx_adapter.number_of_nodes,
                 lambda: vantor.graph_stats(), lambda: db.as_networkx(), lambda: db.as_vantor()):
        with pytest.raises(RuntimeError, match="Database is closed"):
            call()


def test_uninitialized_database_is_refused():
    raw = tessarn.TessarnDB.__new__(tessarn.TessarnDB)
    with pytest.raises(TypeError):
        raw.as_networkx()
    with pytest.raises(TypeError):
        raw.as_vantor()


SIGNATURES = [
    (tessarn.TessarnDB.as_networkx, "(self, directed=True)", "Get a NetworkX-compatible view of the graph."),
    (tessarn.TessarnDB.as_vantor, "(self)", "Get a Vantor-compatible adapter for OR-style algorithms."),
    (tessarn.NetworkXAdapter.nodes, "(self)", "Get list of all node IDs."),
    (tessarn.NetworkXAdapter.edges, "(self)", "Get list of all edges as (source, target) tuples."),
    (tessarn.NetworkXAdapter.neighbors, "(self, node_id)", "Get neighbors of a node."),
    (tessarn.NetworkXAdapter.degree, "(self, node_id)",
     "Get degree of a node (in + out for directed, total for undirected)."),
    (tessarn.NetworkXAdapter.has_edge, "(self, source, target)", "Check if an edge exists."),
    (tessarn.NetworkXAdapter.to_networkx, "(self)", "Convert to a NetworkX graph object."),
    (tessarn.NetworkXAdapter.from_networkx, "(g)", "Create a Tessarn database from a NetworkX graph."),
    (tessarn.NetworkXAdapter.pagerank, "(self, alpha=0.85, max_iter=100, tol=1e-06)",
     "Compute PageRank (NetworkX-compatible)."),
    (tessarn.NetworkXAdapter.shortest_path, "(self, source, target=None, weight=None)",
     "Compute shortest path using Dijkstra (NetworkX-compatible)."),
    (tessarn.NetworkXAdapter.shortest_path_length, "(self, source, target=None, weight=None)",
     "Compute shortest path length (NetworkX-compatible)."),
    (tessarn.VantorAdapter.shortest_path, "(self, source, target, weight=None, method='dijkstra')",
     "Compute shortest path between two nodes."),
    (tessarn.VantorAdapter.minimum_spanning_tree, "(self, weight=None, method='kruskal')",
     "Compute minimum spanning tree."),
    (tessarn.VantorAdapter.max_flow, "(self, source, sink, capacity=None)", "Compute maximum flow in a network."),
    (tessarn.VantorAdapter.pagerank, "(self, damping=0.85, max_iter=100, tol=1e-06)", "Compute PageRank scores."),
    (tessarn.VantorAdapter.graph_stats, "(self)", "Get graph statistics."),
]


@pytest.mark.parametrize("function, signature, first_line", SIGNATURES, ids=[s[0].__qualname__ for s in SIGNATURES])
def test_signatures_and_docstrings(function, signature, first_line):
    assert str(inspect.signature(function)) == signature
    assert inspect.getdoc(function).splitlines()[0] == first_line


def test_class_and_attribute_docstrings():
    assert tessarn.NetworkXAdapter.__doc__.startswith(
        "NetworkX-compatible adapter for Tessarn.\n\n"
        "Provides a view of a Tessarn graph that can be used with NetworkX\n"
        "algorithms or converted to a NetworkX graph.\n\nUsage:\n")
    assert tessarn.VantorAdapter.__doc__.startswith(
        "Vantor-compatible adapter for Tessarn.\n\n"
        "Provides Operations Research style graph algorithms with a Vantor-compatible API.\n\nUsage:\n")
    attributes = {"number_of_nodes": "Get number of nodes.", "number_of_edges": "Get number of edges.",
                  "is_directed": "Check if graph is directed."}
    for name, doc in attributes.items():
        assert getattr(tessarn.NetworkXAdapter, name).__doc__ == doc
    assert "Uses the Edmonds-Karp algorithm (BFS-based Ford-Fulkerson)." in tessarn.VantorAdapter.max_flow.__doc__
    assert "    G: NetworkX graph object" in tessarn.NetworkXAdapter.from_networkx.__doc__
    assert "    pr = nx_adapter.pagerank()    # Use native Tessarn algorithms" in tessarn.TessarnDB.as_networkx.__doc__


# --- NetworkXAdapter: the view --------------------------------------------------------------------

def test_view_on_a_chain(db):
    a, b, c = build(db, [(0, 1), (1, 2)])
    directed, undirected = db.as_networkx(), db.as_networkx(directed=False)
    for adapter in (directed, undirected):
        assert adapter.number_of_nodes == 3 and adapter.number_of_edges == 2
        assert adapter.nodes() == [a, b, c]
        assert adapter.edges() == [(a, b), (b, c)]
        assert adapter.neighbors(b) == [c]
        assert (adapter.has_edge(a, b), adapter.has_edge(b, a)) == (True, False)
        assert (adapter.in_degree(b), adapter.out_degree(b)) == (1, 1)
        # In + out either way: an undirected graph's degree counts the edges touching the node.
        assert adapter.degree(b) == 2
    assert directed.is_directed is True and undirected.is_directed is False
    with pytest.raises(TypeError):
        directed.number_of_nodes()  # an attribute, not a method
    with pytest.raises(AttributeError):
        directed.is_directed = False


@pytest.mark.parametrize("seed", range(3))
def test_view_matches_a_networkx_multigraph(db, seed):
    edges = random_edges(seed) + [(3, 3), (3, 3), (4, 5), (4, 5)]  # self-loops and parallel edges
    ids = build(db, edges, count=28)  # three nodes without edges
    ref = reference_multigraph(ids, edges)
    adapter = db.as_networkx(directed=False)
    assert sorted(adapter.nodes()) == sorted(ref.nodes())
    assert Counter(adapter.edges()) == Counter((u, v) for u, v, _ in ref.edges(keys=True))
    for n in ids:
        assert adapter.in_degree(n) == ref.in_degree(n)
        assert adapter.out_degree(n) == ref.out_degree(n)
        assert adapter.degree(n) == ref.degree(n)
        assert Counter(adapter.neighbors(n)) == Counter(v for _, v in ref.out_edges(n))
        for m in ids[:6]:
            assert adapter.has_edge(n, m) == ref.has_edge(n, m)


def test_unknown_and_deleted_nodes_give_empty_answers(db):
    a, b, c = build(db, [(0, 1), (1, 2), (2, 0)])
    db.delete_node(b)
    adapter = db.as_networkx()
    assert adapter.nodes() == [a, c] and adapter.edges() == [(c, a)]
    for n in (b, 999):
        assert not adapter.has_node(n)
        assert (adapter.degree(n), adapter.in_degree(n), adapter.out_degree(n)) == (0, 0, 0)
        assert adapter.neighbors(n) == []
    assert adapter.has_node(a) and not adapter.has_edge(a, b)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda a: a.degree(-1), OverflowError),
        (lambda a: a.has_node(2**64), OverflowError),
        (lambda a: a.neighbors("0"), TypeError),
        (lambda a: a.has_edge(0, None), TypeError),
        (lambda a: a.shortest_path(0, weight=1), TypeError),
        (lambda a: a.shortest_path_length(0, target=1.0), TypeError),
        (lambda a: a.pagerank(alpha=None), TypeError),
        (lambda a: a.pagerank(max_iter=-1), OverflowError),
        (lambda a: a.pagerank(alpha=2), ValueError),
        (lambda a: a.betweenness_centrality(normalized=1), TypeError),
        (lambda a: a.closeness_centrality(wf_improved="no"), TypeError),
    ],
)
def test_networkx_argument_errors(db, call, error):
    build(db, [(0, 1)])
    with pytest.raises(error):
        call(db.as_networkx())


# --- NetworkXAdapter: algorithms ----------------------------------------------------------------

def test_algorithms_match_the_algorithms_class(db):
    build(db, random_edges(7))
    adapter, algorithms = db.as_networkx(), db.algorithms
    # Centralities run on worker threads: sums may differ in the last bit.
    assert adapter.pagerank(alpha=0.7, max_iter=30, tol=1e-9) == pytest.approx(algorithms.pagerank(0.7, 30, 1e-9))
    assert adapter.betweenness_centrality(normalized=False) == pytest.approx(algorithms.betweenness_centrality(False))
    assert adapter.closeness_centrality(wf_improved=True) == pytest.approx(algorithms.closeness_centrality(True))


@pytest.mark.parametrize("seed", range(3))
def test_connected_components_match_networkx(db, seed):
    edges = random_edges(seed, nodes=40, edges=25)
    ids = build(db, edges, count=40)
    components = db.as_networkx().connected_components()
    expected = {frozenset(c) for c in nx.weakly_connected_components(reference_multigraph(ids, edges))}
    assert {frozenset(c) for c in components} == expected
    assert sum(len(c) for c in components) == len(ids)


def test_shortest_paths_on_a_weighted_chain(db):
    a, b, c = build(db, [(0, 1, 1), (1, 2, 1), (0, 2, 3)])
    adapter = db.as_networkx()
    assert adapter.shortest_path(a, c, weight="w") == [a, b, c]
    assert adapter.shortest_path(a, c) == [a, c]  # unweighted: every edge weighs 1
    assert adapter.shortest_path(a) == {a: [a], b: [a, b], c: [a, c]}
    assert adapter.shortest_path(a, weight="w") == {a: [a], b: [a, b], c: [a, b, c]}
    assert adapter.shortest_path_length(a, c, weight="w") == 2.0
    assert adapter.shortest_path_length(a, weight="w") == {a: 0.0, b: 1.0, c: 2.0}
    assert adapter.shortest_path(a, a) == [a] and adapter.shortest_path_length(a, a) == 0.0
    assert adapter.shortest_path(c) == {c: [c]}


@pytest.mark.parametrize("method", ["shortest_path", "shortest_path_length"])
def test_missing_paths(db, method):
    a, b, c = build(db, [(0, 1), (1, 2)])
    call = getattr(db.as_networkx(), method)
    for source, target in [(c, a), (a, 999), (999, a)]:
        with pytest.raises(ValueError, match="^No path found$"):
            call(source, target)
    assert call(999) == {}


@pytest.mark.parametrize("seed", range(3))
def test_weighted_shortest_paths_match_networkx(db, seed):
    edges = random_edges(seed, weights=True)
    ids = build(db, edges)
    ref = nx.DiGraph()
    ref.add_nodes_from(ids)
    for u, v, w in edges:  # between parallel edges the lighter one counts
        if not ref.has_edge(ids[u], ids[v]) or ref[ids[u]][ids[v]]["w"] > w:
            ref.add_edge(ids[u], ids[v], w=w)
    adapter = db.as_networkx()
    source = ids[0]
    lengths = adapter.shortest_path_length(source, weight="w")
    assert lengths == pytest.approx(nx.single_source_dijkstra_path_length(ref, source, weight="w"))
    for target, path in adapter.shortest_path(source, weight="w").items():
        assert path[0] == source and path[-1] == target
        assert nx.path_weight(ref, path, "w") == lengths[target]
        assert adapter.shortest_path_length(source, target, weight="w") == lengths[target]


def test_negative_cycle_is_refused(db):
    a, b, c = build(db, [(0, 1, 1), (1, 2, -2), (2, 1, 1)])
    adapter = db.as_networkx()
    for call in (lambda: adapter.shortest_path(a, c, weight="w"), lambda: adapter.shortest_path(a, weight="w"),
                 lambda: adapter.shortest_path_length(a, weight="w")):
        with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
            call()


# --- NetworkXAdapter: to_networkx ---------------------------------------------------------------

def test_to_networkx_attributes(db):
    ann = db.create_node(["Person"], {"name": "Ann"}).id
    bob = db.create_node([]).id
    db.create_edge(ann, bob, "KNOWS", {"since": 2020})
    g = db.as_networkx().to_networkx()
    assert type(g) is nx.DiGraph
    assert dict(g.nodes[ann]) == {"labels": ["Person"], "name": "Ann"}
    assert dict(g.nodes[bob]) == {"labels": []}
    assert dict(g.edges[ann, bob]) == {"type": "KNOWS", "since": 2020}
    assert type(db.as_networkx(directed=False).to_networkx()) is nx.Graph


def test_to_networkx_values_of_every_kind(db):
    when = datetime.datetime(2021, 5, 4, 3, 2, 1, 123456)
    values = {"i": -7, "f": 2.5, "s": "x", "b": b"\x00\xff", "t": True, "l": [1, "a", [2.0]],
              "m": {"k": [1, {"z": None}]}, "d": when}
    a = db.create_node(["N"], values).id
    db.create_edge(a, a, "SELF", values)
    g = db.as_networkx().to_networkx()
    assert dict(g.nodes[a]) == {"labels": ["N"], **values}
    assert dict(g.edges[a, a]) == {"type": "SELF", **values}


def test_to_networkx_property_names_that_collide(db):
    # Reserved names of the attribute dicts are replaced by properties of the same name; names of
    # NetworkX's own parameters are ordinary attributes.
    a = db.create_node(["A"], {"labels": "mine", "node_for_adding": 1}).id
    b = db.create_node(["B"], {"attr": 2}).id
    db.create_edge(a, b, "T", {"type": "other", "u_of_edge": 3, "v_of_edge": 4})
    g = db.as_networkx().to_networkx()
    assert dict(g.nodes[a]) == {"labels": "mine", "node_for_adding": 1}
    assert dict(g.nodes[b]) == {"labels": ["B"], "attr": 2}
    assert dict(g.edges[a, b]) == {"type": "other", "u_of_edge": 3, "v_of_edge": 4}


def test_to_networkx_merges_edges_as_networkx_does(db):
    a, b = build(db, [], count=2)
    db.create_edge(a, b, "FIRST", {"n": 1})
    db.create_edge(b, a, "BACK", {"n": 2})
    db.create_edge(a, b, "SECOND", {"n": 3})
    deleted = db.create_edge(a, b, "GONE").id
    db.delete_edge(deleted)
    directed = db.as_networkx().to_networkx()
    assert dict(directed.edges[a, b]) == {"type": "SECOND", "n": 3}
    assert dict(directed.edges[b, a]) == {"type": "BACK", "n": 2}
    undirected = db.as_networkx(directed=False).to_networkx()
    assert undirected.number_of_edges() == 1  # the last one added wins


def test_to_networkx_without_networkx(db, monkeypatch):
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(ImportError):
        db.as_networkx().to_networkx()


def test_to_networkx_matches_the_view(db):
    ids = build(db, random_edges(3))
    db.delete_node(ids[5])
    adapter = db.as_networkx()
    g = adapter.to_networkx()
    assert sorted(g.nodes()) == sorted(adapter.nodes())
    assert set(g.edges()) == set(adapter.edges())


# --- NetworkXAdapter: from_networkx -------------------------------------------------------------

def nodes_by_key(adapter, g):
    """Our ids by NetworkX key: new nodes get ids in the order g lists its nodes."""
    return dict(zip(g.nodes(), sorted(adapter.nodes())))


def test_from_networkx_undirected_without_attributes():
    g = nx.Graph()
    g.add_edge(2, 1)  # node 2 comes first; the edge runs from 2's node to 1's
    adapter = tessarn.NetworkXAdapter.from_networkx(g)
    assert adapter.is_directed is False
    assert adapter.number_of_nodes == 2 and adapter.number_of_edges == 1
    node = nodes_by_key(adapter, g)
    assert adapter.edges() == [(node[2], node[1])]
    out = adapter.to_networkx()
    assert type(out) is nx.Graph
    assert all(out.nodes[n]["labels"] == ["Node"] for n in out)
    assert [d["type"] for _, _, d in out.edges(data=True)] == ["EDGE"]


def db_edges(adapter):
    g = adapter.to_networkx()
    return [(u, v, d["type"]) for u, v, d in g.edges(data=True)]


@pytest.mark.parametrize(
    "attrs, labels",
    [
        ({}, ["Node"]),
        ({"labels": "Person"}, ["Node"]),  # a single str is not a list of labels
        ({"labels": []}, []),
        ({"labels": ["A", "B"]}, ["A", "B"]),
        ({"labels": ("A",)}, ["A"]),
        ({"labels": ["A", 1]}, ["Node"]),
        ({"labels": {"A": 1}}, ["Node"]),
        ({"labels": None}, ["Node"]),
        ({"labels": b"AB"}, ["Node"]),
    ],
)
def test_from_networkx_labels(attrs, labels):
    g = nx.DiGraph()
    g.add_node(7, **attrs, extra=1)
    out = tessarn.NetworkXAdapter.from_networkx(g).to_networkx()
    (data,) = [d for _, d in out.nodes(data=True)]
    assert sorted(data["labels"]) == sorted(labels)
    assert data["extra"] == 1 and len(data) == 2  # "labels" is never stored as a property


@pytest.mark.parametrize("attrs, edge_type", [({}, "EDGE"), ({"type": 5}, "EDGE"), ({"type": "KNOWS"}, "KNOWS")])
def test_from_networkx_edge_types(attrs, edge_type):
    g = nx.DiGraph()
    g.add_edge(1, 2, **attrs, w=1.5)
    out = tessarn.NetworkXAdapter.from_networkx(g).to_networkx()
    (data,) = [d for _, _, d in out.edges(data=True)]
    assert data == {"type": edge_type, "w": 1.5}  # "type" is never stored as a property


@pytest.mark.parametrize("key, error", [("a", TypeError), (1.5, TypeError), (2**63, OverflowError)])
def test_from_networkx_refuses_keys_that_are_not_ints(key, error):
    g = nx.DiGraph()
    g.add_node(1)
    g.add_node(key)
    with pytest.raises(error):
        tessarn.NetworkXAdapter.from_networkx(g)


def test_from_networkx_takes_every_edge_with_its_data():
    # Asked positionally, NetworkX's edges(True) lists only the edges at node 1 (True == 1).
    g = nx.DiGraph()
    g.add_edge(1, 2, type="AT_ONE")
    g.add_edge(3, 4, type="ELSEWHERE", w=2)
    adapter = tessarn.NetworkXAdapter.from_networkx(g)
    assert sorted(t for _, _, t in db_edges(adapter)) == ["AT_ONE", "ELSEWHERE"]


def test_from_networkx_accepts_the_whole_int64_range():
    g = nx.DiGraph()
    g.add_edge(-(2**63), 2**63 - 1)
    adapter = tessarn.NetworkXAdapter.from_networkx(g)
    assert adapter.number_of_edges == 1


def test_from_networkx_multigraph_keeps_parallel_edges():
    g = nx.MultiDiGraph()
    g.add_edge(1, 2, type="A")
    g.add_edge(1, 2, type="B")
    g.add_edge(2, 2)
    adapter = tessarn.NetworkXAdapter.from_networkx(g)
    assert adapter.is_directed and adapter.number_of_edges == 3
    assert Counter(adapter.edges()) == {(0, 1): 2, (1, 1): 1}


def test_round_trip_keeps_labels_types_and_properties(db):
    when = datetime.datetime(1999, 12, 31, 23, 59, 59)
    ids = [db.create_node(["P", "Q"][: i % 3], {"i": i, "name": f"n{i}", "d": when, "l": [i, "x"]}).id
           for i in range(12)]
    rng = random.Random(1)
    for k in range(30):
        db.create_edge(ids[rng.randrange(12)], ids[rng.randrange(12)], f"T{k % 3}", {"k": k, "f": k / 4})
    db.delete_node(ids[4])
    before = db.as_networkx().to_networkx()
    adapter = tessarn.NetworkXAdapter.from_networkx(before)
    after = adapter.to_networkx()
    relabelled = nx.relabel_nodes(before, nodes_by_key(adapter, before))
    for g in (relabelled, after):  # labels have no order of their own
        for _, data in g.nodes(data=True):
            data["labels"] = sorted(data["labels"])
    assert nx.utils.graphs_equal(relabelled, after)


def test_unconvertible_attributes_are_left_out_with_a_warning(caplog):
    g = nx.DiGraph()
    g.add_node(1, ok=1, bad=object(), worse={1: 2})
    g.add_edge(1, 1, bad=object(), fine="x")
    with caplog.at_level(logging.WARNING, logger="tessarn"):
        out = tessarn.NetworkXAdapter.from_networkx(g).to_networkx()
    assert dict(out.nodes[0]) == {"labels": ["Node"], "ok": 1}
    assert dict(out.edges[0, 0]) == {"type": "EDGE", "fine": "x"}
    (record,) = [r for r in caplog.records if r.name == "tessarn"]
    assert "3 attribute value(s)" in record.getMessage()
    assert "'bad' of node 1" in record.getMessage()


# Stand-ins for graph objects that offer the three calls from_networkx makes.
class FakeGraph:
    def __init__(self, nodes, edges, directed=True):
        self._nodes, self._edges, self._directed = nodes, edges, directed

    def is_directed(self):
        return self._directed

    def nodes(self, data=False):
        assert data is True
        return self._nodes

    def edges(self, nbunch=None, data=False):
        assert nbunch is None and data is True
        return self._edges


class RaisingMapping:
    def __getitem__(self, key):
        raise RuntimeError("no lookups here")


class Interrupting:
    def __getitem__(self, key):
        raise KeyboardInterrupt


def failing_edges():
    yield 1 / 0


def test_from_networkx_with_other_graph_objects(caplog):
    g = FakeGraph([(5, RaisingMapping()), (6, {"labels": ["L"], 7: "non-str key"}), (6, {"labels": ["Again"]})],
                  [(5, 6, {"type": "T"}), (6, 99, {}), (5, 6, RaisingMapping(), "extra")], directed=False)
    with caplog.at_level(logging.WARNING, logger="tessarn"):
        adapter = tessarn.NetworkXAdapter.from_networkx(g)
    # Three nodes (the repeated key 6 names the later one), the edge to an unknown key left out.
    assert adapter.number_of_nodes == 3 and not adapter.is_directed
    out = adapter.to_networkx()
    assert [sorted(d["labels"]) for _, d in sorted(out.nodes(data=True))] == [["Node"], ["L"], ["Again"]]
    assert len(out.nodes[1]) == 1  # the non-str key is no property
    assert sorted(adapter.edges()) == [(0, 2), (0, 2)]
    assert "1 edge(s) whose endpoints are not among its nodes" in caplog.text


@pytest.mark.parametrize(
    "graph, error, message",
    [
        (FakeGraph([], [], directed=1), TypeError, "is_directed\\(\\) must return bool, not int"),
        (FakeGraph([[1, {}]], []), TypeError, "nodes\\(data=True\\) must give \\(node, attributes\\) tuples, not list"),
        (FakeGraph([(1,)], []), TypeError, "nodes\\(data=True\\) must give"),
        (FakeGraph([(1, {})], [(1, 1)]), TypeError, "edges\\(data=True\\) must give \\(u, v, attributes\\) tuples"),
        (FakeGraph([(1, {})], [(1, "x", {})]), TypeError, None),
        (FakeGraph(5, []), TypeError, None),
        (FakeGraph([(1, Interrupting())], []), KeyboardInterrupt, None),
        (FakeGraph(iter([(1, {}), (2, {})]), failing_edges()), ZeroDivisionError, None),
    ],
)
def test_from_networkx_refusals(graph, error, message):
    with pytest.raises(error, match=message):
        tessarn.NetworkXAdapter.from_networkx(graph)


def test_from_networkx_survives_attributes_that_rewrite_themselves():
    attrs = {}

    class Rewriting:
        """An int whose conversion empties the attribute dict and refills it with fresh objects."""

        def __index__(self):
            attrs.clear()
            attrs.update({f"k{i}": object() for i in range(50)})
            return 1

    attrs.update({"a": [Rewriting(), Rewriting()], "b": 2})
    adapter = tessarn.NetworkXAdapter.from_networkx(FakeGraph([(1, attrs)], []))
    (data,) = [d for _, d in adapter.to_networkx().nodes(data=True)]
    # The items taken before the conversion ran are the ones stored.
    assert data == {"labels": ["Node"], "a": [1, 1], "b": 2}


# --- VantorAdapter ------------------------------------------------------------------------------

@pytest.fixture
def weighted_chain(db):
    """a -> b (1), b -> c (1), a -> c (3)."""
    return build(db, [(0, 1, 1), (1, 2, 1), (0, 2, 3)])


@pytest.mark.parametrize("method", ["dijkstra", "bellman_ford", "astar"])
def test_vantor_shortest_path_methods(db, weighted_chain, method):
    a, b, c = weighted_chain
    vantor = db.as_vantor()
    assert vantor.shortest_path(a, c, weight="w", method=method) == (2.0, [a, b, c])
    assert vantor.shortest_path(a, c, method=method) == (1.0, [a, c])
    assert vantor.shortest_path(a, a, method=method) == (0.0, [a])
    for source, target in [(c, a), (a, 999), (999, a)]:
        assert vantor.shortest_path(source, target, weight="w", method=method) is None


@pytest.mark.parametrize("method", ["dijkstra", "bellman_ford", "astar"])
def test_vantor_negative_weights(db, method):
    a, b, c = build(db, [(0, 1, 2), (1, 2, -1)])
    vantor = db.as_vantor()
    assert vantor.shortest_path(a, c, weight="w", method=method) == (1.0, [a, b, c])
    db.create_edge(c, b, "R", {"w": -1})
    # The target is not on the cycle b <-> c, and still nothing is answered.
    for target in (b, c):
        with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
            vantor.shortest_path(a, target, weight="w", method=method)


def test_target_forms_agree_with_the_single_source_forms_on_negative_weights(db):
    # a -> b (1), a -> c (2), c -> b (-5): b is popped first at 1.0, but its distance is -3.0.
    a, b, c = build(db, [(0, 1, 1), (0, 2, 2), (2, 1, -5)])
    adapter, vantor = db.as_networkx(), db.as_vantor()
    assert adapter.shortest_path_length(a, weight="w")[b] == -3.0
    assert adapter.shortest_path_length(a, b, weight="w") == -3.0
    assert adapter.shortest_path(a, b, weight="w") == [a, c, b]
    for method in ("dijkstra", "bellman_ford", "astar"):
        assert vantor.shortest_path(a, b, weight="w", method=method) == (-3.0, [a, c, b])
    assert db.algorithms.dijkstra(a, b, weight="w") == (-3.0, [a, c, b])


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda v, a, c: v.shortest_path(a, c, method="Dijkstra"),
         "Unknown method: Dijkstra. Use 'dijkstra', 'bellman_ford', or 'astar'"),
        (lambda v, a, c: v.shortest_path(a, c, method=""), "Unknown method: . Use 'dijkstra', 'bellman_ford', or 'astar'"),
        (lambda v, a, c: v.minimum_spanning_tree(method="boruvka"), "Unknown method: boruvka. Use 'kruskal' or 'prim'"),
    ],
)
def test_vantor_unknown_methods(db, weighted_chain, call, message):
    a, _, c = weighted_chain
    with pytest.raises(ValueError) as raised:
        call(db.as_vantor(), a, c)
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda v: v.shortest_path(0, 1, method=None), TypeError),
        (lambda v: v.minimum_spanning_tree(method=None), TypeError),
        (lambda v: v.shortest_path(0, None), TypeError),
        (lambda v: v.shortest_path(-1, 0, method="nope"), OverflowError),  # ids are converted first
        (lambda v: v.shortest_path(0, 1, weight=3, method="nope"), TypeError),
        (lambda v: v.max_flow(0, 1, capacity=1), TypeError),
        (lambda v: v.pagerank(damping=None), TypeError),
        (lambda v: v.pagerank(max_iter=-1), OverflowError),
        (lambda v: v.pagerank(tol=0), ValueError),
        (lambda v: v.betweenness_centrality(normalized=0), TypeError),
        (lambda v: v.louvain(resolution="x"), TypeError),
    ],
)
def test_vantor_argument_errors(db, call, error):
    build(db, [(0, 1)])
    with pytest.raises(error):
        call(db.as_vantor())


def test_vantor_spanning_trees(db):
    vantor = db.as_vantor()
    for method in ("kruskal", "prim"):
        assert vantor.minimum_spanning_tree(method=method) == {"edges": [], "total_weight": 0.0}
    a, b, c = build(db, [(0, 1, 1), (1, 2, 1), (0, 2, 3)])
    for method, call in (("kruskal", db.algorithms.kruskal), ("prim", db.algorithms.prim)):
        tree = vantor.minimum_spanning_tree(weight="w", method=method)
        assert tree == call(weight="w")
        assert tree["total_weight"] == 2.0


def test_vantor_components_and_stats(db):
    assert db.as_vantor().graph_stats() == {"nodes": 0, "edges": 0, "density": 0.0, "components": 0}
    a = db.create_node([]).id
    assert db.as_vantor().graph_stats() == {"nodes": 1, "edges": 0, "density": 0.0, "components": 1}
    b, c, d = build(db, [(0, 1), (1, 0), (1, 2)], count=3)
    vantor = db.as_vantor()
    stats = vantor.graph_stats()
    assert list(stats) == ["nodes", "edges", "density", "components"]
    assert stats == {"nodes": 4, "edges": 3, "density": 3 / 12, "components": 2}
    scc = vantor.strongly_connected_components()
    assert set(scc) == {a, b, c, d}
    assert scc[b] == scc[c] and len({scc[a], scc[b], scc[d]}) == 3
    cc = vantor.connected_components()
    assert cc[b] == cc[c] == cc[d] != cc[a]
    assert vantor.topological_sort() is None


def test_vantor_stats_on_a_chain(db):
    build(db, [(0, 1), (1, 2)])
    stats = db.as_vantor().graph_stats()
    assert stats == {"nodes": 3, "edges": 2, "density": pytest.approx(2 / 6), "components": 1}


def test_vantor_matches_the_algorithms_class(db):
    ids = build(db, random_edges(11, weights=True))
    s, t = ids[0], ids[1]
    vantor, algorithms = db.as_vantor(), db.algorithms
    pairs = [
        (vantor.all_pairs_shortest_paths("w"), algorithms.floyd_warshall("w")),
        (vantor.max_flow(s, t, "w"), algorithms.max_flow(s, t, "w")),
        (vantor.min_cost_max_flow(s, t, "w", "w"), algorithms.min_cost_max_flow(s, t, "w", "w")),
        (vantor.connected_components(), algorithms.connected_components()),
        (vantor.pagerank(damping=0.6, max_iter=20, tol=1e-8), pytest.approx(algorithms.pagerank(0.6, 20, 1e-8))),
        (vantor.betweenness_centrality(False), pytest.approx(algorithms.betweenness_centrality(False))),
        (vantor.louvain(0.5), algorithms.louvain(0.5)),
        (vantor.articulation_points(), algorithms.articulation_points()),
        (vantor.bridges(), algorithms.bridges()),
        (vantor.topological_sort(), algorithms.topological_sort()),
    ]
    for got, expected in pairs:
        assert got == expected
    groups = {}
    for node, number in vantor.strongly_connected_components().items():
        groups.setdefault(number, set()).add(node)
    assert sorted(map(sorted, groups.values())) == sorted(map(sorted, algorithms.strongly_connected_components()))
    with pytest.raises(ValueError, match="^Invalid source or sink node$"):
        vantor.max_flow(s, 999)
    with pytest.raises(ValueError, match="^Invalid source or sink node$"):
        vantor.min_cost_max_flow(999, t)
