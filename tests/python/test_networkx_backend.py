# The NetworkX backend against NetworkX itself: every registered function on a table of graphs
# (empty, isolated nodes, directed and undirected, self-loops, parallel edges, keys that are not
# 0..n-1), with the exceptions NetworkX raises for missing or unreachable nodes, and the dispatch
# machinery (the call really reaches the backend, refused arguments fall back).

import itertools
import logging
import random
import subprocess
import sys
import warnings

import pytest

nx = pytest.importorskip("networkx", minversion="3.4")
pytest.importorskip("numpy")

from tessarn import backend as tessarn_backend  # noqa: E402

BACKEND = "tessarn"


@pytest.fixture(autouse=True)
def quiet_cache_note():
    # NetworkX warns each time it reuses a converted graph from its cache.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Note: conversions to backend graphs")
        yield


@pytest.fixture
def dispatched(caplog):
    """Asserts, at the end of the test, that NetworkX handed the calls to the backend."""
    caplog.set_level(logging.DEBUG, logger="networkx.utils.backends")
    yield
    assert any(f"Using backend '{BACKEND}'" in r.getMessage() for r in caplog.get_records("call"))


def random_graph(seed, cls, nodes=14, edges=26, loops=2, keys=None):
    rng = random.Random(seed)
    G = cls()
    names = keys or list(range(nodes))
    rng.shuffle(names)  # node order differs from key order
    G.add_nodes_from(names)
    for _ in range(edges):
        G.add_edge(rng.choice(names), rng.choice(names), weight=rng.randint(1, 5), capacity=rng.randint(0, 4))
    for _ in range(loops):
        v = rng.choice(names)
        G.add_edge(v, v, weight=2, capacity=1)
    return G


def graph_table(directed):
    cls, multi = (nx.DiGraph, nx.MultiDiGraph) if directed else (nx.Graph, nx.MultiGraph)
    isolated = cls()
    isolated.add_nodes_from("abc")
    isolated.add_edge("a", "b")
    path = cls()
    nx.add_path(path, [3, 1, 4, 5, 9, 2])
    two_cycles = cls([(0, 1), (1, 2), (2, 0), (2, 3), (3, 4), (4, 5), (5, 3), (6, 7)])
    return [
        pytest.param(cls(), id="empty"),
        pytest.param(isolated, id="isolated"),
        pytest.param(path, id="path"),
        pytest.param(two_cycles, id="two-cycles"),
        pytest.param(random_graph(1, cls), id="random"),
        pytest.param(random_graph(2, cls, nodes=30, edges=40, keys=[f"n{i}" for i in range(30)]), id="str-keys"),
        pytest.param(random_graph(3, cls, nodes=12, edges=10, keys=list(range(100, 112))), id="sparse"),
        pytest.param(random_graph(4, multi), id="multi"),
    ]


DIRECTED = graph_table(True)
UNDIRECTED = graph_table(False)
ALL = DIRECTED + UNDIRECTED


def assert_close(got, want, tol):
    assert list(got) == list(want)  # same keys, in the same order
    for k in want:
        assert got[k] == pytest.approx(want[k], abs=tol), k


def outcome(call):
    try:
        return ("value", call())
    except Exception as e:  # noqa: BLE001 - the exception itself is what is compared
        return ("raised", type(e), str(e))


# Scores.

@pytest.mark.parametrize("G", ALL)
@pytest.mark.parametrize("alpha", [0.85, 0.5])
def test_pagerank_matches_networkx(G, alpha, dispatched):
    pytest.importorskip("scipy")  # NetworkX's own version needs it
    # weight=None: the random graphs carry varying weights, which the backend leaves to NetworkX.
    got = nx.pagerank(G, alpha=alpha, weight=None, backend=BACKEND)
    want = nx.pagerank(G, alpha=alpha, weight=None, tol=1e-12, max_iter=1000)
    # NetworkX stops once the L1 change is below n * tol, so its own answer is that far off.
    assert_close(got, want, 1e-5)


def test_pagerank_fails_to_converge_when_networkx_does():
    pytest.importorskip("scipy")
    G = random_graph(5, nx.DiGraph, nodes=40, edges=120)
    for max_iter in (0, 1, 3):
        with pytest.raises(nx.PowerIterationFailedConvergence):
            nx.pagerank(G, max_iter=max_iter, weight=None, backend=BACKEND)
    assert outcome(lambda: sorted(nx.pagerank(G, max_iter=30, weight=None, backend=BACKEND))) == outcome(
        lambda: sorted(nx.pagerank(G, max_iter=30, weight=None))
    )


def test_pagerank_with_equal_weights_and_refused_arguments():
    pytest.importorskip("scipy")
    G = nx.DiGraph([(0, 1, {"weight": 3}), (1, 2, {"weight": 3}), (2, 0, {"weight": 3}), (2, 3, {"weight": 3})])
    assert_close(nx.pagerank(G, backend=BACKEND), nx.pagerank(G, tol=1e-12), 1e-5)
    G[0][1]["weight"] = 1
    G.__networkx_cache__.clear()
    with pytest.raises(NotImplementedError):  # weights that differ
        nx.pagerank(G, backend=BACKEND)
    for refused in [dict(personalization={0: 1}), dict(alpha=1.5), dict(tol=0), dict(max_iter=2.5)]:
        with pytest.raises(NotImplementedError, match="for the given arguments"):
            nx.pagerank(G, backend=BACKEND, **refused)


@pytest.mark.parametrize("G", ALL)
@pytest.mark.parametrize("normalized", [True, False])
def test_betweenness_matches_networkx(G, normalized, dispatched):
    got = nx.betweenness_centrality(G, normalized=normalized, backend=BACKEND)
    assert_close(got, nx.betweenness_centrality(G, normalized=normalized), 1e-9)
    if len(G):
        # k equal to the node count is the exact computation.
        got = nx.betweenness_centrality(G, k=len(G), normalized=normalized, backend=BACKEND)
        assert_close(got, nx.betweenness_centrality(G, normalized=normalized), 1e-9)


@pytest.mark.parametrize("G", ALL)
@pytest.mark.parametrize("wf_improved", [True, False])
def test_closeness_matches_networkx(G, wf_improved, dispatched):
    got = nx.closeness_centrality(G, wf_improved=wf_improved, backend=BACKEND)
    assert_close(got, nx.closeness_centrality(G, wf_improved=wf_improved), 1e-12)
    for u in list(G)[:3]:
        assert nx.closeness_centrality(G, u=u, wf_improved=wf_improved, backend=BACKEND) == pytest.approx(
            nx.closeness_centrality(G, u=u, wf_improved=wf_improved)
        )
    assert outcome(lambda: nx.closeness_centrality(G, u="missing", backend=BACKEND)) == outcome(
        lambda: nx.closeness_centrality(G, u="missing")
    )


# Components and structure: exact, including the order NetworkX yields things in.

@pytest.mark.parametrize("G", UNDIRECTED)
def test_undirected_structure_matches_networkx(G, dispatched):
    assert list(nx.connected_components(G, backend=BACKEND)) == list(nx.connected_components(G))
    assert nx.number_connected_components(G, backend=BACKEND) == nx.number_connected_components(G)
    assert list(nx.bridges(G, backend=BACKEND)) == list(nx.bridges(G))
    assert nx.is_directed_acyclic_graph(G, backend=BACKEND) is False


@pytest.mark.parametrize("G", DIRECTED)
def test_directed_structure_matches_networkx(G, dispatched):
    assert list(nx.strongly_connected_components(G, backend=BACKEND)) == list(nx.strongly_connected_components(G))
    assert nx.number_strongly_connected_components(G, backend=BACKEND) == nx.number_strongly_connected_components(G)
    assert nx.is_directed_acyclic_graph(G, backend=BACKEND) == nx.is_directed_acyclic_graph(G)


@pytest.mark.parametrize("G", [p for p in ALL if "multi" not in p.id])
def test_core_number_matches_networkx(G):
    H = G.copy()
    H.remove_edges_from(list(nx.selfloop_edges(H)))
    if H.is_directed():
        H.remove_edges_from([(u, v) for u, v in list(H.edges) if H.has_edge(v, u)])
    assert list(nx.core_number(H, backend=BACKEND).items()) == list(nx.core_number(H).items())
    if nx.number_of_selfloops(G):
        assert outcome(lambda: nx.core_number(G, backend=BACKEND)) == outcome(lambda: nx.core_number(G))


def test_directed_dag_and_undirected_only_functions():
    dag = nx.DiGraph([(0, 1), (1, 2), (0, 2)])
    assert nx.is_directed_acyclic_graph(dag, backend=BACKEND) is True
    dag.add_edge(2, 2)
    assert nx.is_directed_acyclic_graph(dag, backend=BACKEND) is False
    with pytest.raises(nx.NetworkXNotImplemented):
        list(nx.connected_components(dag, backend=BACKEND))
    with pytest.raises(nx.NetworkXNotImplemented):
        list(nx.strongly_connected_components(nx.Graph(dag), backend=BACKEND))


# Reachability and path lengths.

@pytest.mark.parametrize("G", ALL)
def test_reachability_matches_networkx(G, dispatched):
    nodes = list(G)[:4]
    for source, target in itertools.product(nodes + ["missing", ["unhashable"]], repeat=2):
        assert outcome(lambda: nx.has_path(G, source, target, backend=BACKEND)) == outcome(
            lambda: nx.has_path(G, source, target)
        )
    for v in nodes + ["missing", ["unhashable"]]:
        for f in (nx.descendants, nx.ancestors):
            assert outcome(lambda: f(G, v, backend=BACKEND)) == outcome(lambda: f(G, v))


@pytest.mark.parametrize("G", ALL)
@pytest.mark.parametrize("weight,method", [(None, "dijkstra"), ("weight", "dijkstra"), ("weight", "bellman-ford")])
def test_shortest_path_length_matches_networkx(G, weight, method, dispatched):
    nodes = list(G)[:4] + ["missing"]

    def both(**kw):
        got = outcome(lambda: nx.shortest_path_length(G, weight=weight, method=method, backend=BACKEND, **kw))
        want = outcome(lambda: nx.shortest_path_length(G, weight=weight, method=method, **kw))
        assert got == want, kw
        if got[0] == "value" and isinstance(want[1], dict):
            # Same numbers of the same type (int lengths stay int).
            assert [type(x) for x in got[1].values()] == [type(want[1][k]) for k in got[1]]
            if weight is None and "target" not in kw:  # breadth-first order, as NetworkX lists them
                assert list(got[1]) == list(want[1])

    for source, target in itertools.product(nodes, repeat=2):
        both(source=source, target=target)
    for v in nodes:
        both(source=v)
        both(target=v)
    got = dict(nx.shortest_path_length(G, weight=weight, method=method, backend=BACKEND))
    assert got == dict(nx.shortest_path_length(G, weight=weight, method=method))
    with pytest.raises(ValueError, match="method not supported"):
        nx.shortest_path_length(G, weight=weight, method="nope", backend=BACKEND)


def test_shortest_path_length_float_and_negative_weights():
    G = nx.DiGraph()
    G.add_weighted_edges_from([(0, 1, 0.5), (1, 2, 0.25), (0, 2, 1.0), (2, 3, 2)])
    assert nx.shortest_path_length(G, 0, weight="weight", backend=BACKEND) == nx.shortest_path_length(
        G, 0, weight="weight"
    )
    assert nx.shortest_path_length(G, 0, 3, weight="weight", backend=BACKEND) == 2.75
    G.add_edge(3, 0, weight=-1)
    with pytest.raises(NotImplementedError):
        nx.shortest_path_length(G, 0, weight="weight", backend=BACKEND)


# Flows.

@pytest.mark.parametrize("G", [p for p in ALL if "multi" not in p.id])
def test_maximum_flow_value_matches_networkx(G, dispatched):
    nodes = list(G)[:4] + ["missing"]
    for s, t in itertools.product(nodes, repeat=2):
        got = outcome(lambda: nx.maximum_flow_value(G, s, t, backend=BACKEND))
        want = outcome(lambda: nx.maximum_flow_value(G, s, t))
        assert got == want, (s, t)
        if got[0] == "value":
            assert type(got[1]) is type(want[1])


def test_maximum_flow_value_uncapacitated_edges():
    G = nx.DiGraph()
    G.add_edge("s", "a", capacity=3)
    G.add_edge("a", "t")  # no capacity: unbounded
    G.add_edge("s", "b")
    G.add_edge("b", "c", capacity=2.5)
    G.add_edge("c", "t")
    assert nx.maximum_flow_value(G, "s", "t", backend=BACKEND) == nx.maximum_flow_value(G, "s", "t") == 5.5
    G.add_edge("b", "t")
    for backend in (BACKEND, None):
        with pytest.raises(nx.NetworkXUnbounded):
            nx.maximum_flow_value(G, "s", "t", backend=backend)


# Dispatch.

def test_backend_graph_passed_directly_and_round_trip():
    G = random_graph(6, nx.MultiDiGraph, keys=[f"k{i}" for i in range(14)])
    G.graph["name"] = "g"
    tg = tessarn_backend.TessarnGraph.from_networkx(G)
    assert tg.__networkx_backend__ == BACKEND
    assert (len(tg), tg.number_of_edges(), tg.is_directed(), tg.is_multigraph()) == (
        len(G), G.number_of_edges(), True, True)
    assert nx.shortest_path_length(tg, "k0", weight="weight") == nx.shortest_path_length(G, "k0", weight="weight")
    assert nx.utils.graphs_equal(tessarn_backend.convert_to_nx(tg), G)
    U = nx.Graph(G)
    assert nx.utils.graphs_equal(tessarn_backend.TessarnGraph.from_networkx(U).to_networkx(), U)


@pytest.mark.parametrize("cls", [nx.DiGraph, nx.MultiGraph])
def test_graph_views_convert(cls):
    G = random_graph(8, cls, nodes=20, edges=40)
    views = [G.subgraph(list(G)[:12]), nx.restricted_view(G, [3], [])]
    if G.is_directed():
        views.append(G.reverse(copy=False))
    for view in views:
        assert list(nx.strongly_connected_components(view, backend=BACKEND) if G.is_directed()
                    else nx.connected_components(view, backend=BACKEND)) == list(
            nx.strongly_connected_components(view) if G.is_directed() else nx.connected_components(view))
        assert nx.shortest_path_length(view, list(view)[0], weight="weight", backend=BACKEND) == (
            nx.shortest_path_length(view, list(view)[0], weight="weight"))


def test_refused_calls_fall_back_to_networkx(caplog):
    G = random_graph(7, nx.Graph)
    with pytest.raises(NotImplementedError, match="for the given arguments"):
        nx.betweenness_centrality(G, endpoints=True, backend=BACKEND)
    caplog.set_level(logging.DEBUG, logger="networkx.utils.backends")
    with nx.config(backend_priority=[BACKEND]):
        got = nx.betweenness_centrality(G, weight="weight")
        assert nx.betweenness_centrality(G) == pytest.approx(nx.betweenness_centrality(G, backend="networkx"))
    assert got == nx.betweenness_centrality(G, weight="weight", backend="networkx")
    messages = [r.getMessage() for r in caplog.records]
    assert any("can't run `betweenness_centrality`" in m and "weighted" in m for m in messages)
    assert any("Using backend 'tessarn' for call to 'betweenness_centrality'" in m for m in messages)


def test_info_lists_the_registered_functions_and_imports_nothing_heavy():
    code = (
        "import sys, networkx as nx\n"
        "info = nx.utils.backends.backend_info['tessarn']\n"
        "heavy = sorted(m for m in ('numpy', 'tessarn', 'tessarn._core') if m in sys.modules)\n"
        "print(sorted(info['functions']), heavy)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    functions, heavy = out.rsplit("] [", 1)
    assert heavy.strip() == "]"
    listed = eval(functions + "]")  # noqa: S307 - our own subprocess's output
    assert listed == sorted(tessarn_backend._REGISTERED)
    for name in listed:
        assert callable(getattr(nx, name))
        assert hasattr(nx.utils.backends.backends[BACKEND].load(), name)
