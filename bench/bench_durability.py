"""Durability benchmark: what the write-ahead log costs and how fast a database comes back, one run.

    python bench/bench_durability.py [--direct 200000] [--seconds 3] [--nodes 1000000]
                                     [--edges 5000000] [--skip-kuzu]

1. Direct calls: N `create_node` (one property) then N `create_edge` (one property) on an
   in-memory database and on a database on a directory (default "batched" sync); the ratio of
   the throughputs (logging cost).
2. Small transactions with sync_mode "always" (each commit on disk before it returns): begin,
   one INSERT, commit, from 1 and from 4 threads for a fixed time; commits per second, and the
   ratio of 4 threads to 1 (concurrent commits share one disk sync).
3. A graph of --nodes nodes (one property) and --edges random edges (one property), built with
   direct calls in a child process that then dies without closing (everything is in the log), and
   reopened here: replay time and log records per second. Then closed (which writes a snapshot)
   and reopened: snapshot load time and entities per second. File sizes against the memory the
   same graph takes in memory (resident set growth of a child that builds it in memory).
   Kuzu: the same graph loaded with COPY FROM CSV into an on-disk database, closed, reopened,
   and counted (a first query, since Kuzu opens lazily).

Each part runs in subprocesses, so one process's memory does not disturb another's figures.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time


def run_child(code, *args):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                         text=True)
    if out.returncode != 0 and not out.stdout.strip():
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


DIRECT = """
import json, sys, time, tessarn
n, path = int(sys.argv[1]), sys.argv[2]
db = tessarn.TessarnDB(path if path != "-" else None)
t = time.perf_counter()
ids = [db.create_node(["P"], {"v": i}).id for i in range(n)]
nodes = time.perf_counter() - t
t = time.perf_counter()
for i in range(n):
    db.create_edge(ids[i], ids[(i * 7919) % n], "E", {"w": 0.5})
edges = time.perf_counter() - t
print(json.dumps({"nodes": n / nodes, "edges": n / edges}))
"""

TRANSACTIONS = """
import json, sys, threading, time, tessarn
threads, seconds, path = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
db = tessarn.TessarnDB(path)
db.sync_mode = "always"
counts = [0] * threads
stop = time.perf_counter() + seconds
def work(k):
    while time.perf_counter() < stop:
        tx = db.begin_transaction()
        tx.execute("INSERT (:T {v: 1})")
        tx.commit()
        counts[k] += 1
t = time.perf_counter()
ts = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
for th in ts: th.start()
for th in ts: th.join()
print(json.dumps({"rate": sum(counts) / (time.perf_counter() - t)}))
"""

BUILD = """
import json, os, random, sys, tessarn
n, m, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
def rss():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmRSS"))
before = rss()
db = tessarn.TessarnDB(path if path != "-" else None)
rng = random.Random(7)
for i in range(n):
    db.create_node(["P"], {"v": i})
for i in range(m):
    db.create_edge(rng.randrange(n), rng.randrange(n), "E", {"w": i * 0.5})
print(json.dumps({"rss": rss() - before}), flush=True)
os._exit(0)  # no close: everything stays in the log
"""

REOPEN = """
import json, sys, time, tessarn
path, close_first = sys.argv[1], sys.argv[2] == "1"
t = time.perf_counter()
db = tessarn.TessarnDB(path)
opened = time.perf_counter() - t
counts = [db.node_count, db.edge_count]
t = time.perf_counter()
if close_first:
    db.close()
closed = time.perf_counter() - t
print(json.dumps({"open": opened, "close": closed, "nodes": counts[0], "edges": counts[1]}))
"""

KUZU = """
import json, os, random, sys, time, kuzu
n, m, workdir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
nodes_csv, edges_csv = os.path.join(workdir, "p.csv"), os.path.join(workdir, "e.csv")
with open(nodes_csv, "w") as f:
    for i in range(n):
        f.write(f"{i},{i}\\n")
with open(edges_csv, "w") as f:
    for i in range(m):
        f.write(f"{rng.randrange(n)},{rng.randrange(n)},{i * 0.5}\\n")
path = os.path.join(workdir, "kuzu")
t = time.perf_counter()
db = kuzu.Database(path)
conn = kuzu.Connection(db)
conn.execute("CREATE NODE TABLE P(id INT64, v INT64, PRIMARY KEY(id))")
conn.execute("CREATE REL TABLE E(FROM P TO P, w DOUBLE)")
conn.execute(f"COPY P FROM '{nodes_csv}'")
conn.execute(f"COPY E FROM '{edges_csv}'")
loaded = time.perf_counter() - t
t = time.perf_counter()
conn.close(); db.close()
closed = time.perf_counter() - t
t = time.perf_counter()
db = kuzu.Database(path)
conn = kuzu.Connection(db)
counts = [conn.execute("MATCH (p:P) RETURN count(*)").get_next()[0],
          conn.execute("MATCH ()-[e:E]->() RETURN count(*)").get_next()[0]]
reopened = time.perf_counter() - t
size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs) if os.path.isdir(path) \
    else os.path.getsize(path)
print(json.dumps({"load": loaded, "close": closed, "reopen": reopened, "counts": counts, "size": size}))
"""


def dir_size(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--direct", type=int, default=200000)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--nodes", type=int, default=1000000)
    ap.add_argument("--edges", type=int, default=5000000)
    ap.add_argument("--skip-kuzu", action="store_true")
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tessarn-durability-")
    try:
        mem = run_child(DIRECT, a.direct, "-")
        disk = run_child(DIRECT, a.direct, os.path.join(work, "direct"))
        print(f"direct create_node: {disk['nodes']:,.0f}/s on a directory, {mem['nodes']:,.0f}/s in memory "
              f"(directory/memory {disk['nodes'] / mem['nodes']:.2f})")
        print(f"direct create_edge: {disk['edges']:,.0f}/s on a directory, {mem['edges']:,.0f}/s in memory "
              f"(directory/memory {disk['edges'] / mem['edges']:.2f})")

        one = run_child(TRANSACTIONS, 1, a.seconds, os.path.join(work, "tx1"))["rate"]
        four = run_child(TRANSACTIONS, 4, a.seconds, os.path.join(work, "tx4"))["rate"]
        print(f"small transactions, sync 'always': {one:,.0f}/s from 1 thread, {four:,.0f}/s from 4 threads "
              f"(4/1 {four / one:.2f})")

        path = os.path.join(work, "big")
        footprint = run_child(BUILD, a.nodes, a.edges, "-")["rss"]
        run_child(BUILD, a.nodes, a.edges, path)
        log_bytes = dir_size(path)
        records = a.nodes * 3 + a.edges * 3  # create, property, commit marker per call
        replay = run_child(REOPEN, path, "1")
        assert replay["nodes"] == a.nodes and replay["edges"] == a.edges, replay
        snapshot_bytes = dir_size(path)
        load = run_child(REOPEN, path, "0")
        entities = a.nodes + a.edges
        print(f"graph: {a.nodes:,} nodes, {a.edges:,} edges; in memory {footprint / 2**20:,.0f} MiB")
        print(f"  log only: {log_bytes / 2**20:,.0f} MiB ({log_bytes / footprint:.2f} of memory); replayed in "
              f"{replay['open']:.2f} s = {records / replay['open'] / 1e6:.1f}M records/s")
        print(f"  close (writes the snapshot): {replay['close']:.2f} s; snapshot {snapshot_bytes / 2**20:,.0f} MiB "
              f"({snapshot_bytes / footprint:.2f} of memory); loaded in {load['open']:.2f} s = "
              f"{entities / load['open'] / 1e6:.1f}M entities/s")
        if not a.skip_kuzu:
            try:
                k = run_child(KUZU, a.nodes, a.edges, work)
                print(f"  Kuzu: COPY {k['load']:.2f} s, close {k['close']:.2f} s, reopen + first counts "
                      f"{k['reopen']:.2f} s, {k['size'] / 2**20:,.0f} MiB on disk")
                print(f"  Tessarn/Kuzu: reopen from snapshot {load['open'] / k['reopen']:.2f}, from log only "
                      f"{replay['open'] / k['reopen']:.2f}, files {snapshot_bytes / k['size']:.2f}")
            except Exception as e:  # Kuzu is optional
                print(f"  Kuzu skipped: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
