"""PageRank through NetworkX's dispatch: nx.pagerank(G, backend="tessarn") against plain
nx.pagerank(G) and igraph, on a seeded random directed graph (100,000 nodes, 1,000,000 edges).

Rows:
  networkx           nx.pagerank(G) (SciPy power iteration; its conversion to a sparse matrix
                     included, as in every call)
  tessarn+convert    nx.pagerank(G, backend="tessarn") with NetworkX's cache of converted graphs
                     off: conversion to a TessarnGraph, the engine import and the run
  tessarn cached     the same call on a graph NetworkX has already converted and cached
  tessarn direct     nx.pagerank(tg) on a TessarnGraph passed directly
  igraph+convert     igraph.Graph built from G's edge list, then its PageRank
  igraph             PageRank on the igraph graph alone

The conversion is then split into its parts (walking G into arrays, importing into the engine,
the PageRank run with result dict). Every result is checked against NetworkX's (largest
absolute difference per node, at most 1e-5; NetworkX stops once the L1 change is below
n * tol, so its own answer is only that close to the fixed point), and both against igraph's
exact solution.

    python bench/bench_networkx_backend.py [--runs 3] [--nodes 100000] [--edges 1000000]

Needs networkx with scipy, and igraph, in the environment, and the package installed (or the
backend's entry points otherwise registered).
"""

import argparse
import statistics
import time
import warnings

import networkx as nx
import numpy as np

from tessarn import backend as tessarn_backend

try:
    import igraph
except ImportError:  # the igraph rows are left out
    igraph = None


def timed(fn, runs):
    times, result = [], None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def max_difference(got, want, nodes):
    return max(abs(got[v] - want[v]) for v in nodes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    args = parser.parse_args()
    warnings.filterwarnings("ignore", message="Note: conversions to backend graphs")

    rng = np.random.default_rng(42)
    sources = rng.integers(0, args.nodes, args.edges).tolist()
    targets = rng.integers(0, args.nodes, args.edges).tolist()
    G = nx.DiGraph()
    G.add_nodes_from(range(args.nodes))
    G.add_edges_from(zip(sources, targets))
    print(f"graph: {G.number_of_nodes():,} nodes, {G.number_of_edges():,} edges; median of {args.runs} runs")
    nodes = list(G)

    rows = []
    t_nx, want = timed(lambda: nx.pagerank(G), max(1, args.runs // 2))
    rows.append(("networkx", t_nx, 0.0))

    nx.config.cache_converted_graphs = False
    t, got = timed(lambda: nx.pagerank(G, backend="tessarn"), args.runs)
    rows.append(("tessarn+convert", t, max_difference(got, want, nodes)))

    nx.config.cache_converted_graphs = True
    G.__networkx_cache__.clear()
    nx.pagerank(G, backend="tessarn")  # converts and caches
    t, got = timed(lambda: nx.pagerank(G, backend="tessarn"), args.runs)
    rows.append(("tessarn cached", t, max_difference(got, want, nodes)))

    tg = tessarn_backend.TessarnGraph.from_networkx(G)
    nx.pagerank(tg)  # builds the engine database
    t, got = timed(lambda: nx.pagerank(tg), args.runs)
    rows.append(("tessarn direct", t, max_difference(got, want, nodes)))

    if igraph is not None:
        def igraph_with_conversion():
            g = igraph.Graph(n=G.number_of_nodes(), edges=list(G.edges()), directed=True)
            return g.pagerank(damping=0.85)

        t, ranks = timed(igraph_with_conversion, args.runs)
        rows.append(("igraph+convert", t, max(abs(r - want[v]) for v, r in zip(nodes, ranks))))
        g = igraph.Graph(n=G.number_of_nodes(), edges=list(G.edges()), directed=True)
        t, ranks = timed(lambda: g.pagerank(damping=0.85), args.runs)
        rows.append(("igraph", t, max(abs(r - want[v]) for v, r in zip(nodes, ranks))))

    print(f"{'row':<18}{'seconds':>10}{'networkx / row':>16}{'max |diff|':>14}")
    for name, seconds, diff in rows:
        print(f"{name:<18}{seconds:>10.3f}{t_nx / seconds:>15.1f}x{diff:>14.2e}")
    if igraph is not None:
        # igraph solves the system exactly: how close each iteration got.
        exact = dict(zip(nodes, g.pagerank(damping=0.85)))
        print(f"max |diff| to igraph: tessarn {max_difference(got, exact, nodes):.2e}, "
              f"networkx {max_difference(want, exact, nodes):.2e}")
    worst = max(diff for _, _, diff in rows)
    if worst > 1e-5:
        raise SystemExit(f"results differ from NetworkX's by {worst:.2e}")

    # Where a converting call spends its time.
    start = time.perf_counter()
    converted = tessarn_backend.convert_from_nx(G, edge_attrs={"weight": 1})
    walked = time.perf_counter()
    converted._engine()
    imported = time.perf_counter()
    tessarn_backend.BackendInterface.pagerank(converted)
    ran = time.perf_counter()
    print("split of a converting call:")
    print(f"  walk G into arrays     {walked - start:8.3f} s")
    print(f"  import into the engine {imported - walked:8.3f} s")
    print(f"  pagerank and result    {ran - imported:8.3f} s")


if __name__ == "__main__":
    main()
