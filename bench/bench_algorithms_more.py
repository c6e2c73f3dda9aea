"""Benchmark: communities, spanning forests, structure and flows against igraph and NetworkX.

G1 (undirected view of a random directed multigraph, default 100,000 nodes / 1,000,000 edges):
Louvain, label propagation, spanning forest, k-core, articulation points, bridges.
G2 (directed, default 5,000 / 25,000 with capacities and costs): max flow and min-cost flow
between two fixed nodes.

Every engine gets the same seeded edge list. Tessarn is timed twice: "first" calls follow a change
to the store, so the graph snapshot is built inside the call; "repeat" calls reuse it. Medians of a
few runs; NetworkX runs once per algorithm on G1 (it is slow). Needs `pip install igraph`.

    python bench/bench_algorithms_more.py [g1_nodes g1_edges g2_nodes g2_edges]
"""

import random
import statistics
import sys
import time

import igraph as ig
import networkx as nx

import tessarn

REPEATS = 5
FIRST_REPEATS = 3


def timed(fn, repeats=REPEATS, before=None):
    """(median seconds, last result)."""
    times, result = [], None
    for _ in range(repeats):
        if before:
            before()
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def edge_list(seed, n, m):
    rng = random.Random(seed)
    return [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]


def load(n, edges, props):
    db = tessarn.TessarnDB()
    ids = [db.create_node(["N"]).id for _ in range(n)]
    assert ids == list(range(n))
    for (u, v), p in zip(edges, props):
        db.create_edge(u, v, "E", p)
    return db


def row(name, ours_first, ours_repeat, igraph_time, nx_time, note=""):
    def ratio(a, b):
        return f"{a / b:7.2f}x" if a is not None and b else "     - "

    def ms(t):
        return f"{t * 1000:9.1f}" if t is not None else "        -"

    print(
        f"{name:22} {ms(ours_first)} {ms(ours_repeat)} {ms(igraph_time)} {ms(nx_time)}"
        f"   first/ig {ratio(ours_first, igraph_time)} repeat/ig {ratio(ours_repeat, igraph_time)}"
        f"   nx/repeat {ratio(nx_time, ours_repeat)} nx/first {ratio(nx_time, ours_first)}  {note}"
    )


def main():
    args = [int(a) for a in sys.argv[1:]] or [100_000, 1_000_000, 5_000, 25_000]
    n1, m1, n2, m2 = args
    rng = random.Random(7)

    print(f"G1: {n1} nodes, {m1} edges (undirected view); G2: {n2} nodes, {m2} edges")
    e1 = edge_list(1, n1, m1)
    w1 = [rng.randint(1, 100) for _ in e1]
    t = time.perf_counter()
    db1 = load(n1, e1, [{"w": w} for w in w1])
    print(f"loaded G1 into tessarn in {time.perf_counter() - t:.1f} s")
    alg = db1.algorithms
    touch_counter = [0]

    def touch():  # any change invalidates the cached snapshot
        touch_counter[0] += 1
        db1.set_node_property(0, "touch", touch_counter[0])

    multi = ig.Graph(n=n1, edges=e1, directed=False)
    multi.es["w"] = w1
    simple = multi.copy()
    simple.simplify()
    nxg = nx.Graph()
    nxg.add_nodes_from(range(n1))
    nxg.add_edges_from(e1)
    nx_simple = nxg.copy()
    nx_simple.remove_edges_from(list(nx.selfloop_edges(nx_simple)))
    nx_multi = nx.MultiGraph()
    nx_multi.add_nodes_from(range(n1))
    nx_multi.add_weighted_edges_from(((u, v, w) for (u, v), w in zip(e1, w1)), weight="w")

    print(f"{'algorithm':22} {'first ms':>9} {'repeat ms':>9} {'igraph ms':>9} {'nx ms':>9}")

    cases = [
        ("louvain", lambda: alg.louvain(), lambda: multi.community_multilevel(),
         lambda: nx.community.louvain_communities(nxg, seed=1)),
        ("label_propagation", lambda: alg.label_propagation(), lambda: multi.community_label_propagation(),
         lambda: list(nx.community.asyn_lpa_communities(nxg, seed=1))),
        ("kruskal (weighted)", lambda: alg.kruskal(weight="w"), lambda: multi.spanning_tree(weights="w"),
         lambda: nx.minimum_spanning_tree(nx_multi, weight="w")),
        ("kcore", lambda: alg.kcore(), lambda: simple.coreness(), lambda: nx.core_number(nx_simple)),
        ("articulation_points", lambda: alg.articulation_points(), lambda: simple.articulation_points(),
         lambda: list(nx.articulation_points(nx_simple))),
        ("bridges", lambda: alg.bridges(), lambda: simple.bridges(), lambda: list(nx.bridges(nx_simple))),
    ]
    results = {}
    for name, ours, theirs, networkx_fn in cases:
        first, _ = timed(ours, FIRST_REPEATS, before=touch)
        repeat, result = timed(ours)
        ig_time, ig_result = timed(theirs)
        nx_time, nx_result = timed(networkx_fn, 1)
        results[name] = (result, ig_result, nx_result)
        row(name, first, repeat, ig_time, nx_time)

    ours_q = results["louvain"][0]["modularity"]
    ig_q = results["louvain"][1].modularity
    nx_q = nx.community.modularity(nxg, results["louvain"][2])
    print(f"louvain modularity: ours {ours_q:.4f} ({results['louvain'][0]['num_communities']} communities, "
          f"local moving only), igraph {ig_q:.4f}, networkx {nx_q:.4f} (both aggregate levels)")

    # --- G2: flows
    e2 = edge_list(2, n2, m2)
    rng2 = random.Random(8)  # G2 does not depend on G1's size
    caps = [rng2.randint(1, 20) for _ in e2]
    costs = [rng2.randint(1, 10) for _ in e2]
    db2 = load(n2, e2, [{"cap": c, "cost": k} for c, k in zip(caps, costs)])
    alg2 = db2.algorithms
    source, sink = 0, n2 - 1
    touch2 = [0]

    def touch_g2():
        touch2[0] += 1
        db2.set_node_property(0, "touch", touch2[0])

    ig2 = ig.Graph(n=n2, edges=e2, directed=True)
    ig2.es["cap"] = caps
    dig = nx.DiGraph()
    dig.add_nodes_from(range(n2))
    for (u, v), c, k in zip(e2, caps, costs):
        if u == v:
            continue
        if dig.has_edge(u, v):
            dig[u][v]["cap"] += c
            dig[u][v]["cost"] = k
        else:
            dig.add_edge(u, v, cap=c, cost=k)

    first, _ = timed(lambda: alg2.max_flow(source, sink, capacity="cap"), FIRST_REPEATS, before=touch_g2)
    repeat, ours = timed(lambda: alg2.max_flow(source, sink, capacity="cap"))
    ig_time, ig_flow = timed(lambda: ig2.maxflow(source, sink, capacity="cap"))  # flow per edge, like ours
    ig_flow = ig_flow.value
    nx_time, nx_flow = timed(lambda: nx.maximum_flow_value(dig, source, sink, capacity="cap"), 1)
    row("max_flow", first, repeat, ig_time, nx_time, f"value {ours['max_flow']} (igraph {ig_flow}, nx {nx_flow})")

    first, _ = timed(lambda: alg2.min_cost_max_flow(source, sink, capacity="cap", cost="cost"), FIRST_REPEATS,
                     before=touch_g2)
    repeat, ours = timed(lambda: alg2.min_cost_max_flow(source, sink, capacity="cap", cost="cost"))
    nx_time, nx_flow = timed(lambda: nx.max_flow_min_cost(dig, source, sink, capacity="cap", weight="cost"), 1)
    nx_cost = nx.cost_of_flow(dig, nx_flow, weight="cost")
    row("min_cost_max_flow", first, repeat, None, nx_time,
        f"cost {ours['total_cost']} (nx {nx_cost}); igraph has none")


if __name__ == "__main__":
    main()
