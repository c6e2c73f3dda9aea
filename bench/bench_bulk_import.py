"""Bulk data in and out against the peers, one run, ratios printed side by side.

    python bench/bench_bulk_import.py [--nodes 1000000] [--edges 5000000] [--rows 1000000]

1. Bulk import of --nodes nodes and --edges random edges, two properties each (an integer and a
   float), from NumPy arrays: Tessarn's import_nodes + import_edges in memory (edges per second,
   and the ratio to the 20M edges/s target); Kuzu's COPY FROM of the same data from Parquet
   (files written beforehand, not timed) into an on-disk database; igraph.Graph(n, edges=...) with
   the same attributes set from the arrays.
2. Results as tables: a --rows-row result (two columns) to a pandas DataFrame, Tessarn's
   QueryResult.to_pandas() against Kuzu's get_as_df(), query time included in both.

Each measurement runs in a subprocess so memory and caches of one do not disturb another.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap

MAKE_DATA = """
import numpy as np
rng = np.random.default_rng(7)
n, m = int(sys.argv[1]), int(sys.argv[2])
age = rng.integers(0, 100, n)
score = rng.random(n)
src = rng.integers(0, n, m)
dst = rng.integers(0, n, m)
since = rng.integers(1990, 2025, m)
weight = rng.random(m)
"""

TESSARN_IMPORT = """
import json, sys, time
import tessarn
""" + MAKE_DATA + """
db = tessarn.TessarnDB()
t = time.perf_counter()
ids = db.import_nodes(["Person"], {"age": age, "score": score})
t_nodes = time.perf_counter() - t
t = time.perf_counter()
db.import_edges(ids[src], ids[dst], "KNOWS", {"since": since, "weight": weight})
t_edges = time.perf_counter() - t
assert db.node_count == n and db.edge_count == m
print(json.dumps({"nodes": t_nodes, "edges": t_edges, "total": t_nodes + t_edges}))
"""

KUZU_IMPORT = """
import json, os, sys, time
import kuzu
import pyarrow as pa, pyarrow.parquet as pq
""" + MAKE_DATA + """
work = sys.argv[3]
pq.write_table(pa.table({"id": np.arange(n), "age": age, "score": score}), os.path.join(work, "nodes.parquet"))
pq.write_table(pa.table({"from": src, "to": dst, "since": since, "weight": weight}), os.path.join(work, "edges.parquet"))
db = kuzu.Database(os.path.join(work, "kuzu"))
conn = kuzu.Connection(db, num_threads=1)
conn.execute("CREATE NODE TABLE Person(id INT64, age INT64, score DOUBLE, PRIMARY KEY(id))")
conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64, weight DOUBLE)")
t = time.perf_counter()
conn.execute(f"COPY Person FROM '{work}/nodes.parquet'")
t_nodes = time.perf_counter() - t
t = time.perf_counter()
conn.execute(f"COPY KNOWS FROM '{work}/edges.parquet'")
t_edges = time.perf_counter() - t
assert conn.execute("MATCH ()-[r:KNOWS]->() RETURN count(r)").get_next()[0] == m
print(json.dumps({"nodes": t_nodes, "edges": t_edges, "total": t_nodes + t_edges}))
"""

IGRAPH_BUILD = """
import json, sys, time
import igraph as ig
""" + MAKE_DATA + """
t = time.perf_counter()
g = ig.Graph(n=n, edges=np.column_stack([src, dst]), directed=True)
g.vs["age"] = age
g.vs["score"] = score
g.es["since"] = since
g.es["weight"] = weight
total = time.perf_counter() - t
assert g.ecount() == m
print(json.dumps({"total": total}))
"""

TESSARN_TABLE = """
import json, sys, time
import pandas  # imported beforehand, as in Kuzu's run: its import is not the conversion's cost
import tessarn
""" + MAKE_DATA + """
db = tessarn.TessarnDB()
db.import_nodes(["Person"], {"age": age, "score": score})
t = time.perf_counter()
frame = db.execute("MATCH (p:Person) RETURN p.age AS age, p.score AS score").to_pandas()
total = time.perf_counter() - t
assert len(frame) == n
print(json.dumps({"total": total}))
"""

KUZU_TABLE = """
import json, os, sys, time
import kuzu, pandas
""" + MAKE_DATA + """
db = kuzu.Database(os.path.join(sys.argv[3], "kuzu_table"))
conn = kuzu.Connection(db, num_threads=1)
conn.execute("CREATE NODE TABLE Person(id INT64, age INT64, score DOUBLE, PRIMARY KEY(id))")
frame = pandas.DataFrame({"id": np.arange(n), "age": age, "score": score})
conn.execute("COPY Person FROM frame")
t = time.perf_counter()
out = conn.execute("MATCH (p:Person) RETURN p.age AS age, p.score AS score").get_as_df()
total = time.perf_counter() - t
assert len(out) == n
print(json.dumps({"total": total}))
"""


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                         text=True)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["failed"])[-1]}
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=5_000_000)
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parser.parse_args()
    n, m = args.nodes, args.edges
    with tempfile.TemporaryDirectory() as work:
        ours = run(TESSARN_IMPORT, n, m)
        kuzu = run(KUZU_IMPORT, n, m, work)
        igraph = run(IGRAPH_BUILD, n, m)
        print(f"Bulk import of {n:,} nodes and {m:,} edges, two properties each")
        print(f"  tessarn import_nodes + import_edges: {ours}")
        if "total" in ours:
            print(f"    edges/s {m / ours['edges'] / 1e6:.1f}M (target >= 20M); whole import {m / ours['total'] / 1e6:.1f}M edges/s")
        print(f"  kuzu COPY FROM parquet:              {kuzu}")
        print(f"  igraph.Graph(edges=...) + attributes: {igraph}")
        if "total" in ours and "total" in kuzu:
            print(f"  ratio kuzu / tessarn:   {kuzu['total'] / ours['total']:.2f}x (target >= 3)")
        if "total" in ours and "total" in igraph:
            print(f"  ratio igraph / tessarn: {igraph['total'] / ours['total']:.2f}x (target > 1)")

        table_ours = run(TESSARN_TABLE, args.rows, 0)
        table_kuzu = run(KUZU_TABLE, args.rows, 0, work)
        print(f"Results as a pandas DataFrame, {args.rows:,} rows, two columns (query included)")
        print(f"  tessarn to_pandas(): {table_ours}")
        print(f"  kuzu get_as_df():    {table_kuzu}")
        if "total" in table_ours and "total" in table_kuzu:
            print(f"  ratio tessarn / kuzu: {table_ours['total'] / table_kuzu['total']:.2f}x (target <= 1.0)")


if __name__ == "__main__":
    main()
