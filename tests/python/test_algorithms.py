import inspect
import math
import random
import re
import threading

import networkx as nx
import pytest
from networkx.algorithms.link_analysis.pagerank_alg import _pagerank_python

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def build(db, edges, weight="w", extra=0):
    """Creates nodes 0..k and the edges (a, b) or (a, b, w); returns the node ids by index."""
    count = max([max(e[0], e[1]) for e in edges], default=-1) + 1 + extra
    ids = [db.create_node(["N"]).id for _ in range(count)]
    for e in edges:
        props = {weight: e[2]} if len(e) > 2 else None
        db.create_edge(ids[e[0]], ids[e[1]], "R", props)
    return ids


# --- The class and its call conventions ------------------------------------------------------

def test_class_shape(db):
    algorithms = db.algorithms
    assert isinstance(algorithms, tessarn.Algorithms)
    assert repr(algorithms) == "Algorithms()"
    assert db.algorithms is not db.algorithms
    with pytest.raises(TypeError):
        tessarn.Algorithms()
    with pytest.raises(AttributeError):
        db.algorithms = None
    assert tessarn.Algorithms.__doc__.startswith("Python algorithms interface.\n\n")
    assert tessarn.TessarnDB.algorithms.__doc__.startswith("Get the algorithms interface.\n\n")
    assert "path = db.algorithms.dijkstra(1, 5)" in tessarn.TessarnDB.algorithms.__doc__
    signatures = {
        "bfs": "(self, start)",
        "dijkstra": "(self, source, target=None, weight=None)",
        "astar": "(self, source, target, heuristic=None, weight=None)",
        "pagerank": "(self, damping=0.85, max_iterations=100, tolerance=1e-06)",
        "betweenness_centrality": "(self, normalized=True)",
        "closeness_centrality": "(self, wf_improved=False)",
        "degree_centrality": "(self, normalized=False)",
        "floyd_warshall": "(self, weight=None)",
    }
    for name, text in signatures.items():
        assert str(inspect.signature(getattr(tessarn.Algorithms, name))) == text
    firsts = {
        "bfs_layers": "BFS layers - returns nodes grouped by distance from start.",
        "connected_component_count": "Count the number of connected components.",
        "bellman_ford": "Bellman-Ford shortest path algorithm (handles negative weights).",
        "is_dag": "Check if the graph is a DAG.",
    }
    for name, first in firsts.items():
        assert inspect.getdoc(getattr(tessarn.Algorithms, name)).splitlines()[0] == first


def test_uninitialized_database_is_refused():
    raw = tessarn.TessarnDB.__new__(tessarn.TessarnDB)
    with pytest.raises(TypeError):
        raw.algorithms


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda a: a.bfs(-1), OverflowError),
        (lambda a: a.bfs(2**64), OverflowError),
        (lambda a: a.bfs("0"), TypeError),
        (lambda a: a.dfs(start=None), TypeError),
        (lambda a: a.dijkstra(0, -1), OverflowError),
        (lambda a: a.dijkstra(0, weight=5), TypeError),
        (lambda a: a.floyd_warshall(weight=b"w"), TypeError),
        (lambda a: a.pagerank(damping=None), TypeError),
        (lambda a: a.pagerank(tolerance="x"), TypeError),
        (lambda a: a.pagerank(max_iterations=-1), OverflowError),
        (lambda a: a.betweenness_centrality(normalized=1), TypeError),
        (lambda a: a.closeness_centrality(wf_improved=None), TypeError),
        (lambda a: a.degree_centrality(normalized="yes"), TypeError),
        (lambda a: a.astar(0, 1, heuristic=[1, 2]), TypeError),
        (lambda a: a.astar(0, 1, heuristic={"x": 1.0}), TypeError),
        (lambda a: a.astar(0, 1, heuristic={-1: 1.0}), OverflowError),
        (lambda a: a.astar(0, 1, heuristic={0: None}), TypeError),
    ],
)
def test_argument_errors(db, call, error):
    build(db, [(0, 1)])
    with pytest.raises(error):
        call(db.algorithms)


def test_argument_errors_name_the_parameter(db):
    with pytest.raises(TypeError, match="'start'"):
        db.algorithms.bfs(None)
    with pytest.raises(TypeError, match="'weight'"):
        db.algorithms.bellman_ford(0, weight=1)
    with pytest.raises(TypeError, match="'heuristic'"):
        db.algorithms.astar(0, 0, heuristic=(1,))
    with pytest.raises(TypeError, match="'normalized'"):
        db.algorithms.betweenness_centrality(normalized=1)


def test_accepted_argument_forms(db):
    a, b = build(db, [(0, 1)])
    algorithms = db.algorithms
    assert algorithms.pagerank(damping=1) == algorithms.pagerank(damping=1.0)
    assert algorithms.pagerank(max_iterations=0) == {a: 0.5, b: 0.5}
    assert algorithms.dijkstra(source=a, target=None, weight=None) == {a: 0.0, b: 1.0}
    assert algorithms.astar(a, b, heuristic={a: 1, b: 0.0}) == (1.0, [a, b])


def test_heuristic_that_changes_its_dict_while_converted(db):
    a, b = build(db, [(0, 1)])
    heuristic = {}

    class Rewriting:
        """An estimate whose conversion empties the dict and refills it with fresh objects."""

        def __float__(self):
            heuristic.clear()
            heuristic.update({10**6 + i: float(i) for i in range(100)})
            return 0.5

    heuristic.update({a: Rewriting(), b: 0.0})
    # The items taken before the conversion ran are the ones used.
    assert db.algorithms.astar(a, b, heuristic=heuristic) == (1.0, [a, b])


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda a: a.pagerank(damping=1.5), "damping must be between 0 and 1, not 1.5"),
        (lambda a: a.pagerank(damping=-0.01), "damping must be between 0 and 1, not -0.01"),
        (lambda a: a.pagerank(damping=math.nan), "damping must be between 0 and 1, not nan"),
        (lambda a: a.pagerank(tolerance=0), "tolerance must be greater than 0, not 0.0"),
        (lambda a: a.pagerank(tolerance=-1e-6), "tolerance must be greater than 0, not -1e-06"),
        (lambda a: a.pagerank(tolerance=math.nan), "tolerance must be greater than 0, not nan"),
        (lambda a: a.louvain(resolution=math.nan), "resolution must be finite, not nan"),
        (lambda a: a.louvain(resolution=math.inf), "resolution must be finite, not inf"),
        (lambda a: a.louvain(resolution=-math.inf), "resolution must be finite, not -inf"),
        (lambda a: a.astar(0, 1, heuristic={1: math.nan}), "heuristic for node 1 must not be NaN"),
    ],
)
def test_float_arguments_without_meaning_are_refused(db, call, name):
    build(db, [(0, 1)])
    with pytest.raises(ValueError, match=f"^{re.escape(name)}$"):
        call(db.algorithms)


def test_float_argument_boundaries_are_accepted(db):
    a, b = build(db, [(0, 1)])
    algorithms = db.algorithms
    # Damping 0 spreads nothing along edges; 1 keeps no teleport share.
    assert algorithms.pagerank(damping=0) == {a: 0.5, b: 0.5}
    ranks = algorithms.pagerank(damping=1, tolerance=math.inf)  # stops after one iteration
    assert ranks == {a: 0.25, b: 0.75}
    assert algorithms.louvain(resolution=-2.5)["num_communities"] >= 1
    assert algorithms.astar(a, b, heuristic={a: math.inf, b: -1}) == (1.0, [a, b])


NAN_CALLS = [
    ("dijkstra to a target", lambda a, s, t: a.dijkstra(s, t, weight="w")),
    ("dijkstra", lambda a, s, t: a.dijkstra(s, weight="w")),
    ("astar", lambda a, s, t: a.astar(s, t, weight="w")),
    ("bellman_ford", lambda a, s, t: a.bellman_ford(s, weight="w")),
    ("floyd_warshall", lambda a, s, t: a.floyd_warshall(weight="w")),
    ("kruskal", lambda a, s, t: a.kruskal(weight="w")),
    ("prim", lambda a, s, t: a.prim(weight="w")),
    ("max_flow", lambda a, s, t: a.max_flow(s, t, capacity="w")),
    ("min_cost_max_flow capacity", lambda a, s, t: a.min_cost_max_flow(s, t, capacity="w")),
    ("min_cost_max_flow cost", lambda a, s, t: a.min_cost_max_flow(s, t, cost="w")),
]


@pytest.mark.parametrize("label, call", NAN_CALLS, ids=[c[0] for c in NAN_CALLS])
def test_nan_edge_values_are_refused_naming_the_edge(db, label, call):
    # Left alone, a NaN weight made the algorithms disagree: Dijkstra returned (nan, path) where A*
    # and Floyd-Warshall skipped the edge.
    a, b, c, d = build(db, [(0, 1, 1.0), (1, 3, 1.0), (0, 2, 1.0), (2, 3, 1.0)])
    bad = db.create_edge(c, d, "R", {"w": math.nan}).id
    algorithms = db.algorithms
    with pytest.raises(ValueError, match=f"^Invalid value: property 'w' of edge {bad} is NaN$"):
        call(algorithms, a, d)
    # A NaN on an edge that was deleted is never read.
    db.delete_edge(bad)
    call(algorithms, a, d)
    again = db.create_edge(c, d, "R", {"w": math.nan}).id
    with pytest.raises(ValueError, match=f"edge {again} is NaN"):
        call(algorithms, a, d)
    db.set_edge_property(again, "w", 2)
    call(algorithms, a, d)


def test_large_results_are_ordinary_dicts(db):
    # Large dicts are created with room for their entries up front; they must behave like any
    # other dict afterwards.
    n = 30000
    ids = build(db, [(i, (i * 7 + 1) % n) for i in range(n)])
    ranks = db.algorithms.pagerank(max_iterations=3)
    assert len(ranks) == n and set(ranks) == set(ids)
    assert math.fsum(ranks.values()) == pytest.approx(1.0)
    copy = dict(ranks)
    assert ranks == copy
    for v in ids[::3]:
        del ranks[v]
    ranks["extra"] = 1.0
    assert len(ranks) == n - len(ids[::3]) + 1
    assert all(ranks[v] == copy[v] for v in ids[1::3])
    components = db.algorithms.connected_components()
    assert len(components) == n and components == dict(components.items())


# --- Results, edge cases and result shapes ----------------------------------------------------

def test_traversals_and_missing_starts(db):
    a, b, c = build(db, [(0, 1), (1, 2), (0, 2)])
    algorithms = db.algorithms
    assert algorithms.bfs(a) == [a, b, c]
    assert algorithms.bfs_layers(a) == [[a], [b, c]]
    assert algorithms.dfs(a) == [c, b, a]
    assert algorithms.dfs_all() == [c, b, a]
    assert algorithms.bfs(c) == [c]
    for call in (algorithms.bfs, algorithms.bfs_layers, algorithms.dfs):
        assert call(999) == []
    db.delete_node(a)
    assert algorithms.bfs(a) == []


def test_empty_store(db):
    algorithms = db.algorithms
    assert algorithms.dfs_all() == []
    assert algorithms.connected_components() == {}
    assert algorithms.connected_component_count() == 0
    assert algorithms.strongly_connected_components() == []
    assert algorithms.topological_sort() == []
    assert algorithms.is_dag() is True
    assert algorithms.pagerank() == {}
    assert algorithms.floyd_warshall() == {}
    assert algorithms.degree_centrality() == {}
    assert algorithms.dijkstra(0) == {}
    assert algorithms.bellman_ford(0) == {"distances": {}, "predecessors": {}, "has_negative_cycle": False}


def test_shortest_paths(db):
    a, b, c = build(db, [(0, 1, 1), (1, 2, 1), (0, 2, 3)])
    algorithms = db.algorithms
    assert algorithms.dijkstra(a, c, weight="w") == (2.0, [a, b, c])
    assert algorithms.dijkstra(a, weight="w") == {a: 0.0, b: 1.0, c: 2.0}
    assert algorithms.dijkstra(c, a, weight="w") is None
    assert algorithms.dijkstra(a, 999, weight="w") is None
    assert algorithms.astar(a, c, weight="w") == (2.0, [a, b, c])
    assert algorithms.astar(a, a, weight="w") == (0.0, [a])
    assert algorithms.astar(999, a) is None
    assert algorithms.dijkstra(a, c) == (1.0, [a, c])  # no weight: hop counts
    result = algorithms.bellman_ford(a, weight="w")
    assert list(result) == ["distances", "predecessors", "has_negative_cycle"]
    assert result == {"distances": {a: 0.0, b: 1.0, c: 2.0}, "predecessors": {b: a, c: b}, "has_negative_cycle": False}


def test_weight_values_follow_the_weight_rule(db):
    a, b = build(db, [], extra=2)
    cases = [(5, 5.0), (2.5, 2.5), ("5", 1.0), (True, 1.0), (None, 1.0), ([1], 1.0)]
    for stored, expected in cases:
        props = None if stored is None else {"w": stored}
        edge = db.create_edge(a, b, "R", props)
        assert db.algorithms.dijkstra(a, b, weight="w") == (expected, [a, b]), stored
        db.delete_edge(edge.id)


def test_negative_weights_and_cycles(db):
    # Negative edges without a cycle: Dijkstra settles nodes again and returns true distances.
    a, b, c, d = build(db, [(0, 1, 5), (0, 2, 2), (1, 2, -4), (2, 3, 1)])
    algorithms = db.algorithms
    assert algorithms.dijkstra(a, weight="w") == {a: 0.0, b: 5.0, c: 1.0, d: 2.0}
    # With a target the answer agrees: the search goes on after d is popped, and b->c improves it.
    assert algorithms.dijkstra(a, d, weight="w") == (2.0, [a, b, c, d])
    assert algorithms.astar(a, d, weight="w") == (2.0, [a, b, c, d])
    # A reachable negative cycle: the searches refuse instead of running forever.
    db.create_edge(c, b, "R", {"w": 1})
    for call in (
        lambda: algorithms.dijkstra(a, weight="w"),
        lambda: algorithms.dijkstra(a, d, weight="w"),
        lambda: algorithms.astar(a, d, weight="w"),
    ):
        with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
            call()
    assert algorithms.bellman_ford(a, weight="w")["has_negative_cycle"] is True
    assert algorithms.dijkstra(d, weight="w") == {d: 0.0}  # the cycle is not reachable from d
    assert algorithms.dijkstra(a) == {a: 0.0, b: 1.0, c: 1.0, d: 2.0}  # unweighted: no cycle


def test_deleted_nodes_take_their_edges_along(db):
    a, x, b = build(db, [(0, 1), (1, 2), (0, 2)])
    algorithms = db.algorithms
    assert algorithms.bfs(a) == [a, x, b]  # the cached snapshot must not outlive the deletion
    db.delete_node(x)
    assert algorithms.bfs(a) == [a, b]
    assert algorithms.topological_sort() == [a, b]
    assert algorithms.is_dag() is True
    assert algorithms.betweenness_centrality() == {a: 0.0, b: 0.0}
    assert sorted(algorithms.connected_components()) == [a, b]
    assert algorithms.degree_centrality()[a] == {"in_degree": 0, "out_degree": 1, "total_degree": 1}
    # Nor can an edge reach an id the store never handed out.
    with pytest.raises(RuntimeError, match="Node not found: 1000000000000"):
        db.create_edge(b, 10**12, "R")
    assert algorithms.bfs(b) == [b]


def test_result_shapes(db):
    a, b, c = build(db, [(0, 1), (1, 0)], extra=1)
    algorithms = db.algorithms
    components = algorithms.strongly_connected_components()
    assert sorted(sorted(group) for group in components) == [[a, b], [c]]
    db2 = tessarn.TessarnDB()
    p, q = build(db2, [(0, 1)])
    assert db2.algorithms.degree_centrality() == {
        p: {"in_degree": 0, "out_degree": 1, "total_degree": 1},
        q: {"in_degree": 1, "out_degree": 0, "total_degree": 1},
    }
    assert list(db2.algorithms.degree_centrality()[p]) == ["in_degree", "out_degree", "total_degree"]
    assert db2.algorithms.degree_centrality(normalized=True) == {p: 1.0, q: 1.0}
    assert db2.algorithms.floyd_warshall() == {(p, p): 0.0, (p, q): 1.0, (q, q): 0.0}
    db3 = tessarn.TessarnDB()
    r, s = build(db3, [], extra=2)
    assert db3.algorithms.floyd_warshall() == {(r, r): 0.0, (s, s): 0.0}
    assert db3.algorithms.is_dag() is True
    db3.create_edge(r, r, "R")
    assert db3.algorithms.is_dag() is False
    assert db3.algorithms.topological_sort() is None


def test_centrality_on_a_chain(db):
    a, b, c = build(db, [(0, 1), (1, 2)])
    algorithms = db.algorithms
    assert algorithms.closeness_centrality() == {a: 2 / 3, b: 1.0, c: 0.0}
    assert algorithms.closeness_centrality(wf_improved=True) == {a: 2 / 3, b: 0.5, c: 0.0}
    assert algorithms.betweenness_centrality() == {a: 0.0, b: 1.0, c: 0.0}
    assert algorithms.betweenness_centrality(normalized=False) == {a: 0.0, b: 1.0, c: 0.0}
    ranks = tessarn.TessarnDB()
    p, q = build(ranks, [(0, 1)])
    pr = ranks.algorithms.pagerank(tolerance=1e-12)
    assert pr[p] == pytest.approx(0.3509, abs=1e-4) and pr[q] == pytest.approx(0.6491, abs=1e-4)


# --- The snapshot cache -----------------------------------------------------------------------

def test_results_follow_every_change(db):
    a, b, c = build(db, [(0, 1, 1), (1, 2, 1), (0, 2, 3)])
    algorithms = db.algorithms
    assert algorithms.dijkstra(a, c, weight="w") == (2.0, [a, b, c])
    assert algorithms.dijkstra(a, c, weight="w") == (2.0, [a, b, c])  # reused
    db.set_edge_property(2, "w", 1.5)
    assert algorithms.dijkstra(a, c, weight="w") == (1.5, [a, c])
    assert algorithms.dijkstra(a, c) == (1.0, [a, c])
    db.delete_edge(2)
    assert algorithms.dijkstra(a, c, weight="w") == (2.0, [a, b, c])
    d = db.create_node([]).id
    assert algorithms.bfs_layers(a) == [[a], [b], [c]]
    db.create_edge(a, d, "R")
    assert algorithms.bfs_layers(a) == [[a], [b, d], [c]]
    db.delete_node(b)
    assert sorted(algorithms.connected_components()) == [a, c, d]
    # The same answers as a database that was never read before.
    fresh = tessarn.TessarnDB()
    build(fresh, [(0, 1, 1), (1, 2, 1), (0, 3)])
    fresh.delete_node(1)
    assert fresh.algorithms.connected_components() == algorithms.connected_components()
    assert fresh.algorithms.dijkstra(a, weight="w") == algorithms.dijkstra(a, weight="w")


def test_concurrent_callers(db):
    rng = random.Random(5)
    ids = build(db, [(rng.randrange(300), rng.randrange(300), rng.random()) for _ in range(1500)])
    expected = db.algorithms.pagerank()
    expected_paths = db.algorithms.dijkstra(ids[0], weight="w")
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append((db.algorithms.pagerank(), db.algorithms.dijkstra(ids[0], weight="w")))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    db.create_node([])  # a change while the threads run
    for t in threads:
        t.join()
    assert not errors
    n = db.node_count
    for pr, paths in results:
        assert paths == expected_paths
        assert len(pr) in (n - 1, n)
        if len(pr) == n - 1:
            assert pr == expected


# --- Differential tests against NetworkX ------------------------------------------------------

class Case:
    """A random store and the NetworkX graphs that hold what the algorithms see.

    seen: the visible nodes, every deleted node reached through an undeleted edge from them, and
          the undeleted edges leaving these nodes (traversals, Dijkstra, closeness, SCC). Deleting
          a node deletes its edges, so no deleted node is reached and seen equals core.
    core: seen restricted to the visible nodes (components, betweenness, PageRank, Floyd-Warshall).
    bf:   seen without the edges leaving deleted nodes (Bellman-Ford relaxes only the edges of
          enumerated nodes).
    Every edge carries "w", its weight by the weight rule (int -> float, float, else 1.0).
    """

    def __init__(self, seed, n, m, parallel=True, dag=False):
        rng = random.Random(seed)
        self.db = tessarn.TessarnDB()
        ids = [self.db.create_node(["N"]).id for _ in range(n)]
        edges = []
        while len(edges) < m:
            u, v = rng.randrange(n), rng.randrange(n)
            if dag and u >= v:
                continue
            if not parallel and any(e[0] == u and e[1] == v for e in edges):
                continue
            kind = rng.random()
            if kind < 0.35:
                value, weight = rng.randint(0, 9), None
                weight = float(value)
            elif kind < 0.7:
                value = weight = rng.uniform(0.1, 9.0)
            elif kind < 0.85:
                value, weight = None, 1.0
            else:
                value, weight = "7", 1.0
            props = None if value is None else {"w": value}
            edges.append((u, v, self.db.create_edge(ids[u], ids[v], "R", props).id, weight))
        deleted_edges = set(rng.sample([e[2] for e in edges], m // 10))
        for e in deleted_edges:
            assert self.db.delete_edge(e)
        deleted_nodes = set(rng.sample(ids, n // 8))
        for v in deleted_nodes:
            assert self.db.delete_node(v)  # and its edges
        self.visible = [v for v in ids if v not in deleted_nodes]
        live = [
            (ids[u], ids[v], w)
            for u, v, e, w in edges
            if e not in deleted_edges and ids[u] not in deleted_nodes and ids[v] not in deleted_nodes
        ]
        every = nx.MultiDiGraph()
        every.add_nodes_from(self.visible)
        every.add_nodes_from(ids)
        for u, v, w in live:
            every.add_edge(u, v, w=w)
        reach = set(self.visible)
        for v in self.visible:
            reach |= nx.descendants(every, v)
        self.seen = every.subgraph([v for v in every if v in reach]).copy()
        self.core = self.seen.subgraph(self.visible).copy()
        self.bf = self.seen.copy()
        self.bf.remove_edges_from([(u, v, k) for u, v, k in self.seen.edges(keys=True) if u in deleted_nodes])
        self.sources = self.visible[:: max(1, len(self.visible) // 4)]


SIZES = [(seed, n, m) for seed in (1, 2, 3) for n, m in ((6, 12), (24, 60), (60, 180))]


def sets(groups):
    return {frozenset(g) for g in groups}


@pytest.mark.parametrize("seed, n, m", SIZES)
def test_differential_traversal_and_components(seed, n, m):
    case = Case(seed, n, m)
    algorithms = case.db.algorithms
    for s in case.sources:
        assert algorithms.bfs(s) == [s] + [v for _, v in nx.bfs_edges(case.seen, s)]
        assert algorithms.bfs_layers(s) == [list(layer) for layer in nx.bfs_layers(case.seen, s)]
        assert algorithms.dfs(s) == list(nx.dfs_postorder_nodes(case.seen, s))
    # seen lists the visible nodes first, ascending: the same roots in the same order.
    assert algorithms.dfs_all() == list(nx.dfs_postorder_nodes(case.seen))
    assert sets(algorithms.strongly_connected_components()) == sets(nx.strongly_connected_components(case.seen))
    weak = algorithms.connected_components()
    assert set(weak) == set(case.visible)
    groups = {}
    for node, number in weak.items():
        groups.setdefault(number, set()).add(node)
    assert sorted(groups) == list(range(len(groups)))
    assert sets(groups.values()) == sets(nx.weakly_connected_components(case.core))
    assert algorithms.connected_component_count() == nx.number_weakly_connected_components(case.core)
    assert algorithms.is_dag() == nx.is_directed_acyclic_graph(case.core)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_differential_topological_sort(seed):
    case = Case(seed, 40, 100, dag=True)
    order = case.db.algorithms.topological_sort()
    assert order is not None and sorted(order) == sorted(case.visible)
    assert nx.is_directed_acyclic_graph(case.core)
    rank = {v: i for i, v in enumerate(order)}
    assert all(rank[u] < rank[v] for u, v in case.core.edges())


@pytest.mark.parametrize("seed, n, m", SIZES)
def test_differential_shortest_paths(seed, n, m):
    case = Case(seed, n, m)
    algorithms = case.db.algorithms
    for s in case.sources:
        expected = nx.single_source_dijkstra_path_length(case.seen, s, weight="w")
        got = algorithms.dijkstra(s, weight="w")
        assert got.keys() == expected.keys()
        for v, d in expected.items():
            assert got[v] == pytest.approx(d)
            if v not in case.visible:  # reached through an edge, but not a valid target
                assert algorithms.dijkstra(s, v, weight="w") is None and algorithms.astar(s, v) is None
                continue
            found = algorithms.dijkstra(s, v, weight="w")
            assert found[0] == pytest.approx(d)
            assert found[1][0] == s and found[1][-1] == v
            assert sum(min(e["w"] for e in case.seen[x][y].values()) for x, y in zip(found[1], found[1][1:])) == pytest.approx(d)
            star = algorithms.astar(s, v, weight="w")
            assert star[0] == pytest.approx(d)
        bf = algorithms.bellman_ford(s, weight="w")
        assert bf["has_negative_cycle"] is False
        expected_bf = nx.single_source_bellman_ford_path_length(case.bf, s, weight="w")
        assert bf["distances"] == pytest.approx(expected_bf)
        assert set(bf["predecessors"]) == set(expected_bf) - {s}
    expected_fw = nx.floyd_warshall(case.core, weight="w")
    expected_pairs = {(u, v): d for u, row in expected_fw.items() for v, d in row.items() if d != math.inf}
    got_fw = algorithms.floyd_warshall(weight="w")
    assert got_fw.keys() == expected_pairs.keys()
    assert got_fw == pytest.approx(expected_pairs)


@pytest.mark.parametrize("seed, n, m", SIZES)
def test_differential_centrality(seed, n, m):
    case = Case(seed, n, m)
    algorithms = case.db.algorithms
    k = len(case.visible)
    degrees = algorithms.degree_centrality()
    assert set(degrees) == set(case.visible)
    for v in case.visible:
        # In-degree counts the edges from visible nodes; out-degree every edge leaving the node.
        entry = {"in_degree": case.core.in_degree(v), "out_degree": case.seen.out_degree(v)}
        entry["total_degree"] = entry["in_degree"] + entry["out_degree"]
        assert degrees[v] == entry
    normalized = algorithms.degree_centrality(normalized=True)
    assert normalized == pytest.approx({v: d["total_degree"] / (k - 1) for v, d in degrees.items()})

    # Closeness here follows out-going distances; NetworkX's directed closeness uses in-coming
    # ones, so it is asked on the reversed graph. Its Wasserman-Faust factor divides by the size of
    # the graph it is given (seen, which includes reached deleted nodes); ours by the number of
    # visible nodes.
    reverse = case.seen.reverse()
    plain = nx.closeness_centrality(reverse, wf_improved=False)
    improved = nx.closeness_centrality(reverse, wf_improved=True)
    scale = (len(case.seen) - 1) / (k - 1)
    assert algorithms.closeness_centrality() == pytest.approx({v: plain[v] for v in case.visible})
    assert algorithms.closeness_centrality(wf_improved=True) == pytest.approx(
        {v: improved[v] * scale for v in case.visible}
    )

    # PageRank agrees within a tolerance (both iterate to 1e-10; the orders of summation differ).
    ranks = algorithms.pagerank(tolerance=1e-12, max_iterations=1000)
    expected = _pagerank_python(case.core, alpha=0.85, max_iter=1000, tol=1e-12, weight="none")
    assert ranks == pytest.approx(expected, abs=1e-8)


@pytest.mark.parametrize("seed, n, m", SIZES)
def test_differential_betweenness(seed, n, m):
    # NetworkX counts parallel edges as one shortest path, so this graph has none (the parallel
    # edge count is covered by the C++ tests). Normalized betweenness here uses the factor
    # 2 / ((n-1)(n-2)), twice NetworkX's directed 1 / ((n-1)(n-2)).
    case = Case(seed, n, m, parallel=False)
    algorithms = case.db.algorithms
    raw = nx.betweenness_centrality(case.core, normalized=False)
    assert algorithms.betweenness_centrality(normalized=False) == pytest.approx(raw)
    normalized = nx.betweenness_centrality(case.core, normalized=True)
    assert algorithms.betweenness_centrality() == pytest.approx({v: 2 * x for v, x in normalized.items()})
