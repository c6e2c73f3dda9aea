"""What a long algorithm call costs beyond its algorithm: releasing the interpreter lock and polling
for Ctrl-C. Times the same calls in two builds of Tessarn and prints later/first ratios.

G1: 100,000 nodes, 1,000,000 directed edges: PageRank, weakly and strongly connected components,
    k-core, label propagation. G2: 5,000 nodes, 25,000 edges: betweenness, closeness.

Each figure is the median of several calls on an unchanged store (the snapshot is kept), result
conversion included.

    python bench/bench_algorithm_calls.py --tessarn base=/path/to/old/venv/bin/python \
        --tessarn head=.venv/bin/python [--runs 5] [--scale 1.0]

Without --tessarn it times the interpreter running it.
"""

import argparse
import json
import random
import statistics
import subprocess
import sys
import time


def median_time(fn, runs):
    fn()  # warm up: the snapshot is built here
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def build(n, m, seed):
    import tessarn

    rng = random.Random(seed)
    db = tessarn.TessarnDB()
    for _ in range(n):
        db.create_node(["N"])
    for _ in range(m):
        db.create_edge(rng.randrange(n), rng.randrange(n), "R")
    return db


def measure(runs, scale):
    """{case: seconds} for the tessarn module this interpreter imports."""
    times = {}
    g1 = build(int(100_000 * scale), int(1_000_000 * scale), seed=1)
    a = g1.algorithms
    times["G1 pagerank (20 iterations)"] = median_time(lambda: a.pagerank(max_iterations=20, tolerance=1e-300), runs)
    times["G1 weak components"] = median_time(a.connected_components, runs)
    times["G1 strong components"] = median_time(a.strongly_connected_components, runs)
    times["G1 k-core"] = median_time(a.kcore, runs)
    times["G1 label propagation"] = median_time(a.label_propagation, runs)
    g2 = build(5_000, 25_000, seed=2)
    b = g2.algorithms
    times["G2 betweenness"] = median_time(b.betweenness_centrality, runs)
    times["G2 closeness"] = median_time(b.closeness_centrality, runs)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--tessarn", action="append", default=[], metavar="NAME=PYTHON",
                        help="an interpreter with a Tessarn build; give two to compare")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)  # child mode
    args = parser.parse_args()
    if args.json or not args.tessarn:
        times = measure(args.runs, args.scale)
        if args.json:
            print(json.dumps(times))
        else:
            for case, t in times.items():
                print(f"{case:30s} {t * 1e3:9.2f} ms")
        return

    builds = [choice.split("=", 1) for choice in args.tessarn]
    results = {}
    for name, python in builds:
        out = subprocess.run([python, __file__, "--json", "--runs", str(args.runs), "--scale", str(args.scale)],
                             check=True, capture_output=True, text=True).stdout
        results[name] = json.loads(out.strip().splitlines()[-1])
    names = [name for name, _ in builds]
    print(f"{'case':30s} " + " ".join(f"{n + ' ms':>10s}" for n in names)
          + (f" {names[-1] + '/' + names[0]:>12s}" if len(names) > 1 else ""))
    for case in results[names[0]]:
        row = [results[n][case] for n in names]
        text = f"{case:30s} " + " ".join(f"{t * 1e3:10.2f}" for t in row)
        if len(row) > 1:
            text += f" {row[-1] / row[0]:12.3f}"
        print(text, flush=True)


if __name__ == "__main__":
    sys.exit(main())
