"""Query benchmark: Tessarn against Kuzu and LadybugDB on one social graph, one run.

    python bench/bench_query.py [--nodes 1000000] [--edges 5000000] [--starts 1000] [--pairs 10]
                                [--only NAME,...] [--peers kuzu,ladybug,networkx,igraph]
                                [--tessarn NAME=PYTHON ...] [--list]

Graph: N :Person nodes with id (int, its position, unique), age (int 0-99), score (float 0-1000),
name (str, unique) and city (str, one of 100); E :KNOWS edges between random persons, each with an
int `since`. The parent process makes the data once (NumPy files for Tessarn, Parquet for the peers'
COPY FROM) and every system runs in its own subprocess. Tessarn loads through import_nodes /
import_edges and, where the build has it, indexes Person.id with create_index (without it the id
lookups scan); the peers key Person on id.

Queries (`--list` prints them):
- point queries, one per random id from Python (--starts ids, one pass after up to 20 untimed ones,
  per-query latency; a query stops taking ids after 5 s, and the footnotes say where that cut a run
  short): lookup,
  1-hop, in-edges, 2-hop, 3-hop count, triangle through a second pattern, OPTIONAL MATCH, EXISTS per
  node. Where Tessarn's node ids equal positions, the lookup, 1-hop, in-edges and 2-hop also run by
  `id(a) = $id` (extra rows, Tessarn only, checked against the peers' {id: $id} rows).
- whole graph, best of 3 (once where a run takes over 2 s; the path rows once): a scan with
  three range predicates (also timed as NumPy over the same arrays on one core: the floor), a sum
  over every edge's property, edges filtered on the edge and both ends, group by city, DISTINCT city
  of one city's neighbours, top 10 by score, ORDER BY ... SKIP 1000 LIMIT 10, string equality on
  name, the older rows (scan + filter, group by age, ORDER BY LIMIT, EXISTS with WHERE, *1..3
  DISTINCT ends from --starts nodes, shortestPath over --pairs random pairs, both of which NetworkX
  and igraph also run) and the writes (UNWIND of a 1M list, CREATE of 100k nodes, SET over every
  person: last, best of 3, default threads only).

Every query runs on each system's default threads and on one thread (Kuzu and LadybugDB:
set_max_threads_for_exec; Tessarn: db.threads where the build has it, otherwise its one figure
stands for both). Ratios compare Tessarn with the faster peer at the same thread count; targets: point
queries <= 0.5, the rest <= 1.0, the filtered scan also <= 3x the NumPy floor. Every result is
checked between systems (rows as a checksum; point queries id by id) and a disagreement is printed
as MISMATCH with the details at the end. Memory: resident set after loading and the peak, per system.

The peers' 2-hop, 3-hop and triangle texts name their edges and keep them distinct, as Cypher does
and they otherwise would not (`--list` shows every text). Kuzu gets the point keys as literals, the
form it looks up through its primary-key index.

At the default size a run takes about 15 minutes on two busy cores, most of it in the peers and
NetworkX (a shortest path costs Kuzu, LadybugDB and igraph a second or more per pair, hence only 10
pairs; the time caps above keep Kuzu's slow point queries bounded); --only, --peers and smaller
--nodes/--edges make quick runs. --save FILE keeps every figure as JSON, and --report FILE prints
the tables again from such a file.

--tessarn NAME=PYTHON (repeatable) runs the Tessarn side under each given interpreter, so two builds
(say, before and after a change) are measured in one invocation next to the same peer figures; the
later builds are also shown as a ratio to the first.
"""
import argparse
import decimal
import gc
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings
import zlib

CITIES = 100
# The figures one process reports for each of its thread settings, in the order they run (the
# one-thread run first, so the writes that follow run on the default threads without a reset).
CONFIGS = ("1t", "default")
WARM_UP = 20  # point queries run this many ids untimed first, for at most WARM_UP_S
WARM_UP_S = 1.0
# A point query stops taking new ids after this many seconds: at the default size Kuzu spends
# seconds on each 3-hop query and an unindexed Tessarn scans for each id. Checks compare the ids
# both systems ran.
POINT_BUDGET_S = 5.0
# A whole-graph query is not repeated once a run took this long: the best of 3 matters for
# milliseconds, not for seconds.
SLOW_S = 2.0


# --- the queries -----------------------------------------------------------------------------------

class Query:
    """One measured query. kind: "point" (once per random id, $id), "graph" (one query, best of
    `repeat`). `ordered` keeps the row order in the checksum (ORDER BY results)."""

    def __init__(self, name, label, kind, text, repeat=3, ordered=False, by_node_id=None, target=None,
                 distinct_edges=None):
        self.name, self.label, self.kind, self.text = name, label, kind, text
        # Cypher keeps the edges of one MATCH distinct; Kuzu and LadybugDB walk, using an edge twice
        # (a->b->a->b) unless told not to, so their text names the edges and says so.
        self.peer_text = text
        if distinct_edges:
            for k, pattern in enumerate(distinct_edges, 1):
                self.peer_text = self.peer_text.replace(pattern, pattern.replace("[:", f"[k{k}:"), 1)
            pairs = [f"id(k{i}) <> id(k{j})" for i in range(1, len(distinct_edges) + 1)
                     for j in range(i + 1, len(distinct_edges) + 1)]
            head, _, tail = self.peer_text.rpartition(" RETURN ")
            self.peer_text = f"{head} WHERE {' AND '.join(pairs)} RETURN {tail}"
        self.repeat, self.ordered, self.by_node_id = repeat, ordered, by_node_id
        self.target = target if target is not None else (0.5 if kind == "point" else 1.0)


def queries(n):
    lo_id = n // 4
    start = "MATCH (a:Person {id: $id})"
    by_id = "MATCH (a:Person) WHERE id(a) = $id"
    return [
        Query("lookup", "lookup {id: $id} (us)", "point", f"{start} RETURN a.name, a.age",
              by_node_id=f"{by_id} RETURN a.name, a.age"),
        Query("one_hop", "1-hop (us)", "point", f"{start}-[:KNOWS]->(b:Person) RETURN b.id",
              by_node_id=f"{by_id} MATCH (a)-[:KNOWS]->(b:Person) RETURN b.id"),
        Query("in_edges", "in-edges <-[:KNOWS]- (us)", "point", f"{start}<-[:KNOWS]-(b:Person) RETURN b.id",
              by_node_id=f"{by_id} MATCH (a)<-[:KNOWS]-(b:Person) RETURN b.id"),
        Query("two_hop", "2-hop (us)", "point", f"{start}-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN c.id",
              by_node_id=f"{by_id} MATCH (a)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN c.id",
              distinct_edges=["-[:KNOWS]->(b", "-[:KNOWS]->(c"]),
        Query("three_hop", "3-hop count (us)", "point",
              f"{start}-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(d:Person) RETURN count(*)",
              distinct_edges=["-[:KNOWS]->(b", "-[:KNOWS]->(c", "-[:KNOWS]->(d"]),
        Query("triangle", "triangle, 2nd pattern (us)", "point",
              f"{start}-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person), (c)-[:KNOWS]->(a) RETURN count(*)",
              distinct_edges=["-[:KNOWS]->(b", "-[:KNOWS]->(c", "-[:KNOWS]->(a"]),
        Query("optional", "OPTIONAL MATCH 1-hop (us)", "point",
              f"{start} OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) RETURN a.id, b.id"),
        Query("exists_node", "EXISTS {} per node (us)", "point",
              f"{start} WHERE EXISTS {{ MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > 90 }} RETURN a.id"),
        Query("filtered_scan", "3 range predicates, count (ms)", "graph",
              "MATCH (p:Person) WHERE p.age >= 20 AND p.age < 60 AND p.score > 300.0 AND p.score < 800.0 "
              f"AND p.id >= {lo_id} RETURN count(*)"),
        Query("edge_sum", "sum(k.since) over all edges (ms)", "graph", "MATCH ()-[k:KNOWS]->() RETURN sum(k.since)"),
        Query("edge_filter", "edges filtered on edge+ends (ms)", "graph",
              "MATCH (a:Person)-[k:KNOWS]->(b:Person) WHERE k.since >= 2015 AND a.age < 30 AND b.age >= 70 "
              "RETURN count(*)"),
        Query("group_city", "group by city, count+avg (ms)", "graph",
              "MATCH (p:Person) RETURN p.city, count(*), avg(p.score)"),
        Query("distinct_city", "DISTINCT city of neighbours (ms)", "graph",
              "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.city = 'city07' RETURN DISTINCT b.city"),
        Query("top10", "ORDER BY score DESC LIMIT 10 (ms)", "graph",
              "MATCH (p:Person) RETURN p.id, p.score ORDER BY p.score DESC LIMIT 10", ordered=True),
        Query("skip_limit", "ORDER BY SKIP 1000 LIMIT 10 (ms)", "graph",
              "MATCH (p:Person) RETURN p.id, p.score ORDER BY p.score DESC, p.id SKIP 1000 LIMIT 10", ordered=True),
        Query("name_eq", "string equality on name (ms)", "graph",
              f"MATCH (p:Person) WHERE p.name = '{person_name(n // 3)}' RETURN p.id, p.city"),
        Query("scan_filter", "scan + filter, count (ms)", "graph", "MATCH (n:Person) WHERE n.age > 49 RETURN count(n)"),
        Query("group_by", "group by age (ms)", "graph", "MATCH (n:Person) RETURN n.age, count(n)"),
        Query("order_limit", "ORDER BY score LIMIT 10 (ms)", "graph",
              "MATCH (n:Person) RETURN n.name, n.score ORDER BY n.score DESC LIMIT 10", ordered=True),
        Query("exists_where", "EXISTS {...WHERE}, count (ms)", "graph",
              "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 90 } RETURN count(p)"),
    ]


# The path rows and the writes, measured by their own functions; (name, label, scale, per start).
PATH_ROWS = [("var_length", "*1..3 DISTINCT ends, 1 query (ms)", 1e3, False),
             ("shortest", "shortestPath, per pair (us)", 1e6, True)]
WRITE_ROWS = [("unwind", "UNWIND 1M-element list, sum (ms)"), ("create", "CREATE 100k nodes, 1 query (ms)"),
              ("set", "MATCH ... SET over all nodes (ms)")]


# No label on b: written (b:Person), Tessarn's planner keeps the filter on a above the expansion
# and expands from every node, which at the default size outlasts the whole run.
VAR_LENGTH = "MATCH (a:Person)-[:KNOWS*1..3]->(b) WHERE a.id IN $ids RETURN count(DISTINCT b)"


def person_name(i):
    return f"p{i:07d}"


# --- the data ----------------------------------------------------------------------------------------

def make_data(directory, n, e, starts, pairs):
    """Writes the graph as NumPy files (Tessarn, the NumPy floor, NetworkX, igraph) and Parquet
    files (the peers' COPY FROM), and the random point ids and path endpoints as JSON."""
    import numpy as np
    import pyarrow as pa
    import pyarrow.parquet as pq

    rng = np.random.default_rng(42)
    cols = {
        "id": np.arange(n, dtype=np.int64),
        "age": rng.integers(0, 100, n, dtype=np.int64),
        "score": rng.random(n) * 1000,
        "name": np.array([person_name(i) for i in range(n)]),
        "city": np.array([f"city{i:02d}" for i in range(CITIES)])[rng.integers(0, CITIES, n)],
    }
    edges = {"from": rng.integers(0, n, e, dtype=np.int64), "to": rng.integers(0, n, e, dtype=np.int64),
             "since": rng.integers(1990, 2025, e, dtype=np.int64)}
    for name, col in {**cols, **edges}.items():
        np.save(os.path.join(directory, name + ".npy"), col)
    pq.write_table(pa.table(cols), os.path.join(directory, "person.parquet"))
    pq.write_table(pa.table(edges), os.path.join(directory, "knows.parquet"))
    points = rng.choice(n, size=min(starts, n), replace=False).tolist()
    var_starts = rng.integers(0, n, starts).tolist()
    pairs = rng.integers(0, n, (pairs, 2)).tolist()
    with open(os.path.join(directory, "points.json"), "w") as f:
        json.dump({"points": points, "var_starts": var_starts, "pairs": pairs}, f)


def load_points(directory):
    with open(os.path.join(directory, "points.json")) as f:
        return json.load(f)


def memory():
    """Resident set and its peak so far, in MiB (from /proc, as getrusage's ru_maxrss gives only the peak)."""
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                out[key] = int(value.split()[0]) / 1024
    return out["VmRSS"], out["VmHWM"]


# --- checks ------------------------------------------------------------------------------------------

def normal(v):
    # Sums of floats in another order differ in the last bits; nine digits say the same thing. The
    # peers return a sum of INT64 as a Decimal (their INT128).
    if isinstance(v, decimal.Decimal):
        v = int(v) if v == v.to_integral_value() else float(v)
    return float(f"{v:.9g}") if isinstance(v, float) else v


def digest(rows, ordered):
    """A short, order-insensitive (unless `ordered`) fingerprint of a result's rows."""
    rows = [tuple(normal(v) for v in r) for r in rows]
    if len(rows) == 1 and len(rows[0]) == 1:
        return repr(rows[0][0])
    if not ordered:
        rows.sort(key=repr)
    return f"{len(rows)} rows/{zlib.crc32(repr(rows).encode()):08x}"


def point_summary(checks):
    return f"{len(checks)} ids/{zlib.crc32(repr(checks).encode()):08x}"


# --- the shared measurement ----------------------------------------------------------------------------

def timed(fn, repeat=3):
    """Best of `repeat` runs (one, if it took over SLOW_S), in seconds, and the last run's result."""
    best, out = float("inf"), None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        best = min(best, time.perf_counter() - t)
        if best > SLOW_S:
            break
    return best, out


def run_reads(fetch, selected, qs, points, paths, by_node_id=False, peer=False):
    """Every selected read query once through `fetch(text, params) -> list of row tuples`: seconds
    (per query for point queries) and a check. `paths` measures the path rows where selected."""
    out = {}
    for q in qs:
        if q.name not in selected:
            continue
        variants = [(q.name, q.peer_text if peer else q.text)]
        if by_node_id and q.by_node_id:
            variants.append((q.name + "@nid", q.by_node_id))
        for name, text in variants:
            try:
                if q.kind == "point":
                    t = time.perf_counter()
                    for i in points[:WARM_UP]:  # the first runs of a text pay for caches and plans
                        fetch(text, {"id": i})
                        if time.perf_counter() - t > WARM_UP_S:
                            break

                    def loop():
                        results, t = [], time.perf_counter()
                        for i in points:
                            results.append(fetch(text, {"id": i}))
                            if time.perf_counter() - t > POINT_BUDGET_S:
                                break
                        return results
                    s, results = timed(loop, repeat=1)
                    out[name] = {"s": s / len(results), "checks": [digest(r, q.ordered) for r in results]}
                else:
                    s, rows = timed(lambda: fetch(text, {}), repeat=q.repeat)
                    out[name] = {"s": s, "check": digest(rows, q.ordered)}
            except Exception as exc:  # a build that rejects one query still measures the others
                out[name] = {"error": f"{type(exc).__name__}: {exc}"}
    for name, fn in paths.items():
        if name in selected:
            try:
                s, check = timed(fn, repeat=1)
                out[name] = {"s": s, "check": repr(check)}
            except Exception as exc:
                out[name] = {"error": f"{type(exc).__name__}: {exc}"}
    return out


def path_fns(var_length, shortest, pts):
    """The two path measurements over the shared start nodes and pairs."""
    starts, pairs = pts["var_starts"], pts["pairs"]
    return {"var_length": lambda: var_length(starts),
            "shortest": lambda: sum(x for x in (shortest(s, t) for s, t in pairs if s != t) if x is not None)}


def run_writes(execute):
    """The write measurements, after every read: an UNWIND of a 1M-element list parameter, a CREATE
    of 100k nodes in one query, and a SET over every Person."""
    out = {}
    numbers = list(range(1_000_000))
    for name, fn, check in [
        ("unwind", lambda: execute("UNWIND $l AS x RETURN sum(x)", {"l": numbers}), None),
        ("create", lambda: execute("UNWIND range(1, 100000) AS i CREATE (:Item {i: i})", {}),
         "MATCH (x:Item) RETURN count(*)"),
        ("set", lambda: execute("MATCH (p:Person) SET p.age = p.age + 1", {}), "MATCH (p:Person) RETURN sum(p.age)"),
    ]:
        try:
            # Once: a repeated write would change what the check reads.
            s, value = timed(fn, repeat=1)
            out[name] = {"s": s, "check": repr(int(execute(check, {}) if check else value))}
        except Exception as exc:  # an older build may not know the writing clauses
            out[name] = {"error": f"{type(exc).__name__}: {exc}"}
    return out


# --- the systems -----------------------------------------------------------------------------------------

def run_tessarn(data, n, e, selected):
    import numpy as np
    import tessarn

    pts = load_points(data)
    rss_base, _ = memory()
    db = tessarn.TessarnDB()
    t = time.perf_counter()
    cols = {k: np.load(os.path.join(data, k + ".npy")) for k in ("id", "age", "score", "name", "city")}
    ids = db.import_nodes(["Person"], cols)
    del cols
    src, dst, since = (np.load(os.path.join(data, k + ".npy")) for k in ("from", "to", "since"))
    db.import_edges(ids[src], ids[dst], "KNOWS", {"since": since})
    del src, dst, since
    indexed = hasattr(db, "create_index")
    if indexed:
        db.create_index("Person", "id")
    load_s = time.perf_counter() - t
    positional = bool(np.array_equal(ids, np.arange(n)))
    del ids
    gc.collect()
    rss, hwm = memory()

    def fetch(q, params):
        return [tuple(r.values()) for r in db.execute(q, params)]

    def var_length(starts):
        return db.execute(VAR_LENGTH, {"ids": starts}).scalar()

    # Node ids equal positions on a fresh database: the direct lookup, as the peers use their key.
    ends = ("MATCH (a:Person) WHERE id(a) = $s MATCH (b:Person) WHERE id(b) = $t " if positional else
            "MATCH (a:Person {id: $s}) MATCH (b:Person {id: $t}) ")
    shortest_query = ends + "MATCH p = shortestPath((a)-[:KNOWS*]->(b)) RETURN length(p)"

    def shortest(s, t):
        r = db.execute(shortest_query, {"s": s, "t": t}).to_list()
        return r[0]["length(p)"] if r else None

    paths = path_fns(var_length, shortest, pts)
    qs = queries(n)
    configs = {}
    threaded = hasattr(db, "threads")
    default_threads = db.threads if threaded else None
    for config in CONFIGS if threaded else ("default",):
        if threaded:
            db.threads = 1 if config == "1t" else default_threads
        configs[config] = run_reads(fetch, selected, qs, pts["points"], paths, by_node_id=positional)

    def write(q, params):
        r = db.execute(q, params).to_list()
        return next(iter(r[0].values())) if r else 0

    writes = run_writes(write) if "writes" in selected else {}
    rss_end, hwm_end = memory()
    return {"load_s": load_s, "rss_base": rss_base, "rss": rss, "hwm": hwm, "hwm_end": hwm_end, "rss_end": rss_end,
            "indexed": indexed, "threaded": threaded, "positional": positional, "configs": configs,
            "writes": writes}


def run_peer(module_name, data, n, e, selected, literal_keys=False):
    """Kuzu or LadybugDB: one API, two modules that cannot share a process. With `literal_keys` the
    point queries' parameters are written into the text: Kuzu 0.11 finds a key through its index
    only when it is a literal (with a parameter it scans), LadybugDB through a prepared parameter."""
    module = __import__(module_name)
    pts = load_points(data)
    rss_base, _ = memory()
    db = module.Database(":memory:", buffer_pool_size=8 << 30)
    conn = module.Connection(db)
    t = time.perf_counter()
    conn.execute("CREATE NODE TABLE Person(id INT64, age INT64, score DOUBLE, name STRING, city STRING, "
                 "PRIMARY KEY(id))")
    conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)")
    conn.execute(f"COPY Person FROM '{os.path.join(data, 'person.parquet')}'")
    conn.execute(f"COPY KNOWS FROM '{os.path.join(data, 'knows.parquet')}'")
    load_s = time.perf_counter() - t
    gc.collect()
    rss, hwm = memory()
    prepared = {}

    def rows(result):
        out = []
        while result.has_next():
            out.append(tuple(result.get_next()))
        return out

    def fetch(q, params):
        if literal_keys:
            for key in sorted(params, key=len, reverse=True):
                q = q.replace("$" + key, repr(params[key]))
            params = {}
        if not params:
            return rows(conn.execute(q))
        if q not in prepared:
            prepared[q] = conn.prepare(q)
        return rows(conn.execute(prepared[q], params))

    def var_length(starts):
        return conn.execute(VAR_LENGTH, {"ids": starts}).get_next()[0]

    # A search here is bounded at 30 hops; a random graph of this size is far shallower.
    shortest_query = ("MATCH p = (a:Person {id: $s})-[:KNOWS* SHORTEST 1..30]->(b:Person {id: $t}) "
                      "RETURN length(p)")

    def shortest(s, t):
        r = fetch(shortest_query, {"s": s, "t": t})
        return r[0][0] if r else None

    paths = path_fns(var_length, shortest, pts)
    qs = queries(n)
    configs = {}
    for config in CONFIGS:
        conn.set_max_threads_for_exec(1 if config == "1t" else os.cpu_count())
        configs[config] = run_reads(fetch, selected, qs, pts["points"], paths, peer=True)
    writes = {}
    if "writes" in selected:
        conn.execute("CREATE NODE TABLE Item(id SERIAL, i INT64, PRIMARY KEY(id))")

        def write(q, params):
            r = conn.execute(q, params)
            return r.get_next()[0] if r.has_next() else 0

        writes = run_writes(write)
    rss_end, hwm_end = memory()
    return {"load_s": load_s, "rss_base": rss_base, "rss": rss, "hwm": hwm, "hwm_end": hwm_end, "rss_end": rss_end,
            "configs": configs, "writes": writes}


def run_numpy_floor(data, n, e, selected):
    """The filtered scan's predicates over plain NumPy arrays: what one core does with no engine."""
    import numpy as np

    age, score, ids = (np.load(os.path.join(data, k + ".npy")) for k in ("age", "score", "id"))
    lo_id = n // 4

    def count():
        return int(np.count_nonzero((age >= 20) & (age < 60) & (score > 300.0) & (score < 800.0) & (ids >= lo_id)))

    s, value = timed(count, repeat=5)
    return {"configs": {"default": {"filtered_scan": {"s": s, "check": repr(value)}}}}


def run_networkx(data, n, e, selected):
    import networkx as nx
    import numpy as np

    src, dst = np.load(os.path.join(data, "from.npy")).tolist(), np.load(os.path.join(data, "to.npy")).tolist()
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    g.add_edges_from(zip(src, dst))
    del src, dst

    def var_length(ids):
        # The ends of 1-3 hop paths: within 2 hops of a first step.
        ends = set()
        for u in {v for a in ids for v in g.successors(a)}:
            ends.update(nx.single_source_shortest_path_length(g, u, cutoff=2))
        return len(ends)

    def shortest(s, t):
        try:
            return nx.shortest_path_length(g, s, t)
        except nx.NetworkXNoPath:
            return None

    paths = path_fns(var_length, shortest, load_points(data))
    return {"configs": {"default": run_reads(None, selected, [], [], paths)}}


def run_igraph(data, n, e, selected):
    import igraph
    import numpy as np

    src, dst = np.load(os.path.join(data, "from.npy")), np.load(os.path.join(data, "to.npy"))
    g = igraph.Graph(n=n, edges=np.column_stack([src, dst]).tolist(), directed=True)
    del src, dst

    def var_length(ids):
        firsts = sorted({v for a in ids for v in g.successors(a)})
        ends = set()
        for hood in g.neighborhood(firsts, order=2, mode="out"):
            ends.update(hood)
        return len(ends)

    def shortest(s, t):
        d = g.distances(source=s, target=t, mode="out")[0][0]
        return None if d == float("inf") else int(d)

    paths = path_fns(var_length, shortest, load_points(data))
    return {"configs": {"default": run_reads(None, selected, [], [], paths)}}


SYSTEMS = {"tessarn": run_tessarn, "kuzu": lambda *a: run_peer("kuzu", *a, literal_keys=True),
           "ladybug": lambda *a: run_peer("ladybug", *a), "numpy": run_numpy_floor,
           "networkx": run_networkx, "igraph": run_igraph}
PEERS = ("kuzu", "ladybug")
PATH_ONLY = ("networkx", "igraph")


# --- the report --------------------------------------------------------------------------------------------

def all_names(n):
    return [q.name for q in queries(n)] + [name for name, *_ in PATH_ROWS] + ["writes"]


class Report:
    """Collects the workers' results and prints the tables."""

    def __init__(self, results, builds, args):
        self.results, self.builds, self.args = results, builds, args
        self.peers = [p for p in PEERS if p in results]
        self.mismatches = []

    def entry(self, system, config, name):
        """One measured figure of `system` (None where it did not run), looked up across the reads
        and the writes; Tessarn without a thread setting stands in with its one figure."""
        r = self.results.get(system)
        if not r:
            return None
        if name in r.get("writes", {}):
            return r["writes"][name] if config == "default" else None
        configs = r["configs"]
        return configs.get(config, configs.get("default", {})).get(name)

    @staticmethod
    def seconds(entry):
        return entry["s"] if entry and "s" in entry else float("nan")

    def peer_best(self, config, name):
        figures = [self.seconds(self.entry(p, config, name)) for p in self.peers]
        figures = [f for f in figures if f == f]
        return min(figures) if figures else float("nan")

    def check(self, name, own_name):
        """Compares every system's check of the query; returns a short text for the row."""
        seen = {}
        for system in [b for b, _ in self.builds] + self.peers:
            for config in CONFIGS:
                e = self.entry(system, config, own_name if system in dict(self.builds) else name)
                if e and ("check" in e or "checks" in e):
                    seen[f"{system}/{config}"] = e.get("check", e.get("checks"))
        for other in PATH_ONLY + ("numpy",):
            e = self.entry(other, "default", name)
            if e and "check" in e:
                seen[other] = e["check"]
        if not seen:
            return "-"
        (first_key, first), bad = next(iter(seen.items())), []
        for key, value in seen.items():
            if isinstance(value, list):  # point queries: id by id over the ids both ran
                diff = [i for i, (a, b) in enumerate(zip(first, value)) if a != b]
                if diff:
                    bad.append(key)
                    self.mismatches.append(f"{own_name}: {key} differs from {first_key} on {len(diff)} of "
                                           f"{min(len(first), len(value))} ids; first at id #{diff[0]}: "
                                           f"{value[diff[0]]} vs {first[diff[0]]}")
            elif value != first:
                bad.append(key)
                self.mismatches.append(f"{own_name}: {key} = {value} but {first_key} = {first}")
        shown = point_summary(first) if isinstance(first, list) else first
        return shown + (f"  MISMATCH ({', '.join(bad)})" if bad else "")

    def print_tables(self):
        args, n = self.args, self.args.nodes
        names = [b for b, _ in self.builds]
        tess = self.results[names[0]]
        peer_heads = [f"{p}{'' if c == 'default' else '-1t'}" for p in self.peers for c in ("default", "1t")]
        print(f"# {n} nodes, {args.edges} edges, {args.starts} point ids, {args.pairs} shortest-path pairs; "
              f"{os.cpu_count()} cores; "
              f"tessarn {'with' if tess.get('indexed') else 'WITHOUT'} an index on Person.id, "
              f"{'with a' if tess.get('threaded') else 'without a'} thread setting"
              + ("" if tess.get("threaded") else " (its one figure is compared with both)")
              + f"; node ids {'=' if tess.get('positional') else '!='} positions")
        print("# r = tessarn / the faster peer on the same thread count (dflt: default threads, 1t: one "
              "thread); target: point <= 0.5, rest <= 1.0, filtered scan also <= 3x the NumPy floor")
        heads = [f"{b}" for b in names] + ([f"{b}-1t" for b in names] if tess.get("threaded") else []) + peer_heads
        print(f"{'query':36}" + "".join(f" {h:>11}" for h in heads)
              + f" {'r dflt':>7} {'r 1t':>7} {'target':>6}  {'dflt/1t':<14}"
              + "".join(f" {b + '/' + names[0]:>12}" for b in names[1:]) + "  check")
        rows = []
        for q in queries(n):
            scale = 1e6 if q.kind == "point" else 1e3
            rows.append((q.name, q.name, q.label, scale, q.target))
            if q.by_node_id:
                rows.append((q.name, q.name + "@nid", "  by id(a) = $id" + q.label[q.label.rfind(" "):], scale, q.target))
        rows += [(name, name, label, scale, 1.0) for name, label, scale, _ in PATH_ROWS]
        rows += [(name, name, label, 1e3, 1.0) for name, label in WRITE_ROWS]
        for name, own, label, scale, target in rows:
            if not any(self.entry(b, "default", own) for b in names):
                continue
            per = self.args.pairs if name == "shortest" else 1
            figures = [self.seconds(self.entry(b, "default", own)) for b in names]
            figures += [self.seconds(self.entry(b, "1t", own)) for b in names] if tess.get("threaded") else []
            nid = own.endswith("@nid")
            figures += [float("nan") if nid else self.seconds(self.entry(p, c, name))
                        for p in self.peers for c in ("default", "1t")]
            ours = {c: self.seconds(self.entry(names[0], c, own)) for c in ("default", "1t")}
            ratio = {c: ours[c] / self.peer_best(c, name) for c in ("default", "1t")}
            if nid:  # no peer has this form; its figure stands beside the {id: $id} row
                ratio = {c: float("nan") for c in ratio}
            status = "/".join("-" if r != r else ("MET" if r <= target else "MISSED") for r in ratio.values())
            later = [self.seconds(self.entry(b, "default", own)) / ours["default"] for b in names[1:]]
            print(f"{label:36}" + "".join(f" {f * scale / per:11.2f}" if f == f else f" {'-':>11}" for f in figures)
                  + "".join(f" {r:7.3f}" for r in ratio.values()) + f" {target:6.1f}  {status:<14}"
                  + "".join(f" {x:12.3f}" for x in later) + "  " + self.check(name, own))
            if name == "filtered_scan" and not nid:
                self.print_floor(names, scale)
        for other in PATH_ONLY:
            for name, label, scale, per_pair in PATH_ROWS:
                e = self.entry(other, "default", name)
                if e and "s" in e:
                    per = self.args.pairs if per_pair else 1
                    print(f"# {label}: {other} {e['s'] * scale / per:.2f} (check {e['check']}); "
                          + ", ".join(f"{b}/{other} {self.seconds(self.entry(b, 'default', name)) / e['s']:.3f}"
                                      for b in names))
        self.print_memory(names)
        for system, r in self.results.items():
            for config, reads in r.get("configs", {}).items():
                for name, e in reads.items():
                    if "checks" in e and len(e["checks"]) < min(self.args.starts, self.args.nodes):
                        print(f"# {system}/{config} {name}: {len(e['checks'])} of {self.args.starts} ids "
                              f"within its {POINT_BUDGET_S:.0f} s")
        for system, r in self.results.items():
            for config, reads in r.get("configs", {}).items():
                for name, e in reads.items():
                    if "error" in e:
                        print(f"# {system}/{config} {name} failed: {e['error']}")
            for name, e in r.get("writes", {}).items():
                if "error" in e:
                    print(f"# {system} {name} failed: {e['error']}")
        if self.mismatches:
            print("#" * 100)
            print("# !!! RESULTS DISAGREE BETWEEN SYSTEMS:")
            for m in self.mismatches:
                print("# !!! " + m)
            print("#" * 100)
        else:
            print("# every result agrees between the systems that ran it")

    def print_floor(self, names, scale):
        floor = self.entry("numpy", "default", "filtered_scan")
        if not floor or "s" not in floor:
            return
        parts = []
        for b in names:
            for c in ("default", "1t"):
                ratio = self.seconds(self.entry(b, c, "filtered_scan")) / floor["s"]
                if ratio == ratio and (c == "default" or self.results[b].get("threaded")):
                    parts.append(f"{b}{'' if c == 'default' else '-1t'}/numpy {ratio:.2f} "
                                 f"({'MET' if ratio <= 3 else 'MISSED'} <= 3)")
        print(f"{'  NumPy floor, 1 core (ms)':36} {floor['s'] * scale:11.2f}  " + ", ".join(parts))

    def print_memory(self, names):
        """Resident memory: `base` after the imports, `loaded` after loading (Tessarn's import arrays
        freed), the peaks after loading and at the end; ratios to the smaller peer's figure."""
        systems = names + self.peers
        print(f"# memory (MiB): {'system':>10} {'load s':>8} {'base':>8} {'loaded':>8} {'peak@load':>10} "
              f"{'peak@end':>9} {'loaded-base':>12} {'ratio':>6} {'peak@end ratio':>15}")
        grown = {s: self.results[s]["rss"] - self.results[s]["rss_base"] for s in systems}
        peer_grown = min((grown[p] for p in self.peers), default=None)
        peer_peak = min((self.results[p]["hwm_end"] for p in self.peers), default=None)
        for s in systems:
            r = self.results[s]
            ratios = (f"{grown[s] / peer_grown:6.2f} {r['hwm_end'] / peer_peak:15.2f}"
                      if s in names and peer_grown else "")
            print(f"#               {s:>10} {r['load_s']:8.1f} {r['rss_base']:8.0f} {r['rss']:8.0f} {r['hwm']:10.0f} "
                  f"{r['hwm_end']:9.0f} {grown[s]:12.0f} {ratios}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=5_000_000)
    parser.add_argument("--starts", type=int, default=1000,
                        help="random ids for the point queries and the start nodes of the var-length query")
    parser.add_argument("--pairs", type=int, default=10, help="random pairs for the shortest-path query (a pair takes seconds in some peers)")
    parser.add_argument("--only", help="comma-separated query names (see --list); 'writes' for the writes")
    parser.add_argument("--peers", default=",".join(PEERS + PATH_ONLY), help="systems to compare with")
    parser.add_argument("--list", action="store_true", help="print the query names and texts, then stop")
    parser.add_argument("--tessarn", action="append", metavar="NAME=PYTHON",
                        help="run Tessarn under this interpreter (repeatable; default: tessarn=this one)")
    parser.add_argument("--save", metavar="FILE", help="also write every figure to FILE as JSON")
    parser.add_argument("--report", metavar="FILE", help="print the tables from a --save file, run nothing")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--data", help=argparse.SUPPRESS)
    args = parser.parse_args()
    known = all_names(args.nodes)
    selected = args.only.split(",") if args.only else known
    unknown = [s for s in selected if s not in known]
    if unknown:
        parser.error(f"unknown query name(s) {', '.join(unknown)}; known: {', '.join(known)}")
    if args.list:
        for q in queries(args.nodes):
            print(f"{q.name:14} {q.kind:6} {q.text}" + "".join(f"\n{'':14} {kind:6} {text}" for kind, text in
                                                             [("nid", q.by_node_id), ("peers", q.peer_text)]
                                                             if text and text != q.text))
        print("var_length, shortest, writes: the path rows and the writes (see the docstring)")
        return
    if args.report:
        try:
            with open(args.report) as f:
                saved = json.load(f)
        except (OSError, ValueError) as exc:
            parser.error(f"--report {args.report}: {exc}")
        for key in ("nodes", "edges", "starts", "pairs"):
            setattr(args, key, saved["args"][key])
        Report(saved["results"], saved["builds"], args).print_tables()
        return
    if args.worker:
        # LadybugDB deprecates prepare(); it is still the fastest way to repeat a query.
        warnings.simplefilter("ignore", DeprecationWarning)
        print(json.dumps(SYSTEMS[args.worker](args.data, args.nodes, args.edges, set(selected))))
        return

    peers = [p for p in args.peers.split(",") if p]
    bad = [p for p in peers if p not in PEERS + PATH_ONLY]
    if bad:
        parser.error(f"unknown peer(s) {', '.join(bad)}; known: {', '.join(PEERS + PATH_ONLY)}")
    if not any(name in selected for name, *_ in PATH_ROWS):
        peers = [p for p in peers if p not in PATH_ONLY]
    builds = [choice.partition("=")[::2] for choice in args.tessarn or ["tessarn=" + sys.executable]]
    runs = [(name, python, "tessarn") for name, python in builds]
    runs += [(name, sys.executable, name) for name in peers]
    if "filtered_scan" in selected:
        runs.append(("numpy", sys.executable, "numpy"))
    results = {}
    with tempfile.TemporaryDirectory() as data:
        make_data(data, args.nodes, args.edges, args.starts, args.pairs)
        for name, python, worker in runs:
            cmd = [python, __file__, "--worker", worker, "--data", data, "--nodes", str(args.nodes),
                   "--edges", str(args.edges), "--starts", str(args.starts), "--only", ",".join(selected)]
            t = time.perf_counter()
            proc = subprocess.run(cmd, capture_output=True, text=True)
            if proc.returncode != 0:
                last = (proc.stderr.strip().splitlines() or ["failed"])[-1]
                print(f"# {name}: skipped ({last})", file=sys.stderr)
                continue
            print(f"# {name}: {time.perf_counter() - t:.0f} s", file=sys.stderr)
            results[name] = json.loads(proc.stdout.strip().splitlines()[-1])
    builds = [(b, p) for b, p in builds if b in results]
    if not builds:
        sys.exit("tessarn failed to run")
    if args.save:
        with open(args.save, "w") as f:
            json.dump({"args": {k: getattr(args, k) for k in ("nodes", "edges", "starts", "pairs")},
                       "builds": builds, "results": results}, f)
    Report(results, builds, args).print_tables()


if __name__ == "__main__":
    main()
