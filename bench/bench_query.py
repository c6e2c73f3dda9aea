"""Query benchmark: Tessarn against Kuzu on the same graph, one run.

    python bench/bench_query.py [--nodes 1000000] [--edges 5000000] [--starts 1000]
                                [--tessarn NAME=PYTHON ...]

Graph (the store benchmark's shape, with properties): N Person nodes with an int `age` (0-99), a
float `score` and a str `name`; E KNOWS edges between random nodes, each with an int `w`. Queries:
a label scan with a property filter returning a count; 1-hop and 2-hop expansions from random start
nodes, one query per start node from Python (total and per-query latency); a group-by aggregation
over every node; ORDER BY ... LIMIT 10; a whole-graph count of persons with a KNOWS edge to someone
over 90, written as EXISTS with a WHERE; the distinct nodes 1 to 3 KNOWS hops from 1,000 start nodes
(one query, `[:KNOWS*1..3]` counting DISTINCT ends); shortest KNOWS paths between 1,000 random pairs
(one query per pair, the sum of the lengths as the check). Tessarn loads through its direct calls, Kuzu through COPY
FROM; each system runs in its own subprocess. Prints the figures and the Tessarn / Kuzu ratios,
against Kuzu on every core (its default) and on one thread. The two path queries also run in
NetworkX (bidirectional BFS per pair) and igraph, whose figures are printed next to them.

--tessarn NAME=PYTHON (repeatable) runs the Tessarn side under each given interpreter, so two builds
(say, before and after a change) are measured in one invocation next to the same Kuzu figures; the
later builds are also shown as a ratio to the first.
"""
import argparse
import array
import json
import os
import random
import subprocess
import sys
import tempfile
import time


def workload(n, e, starts):
    rng = random.Random(42)
    age = array.array("q", (rng.randrange(100) for _ in range(n)))
    score = array.array("d", (rng.random() * 1000 for _ in range(n)))
    src = array.array("q", (rng.randrange(n) for _ in range(e)))
    dst = array.array("q", (rng.randrange(n) for _ in range(e)))
    start = array.array("q", (rng.randrange(n) for _ in range(starts)))
    return age, score, src, dst, start


def path_workload(n, starts):
    """The start nodes of the variable-length query and the pairs of the shortest-path query."""
    rng = random.Random(7)
    return [rng.randrange(n) for _ in range(starts)], [(rng.randrange(n), rng.randrange(n)) for _ in range(starts)]


def run_paths(var_length, shortest, n, starts_count):
    """The path measurements (one run each: the shortest paths take long in some systems)."""
    starts, pairs = path_workload(n, starts_count)
    out = {}
    out["var_length_s"], out["var_length_check"] = timed(lambda: var_length(starts), repeat=1)
    out["shortest_s"], out["shortest_check"] = timed(
        lambda: sum(length for length in (shortest(s, t) for s, t in pairs) if length is not None), repeat=1)
    return out


def timed(fn, repeat=3):
    """Best of `repeat` runs, in seconds, and the last run's result."""
    best, out = float("inf"), None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
    return best, out


def run_queries(execute, scalar, point, text, starts):
    """The shared measurement: each query's seconds and a checksum of its result."""
    out = {}
    out["scan_filter_s"], out["scan_filter_check"] = timed(lambda: execute(text["scan_filter"]))
    out["group_by_s"], out["group_by_check"] = timed(lambda: execute(text["group_by"]))
    out["order_limit_s"], out["order_limit_check"] = timed(lambda: execute(text["order_limit"]))
    # The count itself is the check: one row says nothing about whether the condition held.
    try:
        out["exists_where_s"], out["exists_where_check"] = timed(lambda: scalar(text["exists_where"]))
    except Exception as exc:  # an older build may not accept the query; the other figures still count
        out["exists_where_error"] = f"{type(exc).__name__}: {exc}"
    for hops in ("one_hop", "two_hop"):
        q = text[hops]

        def loop():
            rows = 0
            for s in starts:
                rows += point(q, s)
            return rows

        out[hops + "_s"], out[hops + "_check"] = timed(loop)
    return out


def run_writes(execute, n):
    """The write measurements, after every read: an UNWIND of a 1M-element list parameter, a CREATE
    of 100k nodes in one query, and a SET over every Person."""
    out = {}
    numbers = list(range(1_000_000))
    out["unwind_s"], out["unwind_check"] = timed(lambda: int(execute("UNWIND $l AS x RETURN sum(x)", {"l": numbers})))
    out["create_s"], _ = timed(lambda: execute("UNWIND range(1, 100000) AS i CREATE (:Item {i: i})", {}))
    out["create_check"] = int(execute("MATCH (x:Item) RETURN count(*)", {}))
    out["set_s"], _ = timed(lambda: execute("MATCH (p:Person) SET p.age = p.age + 1", {}))
    out["set_check"] = int(execute("MATCH (p:Person) RETURN sum(p.age)", {}))
    return out


def run_tessarn(n, e, starts_count):
    import tessarn

    age, score, src, dst, starts = workload(n, e, starts_count)
    db = tessarn.TessarnDB()
    create_node, create_edge = db.create_node, db.create_edge
    for i in range(n):
        create_node(["Person"], {"age": age[i], "score": score[i], "name": "n%d" % i})
    for i in range(e):
        create_edge(src[i], dst[i], "KNOWS", {"w": i})
    text = {
        "scan_filter": "MATCH (n:Person) WHERE n.age > 49 RETURN count(n)",
        "group_by": "MATCH (n:Person) RETURN n.age, count(n)",
        "order_limit": "MATCH (n:Person) RETURN n.name, n.score ORDER BY n.score DESC LIMIT 10",
        "exists_where": "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q) WHERE q.age > 90 } "
                        "RETURN count(p)",
        "one_hop": "MATCH (a:Person)-[:KNOWS]->(b) WHERE id(a) = $id RETURN b.age",
        "two_hop": "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE id(a) = $id RETURN c.age",
    }

    def execute(q):
        r = db.execute(q)
        return len(r.to_list())

    def scalar(q):
        return db.execute(q).scalar()

    def point(q, s):
        rows = 0
        for _ in db.execute(q, {"id": s}):
            rows += 1
        return rows

    def var_length(ids):
        return db.execute("MATCH (a:Person)-[:KNOWS*1..3]->(b) WHERE id(a) IN $ids WITH DISTINCT b RETURN count(*)",
                          {"ids": ids}).scalar()

    shortest_query = ("MATCH (a:Person) WHERE id(a) = $s MATCH (b:Person) WHERE id(b) = $t "
                      "MATCH p = shortestPath((a)-[:KNOWS*]->(b)) RETURN length(p)")

    def shortest(s, t):
        r = db.execute(shortest_query, {"s": s, "t": t}).to_list()
        return r[0]["length(p)"] if r else None

    out = run_queries(execute, scalar, point, text, starts)
    try:
        out.update(run_paths(var_length, shortest, n, starts_count))
    except Exception as exc:  # an older build may not know these patterns
        out["paths_error"] = f"{type(exc).__name__}: {exc}"

    def write(q, params):
        r = db.execute(q, params).to_list()
        return next(iter(r[0].values())) if r else 0

    try:
        out.update(run_writes(write, n))
    except Exception as exc:  # an older build may not know the writing clauses
        out["writes_error"] = f"{type(exc).__name__}: {exc}"
    return out


def run_kuzu(n, e, starts_count, threads=None):
    import kuzu

    age, score, src, dst, starts = workload(n, e, starts_count)
    with tempfile.TemporaryDirectory() as tmp:
        node_csv, edge_csv = os.path.join(tmp, "nodes.csv"), os.path.join(tmp, "edges.csv")
        with open(node_csv, "w") as f:
            for i in range(n):
                f.write(f"{i},{age[i]},{score[i]!r},n{i}\n")
        with open(edge_csv, "w") as f:
            for i in range(e):
                f.write(f"{src[i]},{dst[i]},{i}\n")
        db = kuzu.Database(":memory:", buffer_pool_size=8 << 30)
        conn = kuzu.Connection(db)
        if threads:
            conn.set_max_threads_for_exec(threads)
        conn.execute("CREATE NODE TABLE Person(id INT64, age INT64, score DOUBLE, name STRING, PRIMARY KEY(id))")
        conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, w INT64)")
        conn.execute(f"COPY Person FROM '{node_csv}'")
        conn.execute(f"COPY KNOWS FROM '{edge_csv}'")
    text = {
        "scan_filter": "MATCH (n:Person) WHERE n.age > 49 RETURN count(n)",
        "group_by": "MATCH (n:Person) RETURN n.age, count(n)",
        "order_limit": "MATCH (n:Person) RETURN n.name, n.score ORDER BY n.score DESC LIMIT 10",
        "exists_where": "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 } "
                        "RETURN count(p)",
        # The primary-key form, so the start node is found through Kuzu's key index.
        "one_hop": "MATCH (a:Person {id: $id})-[:KNOWS]->(b:Person) RETURN b.age",
        "two_hop": "MATCH (a:Person {id: $id})-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN c.age",
    }
    prepared = {}

    def execute(q):
        r = conn.execute(q)
        rows = 0
        while r.has_next():
            r.get_next()
            rows += 1
        return rows

    def scalar(q):
        return conn.execute(q).get_next()[0]

    def point(q, s):
        if q not in prepared:
            prepared[q] = conn.prepare(q)
        r = conn.execute(prepared[q], {"id": s})
        rows = 0
        while r.has_next():
            r.get_next()
            rows += 1
        return rows

    def var_length(ids):
        q = "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE a.id IN $ids RETURN count(DISTINCT b)"
        return conn.execute(q, {"ids": ids}).get_next()[0]

    # Kuzu bounds a search at 30 hops; a random graph of this size is far shallower.
    shortest_query = conn.prepare("MATCH p = (a:Person {id: $s})-[:KNOWS* SHORTEST 1..30]->(b:Person {id: $t}) "
                                  "RETURN length(p)")

    def shortest(s, t):
        if s == t:  # Kuzu refuses a path from a node to itself; ours has no row for it either
            return None
        r = conn.execute(shortest_query, {"s": s, "t": t})
        return r.get_next()[0] if r.has_next() else None

    out = run_queries(execute, scalar, point, text, starts)
    out.update(run_paths(var_length, shortest, n, starts_count))
    conn.execute("CREATE NODE TABLE Item(id SERIAL, i INT64, PRIMARY KEY(id))")

    def write(q, params):
        r = conn.execute(q, params)
        return r.get_next()[0] if r.has_next() else 0

    out.update(run_writes(write, n))
    return out


def run_networkx(n, e, starts_count):
    import networkx as nx

    _, _, src, dst, _ = workload(n, e, starts_count)
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from(zip(src, dst))

    def var_length(ids):
        # The ends of 1-3 hop paths: within 2 hops of a first step.
        ends = set()
        for u in {v for a in ids for v in g.successors(a)}:
            ends.update(nx.single_source_shortest_path_length(g, u, cutoff=2))
        return len(ends)

    def shortest(s, t):
        if s == t:
            return None
        try:
            return nx.shortest_path_length(g, s, t)
        except nx.NetworkXNoPath:
            return None

    return run_paths(var_length, shortest, n, starts_count)


def run_igraph(n, e, starts_count):
    import igraph

    _, _, src, dst, _ = workload(n, e, starts_count)
    g = igraph.Graph(n=n, edges=list(zip(src, dst)), directed=True)

    def var_length(ids):
        firsts = sorted({v for a in ids for v in g.successors(a)})
        ends = set()
        for hood in g.neighborhood(firsts, order=2, mode="out"):
            ends.update(hood)
        return len(ends)

    def shortest(s, t):
        if s == t:
            return None
        d = g.distances(source=s, target=t, mode="out")[0][0]
        return None if d == float("inf") else int(d)

    return run_paths(var_length, shortest, n, starts_count)


# Kuzu runs its queries on every core by default; the single-thread run shows what that is worth,
# next to Tessarn's single-threaded pipelines.
SYSTEMS = {"tessarn": run_tessarn, "kuzu": run_kuzu, "kuzu-1t": lambda n, e, s: run_kuzu(n, e, s, threads=1),
           "networkx": run_networkx, "igraph": run_igraph}
PATH_ONLY = ("networkx", "igraph")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=5_000_000)
    parser.add_argument("--starts", type=int, default=1000)
    parser.add_argument("--tessarn", action="append", metavar="NAME=PYTHON",
                        help="run Tessarn under this interpreter (repeatable; default: tessarn=this one)")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(SYSTEMS[args.worker](args.nodes, args.edges, args.starts)))
        return

    builds = [choice.partition("=")[::2] for choice in args.tessarn or ["tessarn=" + sys.executable]]
    runs = [(name, python, "tessarn") for name, python in builds]
    runs += [(name, sys.executable, name) for name in SYSTEMS if name != "tessarn"]
    results = {}
    for name, python, worker in runs:
        cmd = [python, __file__, "--worker", worker, "--nodes", str(args.nodes), "--edges", str(args.edges),
               "--starts", str(args.starts)]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if proc.returncode != 0:
            last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
            print(f"# {name}: skipped ({last})", file=sys.stderr)
            continue
        results[name] = json.loads(proc.stdout.strip().splitlines()[-1])
    names = [name for name, _ in builds if name in results]
    theirs, single = results.get("kuzu"), results.get("kuzu-1t")
    if not names:
        sys.exit("tessarn failed to run")
    first = names[0]
    n = args.nodes
    print(f"# {n} nodes, {args.edges} edges, {args.starts} start nodes; best of 3 runs; "
          f"{os.cpu_count()} cores; /kuzu = tessarn / kuzu, /1t = tessarn / kuzu on one thread"
          + (f", /{first} = build / {first}" if len(names) > 1 else ""))
    ratio_heads = [f"{b}/kuzu" for b in names] + [f"{b}/1t" for b in names] + [f"{b}/{first}" for b in names[1:]]
    print(f"{'query':34}" + "".join(f" {b:>12}" for b in names + ["kuzu", "kuzu-1t"])
          + "".join(f" {h:>{max(9, len(h))}}" for h in ratio_heads)
          + "  rows or count (" + " / ".join(names) + " / kuzu)")
    rows = [
        ("scan + filter, count (ms)", "scan_filter", 1e3, 1),
        ("group by age (ms)", "group_by", 1e3, 1),
        ("ORDER BY score LIMIT 10 (ms)", "order_limit", 1e3, 1),
        ("EXISTS {...WHERE}, count (ms)", "exists_where", 1e3, 1),
        ("1-hop, per query (us)", "one_hop", 1e6, args.starts),
        ("2-hop, per query (us)", "two_hop", 1e6, args.starts),
        ("*1..3 DISTINCT ends, 1 query (ms)", "var_length", 1e3, 1),
        ("shortestPath, per pair (us)", "shortest", 1e6, args.starts),
        ("UNWIND 1M-element list, sum (ms)", "unwind", 1e3, 1),
        ("CREATE 100k nodes, 1 query (ms)", "create", 1e3, 1),
        ("MATCH ... SET over all nodes (ms)", "set", 1e3, 1),
    ]
    nan = float("nan")

    def figure(result, key, scale, per):
        return result[key + "_s"] * scale / per if result and key + "_s" in result else nan

    for label, key, scale, per in rows:
        ours = {b: figure(results[b], key, scale, per) for b in names}
        kz, kz1 = figure(theirs, key, scale, per), figure(single, key, scale, per)
        ratios = [ours[x] / kz for x in names] + [ours[x] / kz1 for x in names]
        ratios += [ours[x] / ours[first] for x in names[1:]]
        checks = [str(results[x].get(key + "_check", "-")) for x in names]
        checks.append(str(theirs.get(key + "_check", "-")) if theirs else "-")
        agree = "" if len({v for v in checks if v != "-"}) <= 1 else "  MISMATCH"
        print(f"{label:34}" + "".join(f" {v:12.2f}" for v in [ours[x] for x in names] + [kz, kz1])
              + "".join(f" {r:{max(9, len(h))}.3f}" for r, h in zip(ratios, ratio_heads))
              + "  " + " / ".join(checks) + agree)
    for label, key, scale, per in [r for r in rows if r[1] in ("var_length", "shortest")]:
        for other in PATH_ONLY:
            if other not in results:
                continue
            theirs_figure = figure(results[other], key, scale, per)
            print(f"# {label}: {other} {theirs_figure:.2f} (check {results[other].get(key + '_check')}); "
                  + ", ".join(f"{b}/{other} {figure(results[b], key, scale, per) / theirs_figure:.3f}" for b in names))
    for x in names + ["kuzu", "kuzu-1t"]:
        if x in results and "exists_where_error" in results[x]:
            print(f"# {x} EXISTS query failed: {results[x]['exists_where_error']}")
        if x in results and "paths_error" in results[x]:
            print(f"# {x} path queries failed: {results[x]['paths_error']}")
    for x in names:
        ours = results[x]
        print(f"# {x} scan + filter: {n / ours['scan_filter_s'] / 1e6:.1f}M rows/s; 1-hop totals: "
              f"{ours['one_hop_s'] * 1e3:.1f} ms {x}, {theirs['one_hop_s'] * 1e3 if theirs else nan:.1f} ms kuzu")


if __name__ == "__main__":
    main()
