"""Graph store benchmark: Tessarn against NetworkX and Kuzu on the same graph.

    python bench/bench_store.py [--nodes 200000] [--edges 1000000] [--lookups 1000000]

Workload: N nodes with one label and two properties (int and str), E edges with one int property,
one call per element; then L node and L edge look-ups at random. Every system runs in a fresh
subprocess, so the resident-memory deltas (after the nodes, then after the edges) belong to it
alone. Kuzu is timed with single-element CREATE queries on a subsample (extrapolated per
operation) and with its bulk COPY FROM, which also builds the graph whose memory is measured.
Peers that are not installed are skipped. Prints a table of Tessarn / peer ratios with both
absolute figures.
"""
import argparse
import array
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time

SUBSAMPLE = 2000  # Kuzu single-element operations actually run


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def workload(n, e, lookups):
    rng = random.Random(42)
    src = array.array("q", (rng.randrange(n) for _ in range(e)))
    dst = array.array("q", (rng.randrange(n) for _ in range(e)))
    node_probe = array.array("q", (rng.randrange(n) for _ in range(lookups)))
    edge_probe = array.array("q", (rng.randrange(e) for _ in range(lookups)))
    return src, dst, node_probe, edge_probe


class Meter:
    """Times phases and records the RSS growth over each."""

    def __init__(self):
        self.result = {}

    def phase(self, name, count, fn, memory=False):
        gc.collect()
        before = rss_bytes()
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        gc.collect()
        self.result[name + "_ns"] = elapsed / count * 1e9
        if memory:
            self.result[name + "_bytes"] = (rss_bytes() - before) / count


def run_tessarn(n, e, lookups):
    import tessarn

    src, dst, node_probe, edge_probe = workload(n, e, lookups)
    m = Meter()
    db = tessarn.TessarnDB()

    def nodes():
        create = db.create_node
        for i in range(n):
            create(["Person"], {"age": i, "name": "n%d" % i})

    def edges():
        create = db.create_edge
        for i in range(e):
            create(src[i], dst[i], "KNOWS", {"w": i})

    def get_nodes():
        get = db.get_node
        for i in node_probe:
            node = get(i)
            node["age"]
            node["name"]

    def get_nodes_dict():
        get = db.get_node
        for i in node_probe:
            get(i).properties()

    def get_edges():
        get = db.get_edge
        for i in edge_probe:
            get(i)["w"]

    m.phase("create_node", n, nodes, memory=True)
    m.phase("create_edge", e, edges, memory=True)
    m.phase("get_node", lookups, get_nodes)
    m.phase("get_node_dict", lookups, get_nodes_dict)
    m.phase("get_edge", lookups, get_edges)
    assert db.node_count == n and db.edge_count == e
    return m.result


def run_networkx(n, e, lookups, multi):
    import networkx as nx

    src, dst, node_probe, edge_probe = workload(n, e, lookups)
    m = Meter()
    g = nx.MultiDiGraph() if multi else nx.DiGraph()

    def nodes():
        add = g.add_node
        for i in range(n):
            add(i, label="Person", age=i, name="n%d" % i)

    def edges():
        add = g.add_edge
        for i in range(e):
            add(src[i], dst[i], type="KNOWS", w=i)

    def get_nodes():
        view = g.nodes
        for i in node_probe:
            attrs = view[i]
            attrs["age"]
            attrs["name"]

    def get_nodes_dict():
        view = g.nodes
        for i in node_probe:
            dict(view[i])

    def get_edges():
        succ = g.succ
        if multi:
            for i in edge_probe:
                next(iter(succ[src[i]][dst[i]].values()))["w"]
        else:
            for i in edge_probe:
                succ[src[i]][dst[i]]["w"]

    m.phase("create_node", n, nodes, memory=True)
    m.phase("create_edge", e, edges, memory=True)
    m.phase("get_node", lookups, get_nodes)
    m.phase("get_node_dict", lookups, get_nodes_dict)
    m.phase("get_edge", lookups, get_edges)
    return m.result


def run_kuzu(n, e, lookups):
    import kuzu

    src, dst, node_probe, edge_probe = workload(n, e, lookups)
    m = Meter()
    schema = [
        "CREATE NODE TABLE Person(id INT64, age INT64, name STRING, PRIMARY KEY(id))",
        "CREATE REL TABLE KNOWS(FROM Person TO Person, w INT64)",
    ]
    with tempfile.TemporaryDirectory() as tmp:
        node_csv = os.path.join(tmp, "nodes.csv")
        edge_csv = os.path.join(tmp, "edges.csv")
        with open(node_csv, "w") as f:
            for i in range(n):
                f.write(f"{i},{i},n{i}\n")
        with open(edge_csv, "w") as f:
            for i in range(e):
                f.write(f"{src[i]},{dst[i]},{i}\n")
        db = kuzu.Database(":memory:", buffer_pool_size=4 << 30)
        conn = kuzu.Connection(db)
        for q in schema:
            conn.execute(q)
        m.phase("create_node_bulk", n, lambda: conn.execute(f"COPY Person FROM '{node_csv}'"), memory=True)
        m.phase("create_edge_bulk", e, lambda: conn.execute(f"COPY KNOWS FROM '{edge_csv}'"), memory=True)
        m.result["create_node_bytes"] = m.result.pop("create_node_bulk_bytes")
        m.result["create_edge_bytes"] = m.result.pop("create_edge_bulk_bytes")

        def get_nodes():
            for i in node_probe[:SUBSAMPLE]:
                conn.execute("MATCH (n:Person {id: $id}) RETURN n.age, n.name", {"id": i}).get_next()

        def get_edges():
            for i in edge_probe[:SUBSAMPLE]:
                conn.execute(
                    "MATCH (a:Person {id: $u})-[e:KNOWS]->(b:Person {id: $v}) RETURN e.w",
                    {"u": src[i], "v": dst[i]},
                ).get_next()

        m.phase("get_node", min(SUBSAMPLE, lookups), get_nodes)
        m.phase("get_edge", min(SUBSAMPLE, lookups), get_edges)

    # Single-element creation into a fresh database: the first SUBSAMPLE nodes and edges among them.
    db = kuzu.Database(":memory:", buffer_pool_size=1 << 30)
    conn = kuzu.Connection(db)
    for q in schema:
        conn.execute(q)
    k = min(SUBSAMPLE, n)

    def nodes():
        for i in range(k):
            conn.execute("CREATE (:Person {id: $id, age: $age, name: $name})", {"id": i, "age": i, "name": "n%d" % i})

    def edges():
        for i in range(k):
            conn.execute(
                "MATCH (a:Person {id: $u}), (b:Person {id: $v}) CREATE (a)-[:KNOWS {w: $w}]->(b)",
                {"u": src[i] % k, "v": dst[i] % k, "w": i},
            )

    m.phase("create_node", k, nodes)
    m.phase("create_edge", k, edges)
    return m.result


SYSTEMS = {
    "tessarn": run_tessarn,
    "networkx.DiGraph": lambda n, e, l: run_networkx(n, e, l, multi=False),
    "networkx.MultiDiGraph": lambda n, e, l: run_networkx(n, e, l, multi=True),
    "kuzu": run_kuzu,
}

ROWS = [
    ("create_node (ns/op)", "create_node_ns"),
    ("create_edge (ns/op)", "create_edge_ns"),
    ("bulk node load (ns/node)", "create_node_bulk_ns"),
    ("bulk edge load (ns/edge)", "create_edge_bulk_ns"),
    ("get_node + 2 reads (ns/op)", "get_node_ns"),
    ("get_node as dict (ns/op)", "get_node_dict_ns"),
    ("get_edge + 1 read (ns/op)", "get_edge_ns"),
    ("memory (bytes/node)", "create_node_bytes"),
    ("memory (bytes/edge)", "create_edge_bytes"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--lookups", type=int, default=1_000_000)
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(SYSTEMS[args.worker](args.nodes, args.edges, args.lookups)))
        return

    results = {}
    for name in SYSTEMS:
        cmd = [sys.executable, __file__, "--worker", name, "--nodes", str(args.nodes), "--edges", str(args.edges),
               "--lookups", str(args.lookups)]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
            print(f"# {name}: skipped ({last})", file=sys.stderr)
            continue
        results[name] = json.loads(proc.stdout.strip().splitlines()[-1])

    ours = results.get("tessarn")
    if ours is None:
        sys.exit("tessarn failed to run")
    print(f"# {args.nodes} nodes, {args.edges} edges, {args.lookups} look-ups; "
          f"Kuzu single-element figures from {SUBSAMPLE} operations")
    print(f"{'measure':28} {'peer':22} {'tessarn':>10} {'peer':>10} {'ratio':>8}")
    for label, key in ROWS:
        for peer, theirs in results.items():
            if peer == "tessarn" or key not in theirs:
                continue
            base_key = "create_node_ns" if key == "create_node_bulk_ns" else (
                "create_edge_ns" if key == "create_edge_bulk_ns" else key)
            if base_key not in ours:
                continue
            a, b = ours[base_key], theirs[key]
            print(f"{label:28} {peer:22} {a:10.0f} {b:10.0f} {a / b:8.3f}")


if __name__ == "__main__":
    main()
