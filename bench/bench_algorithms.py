"""Graph algorithms: Tessarn against igraph and NetworkX on the same seeded graphs.

G1: 100,000 nodes, 1,000,000 directed edges with a float weight: PageRank, BFS, weakly and
    strongly connected components, single-source Dijkstra with weights, degree centrality.
G2: 5,000 nodes, 25,000 edges: betweenness, closeness, and all-pairs distances on the subgraph of
    its first 1,000 nodes (Floyd-Warshall here and in NetworkX; igraph has none and runs
    Dijkstra from every node).

Each figure is the median of several runs of the whole Python call, result conversion included.
Tessarn keeps a snapshot of the graph while the store is unchanged: "first" is a call right after
a change (the snapshot is built), "repeat" a call on the unchanged store. NetworkX runs once on G1.

    python bench/bench_algorithms.py [--runs 3] [--scale 1.0]

Needs igraph, networkx and scipy (for NetworkX's PageRank) in the environment.
"""

import argparse
import random
import statistics
import time

import igraph
import networkx as nx

import tessarn

DAMPING, MAX_ITERATIONS, TOLERANCE = 0.85, 100, 1e-6


def median_time(fn, runs, before=None):
    times = []
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def random_graph(n, m, seed):
    rng = random.Random(seed)
    edges = [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]
    weights = [rng.uniform(1.0, 10.0) for _ in range(m)]
    return edges, weights


def build_tessarn(n, edges, weights):
    db = tessarn.TessarnDB()
    for _ in range(n):
        db.create_node(["N"])
    for (u, v), w in zip(edges, weights):
        db.create_edge(u, v, "R", {"weight": w})
    return db


def build_igraph(n, edges, weights):
    g = igraph.Graph(n=n, edges=edges, directed=True)
    g.es["weight"] = weights
    return g


def build_networkx(n, edges, weights):
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from((u, v, {"weight": w}) for (u, v), w in zip(edges, weights))
    return g


class Table:
    def __init__(self):
        self.rows = []

    def add(self, name, first, repeat, ig, nxt):
        self.rows.append((name, first, repeat, ig, nxt))
        self.print_row(self.rows[-1])

    @staticmethod
    def print_row(row):
        name, first, repeat, ig, nxt = row
        nx_text = f"{nxt * 1e3:10.1f}" if nxt is not None else "         -"
        speedup = f"{nxt / repeat:8.0f}x" if nxt is not None else "        -"
        print(
            f"{name:28s} {first * 1e3:9.2f} {repeat * 1e3:9.2f} {ig * 1e3:9.2f} {nx_text}"
            f"   {first / ig:6.2f} {repeat / ig:6.2f} {speedup}",
            flush=True,
        )

    @staticmethod
    def header():
        print(
            f"{'algorithm':28s} {'first ms':>9s} {'repeat ms':>9s} {'igraph ms':>9s} {'nx ms':>10s}"
            f"   {'1st/ig':>6s} {'rep/ig':>6s} {'nx/rep':>9s}"
        )


def run_case(table, name, db, ours, ig_call, nx_call, runs, nx_runs):
    counter = [0]

    def touch():  # any change makes the next call build its snapshot again
        counter[0] += 1
        db.set_node_property(0, "bench_touch", counter[0])

    ours()  # warm up code paths and allocator
    first = median_time(ours, runs, before=touch)
    ours()
    repeat = median_time(ours, runs)
    ig = median_time(ig_call, runs)
    nxt = median_time(nx_call, nx_runs) if nx_call else None
    table.add(name, first, repeat, ig, nxt)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0, help="shrink G1 for a quick look")
    parser.add_argument("--skip-nx-g1", action="store_true")
    parser.add_argument("--only-g2", action="store_true")
    args = parser.parse_args()
    runs = args.runs
    table = Table()
    if not args.only_g2:
        run_g1(table, args)
    run_g2(table, runs)


def run_g1(table, args):
    runs = args.runs

    n1, m1 = int(100_000 * args.scale), int(1_000_000 * args.scale)
    edges, weights = random_graph(n1, m1, seed=1)
    start = time.perf_counter()
    db = build_tessarn(n1, edges, weights)
    print(f"G1: {n1} nodes, {m1} edges; Tessarn store built through Python in {time.perf_counter() - start:.1f} s")
    ig = build_igraph(n1, edges, weights)
    g = None if args.skip_nx_g1 else build_networkx(n1, edges, weights)
    algorithms = db.algorithms
    table.header()

    def nx_or_none(call):
        return None if g is None else call

    run_case(
        table, "G1 pagerank", db,
        lambda: algorithms.pagerank(damping=DAMPING, max_iterations=MAX_ITERATIONS, tolerance=TOLERANCE),
        lambda: ig.pagerank(damping=DAMPING, implementation="arpack",
                            arpack_options=_arpack(MAX_ITERATIONS, TOLERANCE)),
        nx_or_none(lambda: nx.pagerank(g, alpha=DAMPING, max_iter=MAX_ITERATIONS, tol=TOLERANCE)),
        runs, 1,
    )
    run_case(table, "G1 pagerank (igraph PRPACK)", db,
             lambda: algorithms.pagerank(damping=DAMPING, max_iterations=MAX_ITERATIONS, tolerance=TOLERANCE),
             lambda: ig.pagerank(damping=DAMPING), None, runs, 1)
    run_case(table, "G1 bfs", db, lambda: algorithms.bfs(0), lambda: ig.bfs(0),
             nx_or_none(lambda: [0] + [v for _, v in nx.bfs_edges(g, 0)]), runs, 1)
    run_case(table, "G1 weak components", db, lambda: algorithms.connected_components(),
             lambda: ig.connected_components(mode="weak").membership,
             nx_or_none(lambda: list(nx.weakly_connected_components(g))), runs, 1)
    run_case(table, "G1 strong components", db, lambda: algorithms.strongly_connected_components(),
             lambda: list(ig.connected_components(mode="strong")),
             nx_or_none(lambda: list(nx.strongly_connected_components(g))), runs, 1)
    run_case(table, "G1 dijkstra (weighted)", db, lambda: algorithms.dijkstra(0, weight="weight"),
             lambda: ig.distances(source=0, weights="weight"),
             nx_or_none(lambda: nx.single_source_dijkstra_path_length(g, 0, weight="weight")), runs, 1)
    run_case(table, "G1 degree centrality", db, lambda: algorithms.degree_centrality(),
             lambda: (ig.degree(mode="in"), ig.degree(mode="out"), ig.degree(mode="all")),
             nx_or_none(lambda: (dict(g.in_degree()), dict(g.out_degree()), dict(g.degree()))), runs, 1)

    # PageRank per iteration: a fixed number of iterations (tolerance 0) against the C++ floor.
    iterations = 20
    per = median_time(lambda: algorithms.pagerank(max_iterations=iterations, tolerance=0.0), runs)
    print(f"G1 pagerank through Python: {per / iterations / m1 * 1e9:.2f} ns/edge/iteration "
          f"(result conversion included; compare bench/pagerank_floor.cc)")


def run_g2(table, runs):
    n2, m2 = 5_000, 25_000
    edges, weights = random_graph(n2, m2, seed=2)
    db = build_tessarn(n2, edges, weights)
    ig = build_igraph(n2, edges, weights)
    g = build_networkx(n2, edges, weights)
    algorithms = db.algorithms
    print(f"G2: {n2} nodes, {m2} edges")
    if not table.rows:
        table.header()
    run_case(table, "G2 betweenness", db, lambda: algorithms.betweenness_centrality(),
             lambda: ig.betweenness(directed=True), lambda: nx.betweenness_centrality(g), runs, 1)
    run_case(table, "G2 closeness", db, lambda: algorithms.closeness_centrality(),
             lambda: ig.closeness(mode="out"), lambda: nx.closeness_centrality(g.reverse(), wf_improved=False),
             runs, 1)
    sub_edges = [(e, w) for e, w in zip(edges, weights) if e[0] < 1000 and e[1] < 1000]
    sub_db = build_tessarn(1000, [e for e, _ in sub_edges], [w for _, w in sub_edges])
    sub_ig = build_igraph(1000, [e for e, _ in sub_edges], [w for _, w in sub_edges])
    sub_g = build_networkx(1000, [e for e, _ in sub_edges], [w for _, w in sub_edges])
    sub_algorithms = sub_db.algorithms
    print(f"G2 subgraph: 1000 nodes, {len(sub_edges)} edges")
    run_case(table, "G2/1000 all-pairs distances", sub_db, lambda: sub_algorithms.floyd_warshall(weight="weight"),
             lambda: sub_ig.distances(weights="weight"), lambda: nx.floyd_warshall(sub_g, weight="weight"),
             runs, 1)


def _arpack(max_iterations, tolerance):
    options = igraph.ARPACKOptions()
    options.mxiter = max_iterations
    options.tol = tolerance
    return options


if __name__ == "__main__":
    main()
