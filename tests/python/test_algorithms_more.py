"""Algorithms: communities, spanning trees, flows and structure, with differential checks against
NetworkX on seeded random multigraphs."""

import inspect
import random

import networkx as nx
import pytest

import tessarn


def build(edges, n=None, key="w"):
    """A database with nodes 0..n-1 (ids as created) and edges (u, v) or (u, v, value) whose value
    goes into property `key` (a dict value sets several properties). Returns (db, ids, edge ids)."""
    db = tessarn.TessarnDB()
    if n is None:
        n = 1 + max((max(e[0], e[1]) for e in edges), default=-1)
    ids = [db.create_node(["N"]).id for _ in range(n)]
    edge_ids = []
    for e in edges:
        props = None
        if len(e) > 2:
            props = e[2] if isinstance(e[2], dict) else {key: e[2]}
        edge_ids.append(db.create_edge(ids[e[0]], ids[e[1]], "E", props).id)
    return db, ids, edge_ids


def partition(communities):
    groups = {}
    for node, c in communities.items():
        groups.setdefault(c, set()).add(node)
    return sorted(sorted(g) for g in groups.values())


# --- Communities


def test_louvain_two_triangles_and_result_shape():
    db, ids, _ = build([(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 3), (2, 3)])
    r = db.algorithms.louvain()
    assert list(r) == ["communities", "modularity", "num_communities"]
    assert partition(r["communities"]) == [ids[:3], ids[3:]]
    assert r["num_communities"] == 2
    assert r["modularity"] == pytest.approx(5 / 14)
    assert db.algorithms.louvain(resolution=1)["modularity"] == pytest.approx(5 / 14)
    with pytest.raises(TypeError, match="resolution"):
        db.algorithms.louvain(resolution=None)


def test_communities_without_edges():
    empty = tessarn.TessarnDB()
    assert empty.algorithms.louvain() == {"communities": {}, "modularity": 0.0, "num_communities": 0}
    assert empty.algorithms.label_propagation() == {}
    db, ids, _ = build([], n=3)
    r = db.algorithms.louvain()
    assert sorted(r["communities"].values()) == [0, 1, 2] and r["modularity"] == 0.0 and r["num_communities"] == 3
    assert sorted(db.algorithms.label_propagation().values()) == [0, 1, 2]


@pytest.mark.parametrize(
    "max_iterations, groups",
    [(1, [[0], [1, 2, 3]]), (2, [[0, 1, 2, 3]]), (0, [[0, 1, 2, 3]]), (100, [[0, 1, 2, 3]])],
)
def test_label_propagation_pass_limit(max_iterations, groups):
    # One pass leaves node 0 alone; the second pass brings it over.
    db, ids, _ = build([(0, 3), (1, 2), (2, 3)])
    got = partition(db.algorithms.label_propagation(max_iterations=max_iterations))
    assert got == [[ids[i] for i in g] for g in groups]


def test_label_propagation_cases_and_arguments():
    db, ids, _ = build([(0, 1), (1, 2), (2, 0)], n=4)
    assert partition(db.algorithms.label_propagation()) == [ids[:3], ids[3:]]
    db2, ids2, _ = build([(0, 1)])
    assert partition(db2.algorithms.label_propagation()) == [ids2]
    with pytest.raises(OverflowError):
        db.algorithms.label_propagation(max_iterations=-1)
    with pytest.raises(TypeError, match="max_iterations"):
        db.algorithms.label_propagation(max_iterations="3")


# --- Spanning trees


def mst(r):
    return [(s, t, w) for s, t, w in r["edges"]], r["total_weight"]


@pytest.mark.parametrize(
    "edges, kruskal_total, prim_total",
    [
        ([(0, 1, 1), (1, 2, 2), (0, 2, 5)], 3.0, 3.0),
        # The lightest of parallel or opposite edges is taken, whichever came first.
        ([(0, 1, 5), (0, 1, 1)], 1.0, 1.0),
        ([(0, 1, 5), (1, 0, 1)], 1.0, 1.0),
        # Int64 counts as its float, text as 1.0.
        ([(0, 1, 3), (1, 2, "heavy")], 4.0, 4.0),
        ([(0, 1, 2.5), (2, 2, 0.1)], 2.5, 2.5),
    ],
)
def test_spanning_tree_weights(edges, kruskal_total, prim_total):
    db, ids, _ = build(edges)
    assert db.algorithms.kruskal(weight="w")["total_weight"] == kruskal_total
    assert db.algorithms.prim(weight="w")["total_weight"] == prim_total
    assert db.algorithms.kruskal()["total_weight"] == len(db.algorithms.kruskal()["edges"])


def test_spanning_tree_shapes_and_starts():
    db, ids, _ = build([(0, 1, 1), (1, 2, 2), (0, 2, 5), (3, 4, 1)])
    a, b, c, d, e = ids
    r = db.algorithms.kruskal(weight="w")
    assert list(r) == ["edges", "total_weight"]
    assert mst(r) == ([(a, b, 1.0), (d, e, 1.0), (b, c, 2.0)], 4.0)
    assert mst(db.algorithms.prim(weight="w")) == ([(a, b, 1.0), (b, c, 2.0)], 3.0)
    # Unweighted from c: the edges entering c are pushed by source, a first.
    assert mst(db.algorithms.prim(start=c)) == ([(a, c, 1.0), (b, c, 1.0)], 2.0)
    # On a chain, grown from its end against the edges' direction; records keep their direction.
    chain, (x, y, z), _ = build([(0, 1), (1, 2)])
    assert mst(chain.algorithms.prim(start=z)) == ([(y, z, 1.0), (x, y, 1.0)], 2.0)
    assert mst(db.algorithms.prim(weight=None, start=e)) == ([(d, e, 1.0)], 1.0)
    assert db.algorithms.prim(start=999) == {"edges": [], "total_weight": 0.0}
    db.delete_node(a)
    assert db.algorithms.prim(start=a) == {"edges": [], "total_weight": 0.0}
    empty = tessarn.TessarnDB().algorithms
    assert empty.kruskal() == {"edges": [], "total_weight": 0.0} == empty.prim()
    with pytest.raises(TypeError, match="weight"):
        db.algorithms.kruskal(weight=5)
    with pytest.raises(OverflowError):
        db.algorithms.prim(start=-1)


# --- Flows


def test_max_flow_cases():
    db, (s, a, t), _ = build([(0, 2, 3), (0, 1, 2), (1, 2, 2)], key="cap")
    r = db.algorithms.max_flow(s, t, capacity="cap")
    assert list(r) == ["max_flow", "flow_edges"]
    assert r == {"max_flow": 5.0, "flow_edges": [(s, a, 2.0), (s, t, 3.0), (a, t, 2.0)]}
    # Without a capacity property every edge carries 1.0.
    assert db.algorithms.max_flow(s, t)["max_flow"] == 2.0
    assert db.algorithms.max_flow(t, s, capacity="cap") == {"max_flow": 0.0, "flow_edges": []}
    assert db.algorithms.max_flow(s, s) == {"max_flow": 0.0, "flow_edges": []}
    parallel, (p, q), _ = build([(0, 1, 2), (0, 1, 3)], key="cap")
    assert parallel.algorithms.max_flow(p, q, "cap")["flow_edges"] == [(p, q, 5.0)]


def test_flow_endpoint_and_argument_errors():
    db, (s, a, t), _ = build([(0, 1), (1, 2)])
    db.delete_node(a)
    for call in (db.algorithms.max_flow, db.algorithms.min_cost_max_flow):
        for source, sink in ((s, 999), (999, t), (s, a), (a, t)):
            with pytest.raises(ValueError, match="^Invalid source or sink node$"):
                call(source, sink)
        with pytest.raises(OverflowError):
            call(-1, t)
        with pytest.raises(TypeError, match="capacity"):
            call(s, t, capacity=1)
    with pytest.raises(TypeError, match="cost"):
        db.algorithms.min_cost_max_flow(s, t, cost=1)
    # Edges through the deleted node carry nothing.
    assert db.algorithms.max_flow(s, t) == {"max_flow": 0.0, "flow_edges": []}


def test_min_cost_max_flow_cases():
    props = lambda cost: {"cap": 1, "cost": cost}  # noqa: E731
    db, (s, a, b, t), _ = build([(0, 1, props(1)), (1, 3, props(1)), (0, 2, props(5)), (2, 3, props(5))])
    r = db.algorithms.min_cost_max_flow(s, t, capacity="cap", cost="cost")
    assert list(r) == ["max_flow", "total_cost", "flow_edges"]
    assert r["max_flow"] == 2.0 and r["total_cost"] == 12.0
    assert sorted(r["flow_edges"]) == sorted([(s, a, 1.0, 1.0), (a, t, 1.0, 1.0), (s, b, 1.0, 5.0), (b, t, 1.0, 5.0)])
    no_cost = db.algorithms.min_cost_max_flow(s, t)
    assert no_cost["max_flow"] == 2.0 and no_cost["total_cost"] == 0.0
    assert db.algorithms.min_cost_max_flow(s, s) == {"max_flow": 0.0, "total_cost": 0.0, "flow_edges": []}


@pytest.mark.parametrize(
    "edges, flow, cost, flow_edges",
    [
        # Parallel edges are each their own arc: both are needed, at 5 + 1.
        ([(0, 1, 1, 5), (0, 1, 1, 1)], 2.0, 6.0, [(0, 1, 2.0, 3.0)]),
        # Only the cheaper one is needed; the pair reports the cost of the edge that carries flow.
        ([(0, 1, 1, 5), (0, 1, 1, 1), (1, 2, 1, 0)], 1.0, 1.0, [(0, 1, 1.0, 1.0), (1, 2, 1.0, 0.0)]),
        # Capacity beyond the cheap edge goes over the dear one.
        ([(0, 2, 3, 2), (0, 2, 1, 7), (0, 1, 2, 1), (1, 2, 2, 1)], 6.0, 17.0,
         [(0, 1, 2.0, 1.0), (0, 2, 4.0, 13 / 4), (1, 2, 2.0, 1.0)]),
    ],
)
def test_min_cost_max_flow_over_parallel_edges(edges, flow, cost, flow_edges):
    db, ids, _ = build([(u, v, {"cap": c, "cost": k}) for u, v, c, k in edges])
    r = db.algorithms.min_cost_max_flow(ids[0], ids[-1], capacity="cap", cost="cost")
    assert (r["max_flow"], r["total_cost"]) == (flow, cost)
    assert sorted(r["flow_edges"]) == [(ids[u], ids[v], f, c) for u, v, f, c in flow_edges]


def test_min_cost_max_flow_refuses_a_reachable_negative_cycle():
    db, (s, a, b, t), _ = build([(0, 1, 0), (1, 2, -1), (2, 1, -1), (1, 3, 0)], key="cost")
    with pytest.raises(ValueError, match="^Graph contains negative cycle$"):
        db.algorithms.min_cost_max_flow(s, t, cost="cost")
    # Costs that are not numbers count as 0.0: no cycle then.
    assert db.algorithms.min_cost_max_flow(s, t, cost="missing")["total_cost"] == 0.0


# --- Structure


def test_structure_cases():
    db, (a, b, c), _ = build([(0, 1), (1, 2)])
    alg = db.algorithms
    assert alg.articulation_points() == [b]
    assert sorted(alg.bridges()) == [(a, b), (b, c)]
    assert alg.kcore() == {a: 1, b: 1, c: 1, "max_core": 1}
    assert list(alg.kcore())[-1] == "max_core"
    tri, ids, _ = build([(0, 1), (1, 2), (2, 0), (3, 3)], n=5)
    assert tri.algorithms.articulation_points() == [] and tri.algorithms.bridges() == []
    assert sorted(tri.algorithms.kcore(k=2)) == ids[:3]
    assert tri.algorithms.kcore(3) == []
    cores = tri.algorithms.kcore()
    assert (cores[ids[3]], cores[ids[4]], cores["max_core"]) == (1, 0, 2)
    empty = tessarn.TessarnDB().algorithms
    assert (empty.articulation_points(), empty.bridges(), empty.kcore()) == ([], [], {"max_core": 0})
    single, (x, y), _ = build([(0, 1), (1, 0)])
    assert single.algorithms.bridges() == [(x, y)]
    assert sorted(single.algorithms.kcore(k=1)) == [x, y]
    with pytest.raises(OverflowError):
        single.algorithms.kcore(k=-1)


def test_results_follow_changes_to_the_store():
    db, (a, b, c), edges = build([(0, 1, 4), (1, 2, 4)], key="w")
    alg = db.algorithms
    assert sorted(alg.bridges()) == [(a, b), (b, c)]
    assert alg.kruskal(weight="w")["total_weight"] == 8.0
    db.create_edge(c, a, "E", {"w": 1})
    assert alg.bridges() == [] and alg.articulation_points() == []
    assert alg.kruskal(weight="w")["total_weight"] == 5.0
    db.set_edge_property(edges[0], "w", 0.5)
    assert alg.kruskal(weight="w")["total_weight"] == 1.5
    assert alg.min_cost_max_flow(a, c, cost="w")["total_cost"] == 0.5 + 4  # c -> a does not help
    db.delete_edge(edges[1])
    assert sorted(alg.bridges()) == [(a, b), (a, c)]


# --- Differential checks against NetworkX


def random_multigraph(seed, n, m):
    """Directed multigraph edges with parallel, opposite and self-loop edges and integer values."""
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        u, v = rng.randrange(n), rng.randrange(n)
        if rng.random() < 0.1 and edges:
            u, v = rng.choice(edges)[:2]
            if rng.random() < 0.5:
                u, v = v, u
        edges.append((u, v, {"cap": rng.randint(1, 9), "cost": rng.randint(0, 9), "w": rng.randint(1, 20)}))
    return edges


SEEDS = range(16)


def graphs():
    for seed in SEEDS:
        n = 10 + 4 * seed
        yield seed, n, random_multigraph(seed, n, int(n * (1.2 + 0.2 * seed)))


@pytest.mark.parametrize("seed, n, edges", list(graphs()))
def test_against_networkx(seed, n, edges):
    db, ids, _ = build(edges, n=n)
    alg = db.algorithms
    multi = nx.MultiGraph()
    multi.add_nodes_from(ids)
    for u, v, p in edges:
        multi.add_edge(ids[u], ids[v], **p)
    simple = nx.Graph(multi)
    simple.remove_edges_from(list(nx.selfloop_edges(simple)))

    for resolution in (1.0, 0.5, 2.0):
        r = alg.louvain(resolution=resolution)
        parts = partition(r["communities"])
        assert r["num_communities"] == len(parts)
        assert r["modularity"] == pytest.approx(
            nx.community.modularity(multi, [set(p) for p in parts], resolution=resolution), abs=1e-9
        )

    forest = nx.minimum_spanning_tree(multi, weight="w")
    assert alg.kruskal(weight="w")["total_weight"] == forest.size(weight="w")
    for start in ids[:3]:
        component = nx.node_connected_component(multi, start)
        tree = nx.minimum_spanning_tree(multi.subgraph(component), weight="w")
        assert alg.prim(weight="w", start=start)["total_weight"] == tree.size(weight="w")

    assert sorted(alg.articulation_points()) == sorted(nx.articulation_points(simple))
    assert sorted(alg.bridges()) == sorted(tuple(sorted(e)) for e in nx.bridges(simple))
    # NetworkX refuses self-loops for core numbers: compare on the graph without them.
    loopless, loopless_ids, _ = build([e for e in edges if e[0] != e[1]], n=n)
    assert loopless_ids == ids
    cores = loopless.algorithms.kcore()
    assert cores.pop("max_core") == max(nx.core_number(simple).values())
    assert cores == nx.core_number(simple)

    # Flows: the maximum flow on the directed graph with capacities summed over parallel edges; its
    # least cost on the directed multigraph, where every edge keeps its own capacity and cost.
    directed = nx.DiGraph()
    directed.add_nodes_from(ids)
    arcs = nx.MultiDiGraph()
    arcs.add_nodes_from(ids)
    for u, v, p in edges:
        if u == v:
            continue
        arcs.add_edge(ids[u], ids[v], cap=p["cap"], cost=p["cost"])
        if directed.has_edge(ids[u], ids[v]):
            directed[ids[u]][ids[v]]["cap"] += p["cap"]
        else:
            directed.add_edge(ids[u], ids[v], cap=p["cap"])
    rng = random.Random(seed)
    for _ in range(3):
        s, t = rng.sample(ids, 2)
        flow = alg.max_flow(s, t, capacity="cap")
        assert flow["max_flow"] == nx.maximum_flow_value(directed, s, t, capacity="cap")
        check_flow(flow["flow_edges"], directed, s, t, flow["max_flow"])
        cheapest = alg.min_cost_max_flow(s, t, capacity="cap", cost="cost")
        assert cheapest["max_flow"] == flow["max_flow"]
        value = int(flow["max_flow"])
        demand = {s: -value, t: value}
        nx.set_node_attributes(arcs, {v: demand.get(v, 0) for v in ids}, "demand")
        least, _ = nx.network_simplex(arcs, demand="demand", capacity="cap", weight="cost")
        assert cheapest["total_cost"] == least
        assert cheapest["total_cost"] == pytest.approx(sum(f * c for _, _, f, c in cheapest["flow_edges"]))
        check_flow([e[:3] for e in cheapest["flow_edges"]], directed, s, t, cheapest["max_flow"])


def check_flow(flow_edges, directed, s, t, value):
    """Capacities respected and flow conserved everywhere but at s and t."""
    balance = {}
    for u, v, f in flow_edges:
        assert 0 < f <= directed[u][v]["cap"] + 1e-9
        balance[u] = balance.get(u, 0) - f
        balance[v] = balance.get(v, 0) + f
    for node, b in balance.items():
        expected = -value if node == s else value if node == t else 0
        assert b == pytest.approx(expected)


@pytest.mark.parametrize(
    "name, signature, first_line",
    [
        ("label_propagation", "(self, max_iterations=100)", "Detect communities using Label Propagation."),
        ("louvain", "(self, resolution=1.0)", "Detect communities using Louvain algorithm."),
        ("kruskal", "(self, weight=None)", "Compute MST using Kruskal's algorithm."),
        ("prim", "(self, weight=None, start=None)", "Compute MST using Prim's algorithm."),
        ("max_flow", "(self, source, sink, capacity=None)", "Compute maximum flow using Edmonds-Karp."),
        ("min_cost_max_flow", "(self, source, sink, capacity=None, cost=None)", "Compute minimum cost maximum flow."),
        ("articulation_points", "(self)", "Find articulation points (cut vertices)."),
        ("bridges", "(self)", "Find bridges (cut edges)."),
        ("kcore", "(self, k=None)", "Compute k-core decomposition."),
    ],
)
def test_signatures_and_docstrings(name, signature, first_line):
    method = getattr(tessarn.Algorithms, name)
    assert str(inspect.signature(method)) == signature
    doc = inspect.getdoc(method)
    assert doc.splitlines()[0] == first_line
    assert "Returns:" in doc and (signature == "(self)" or "Args:" in doc)
