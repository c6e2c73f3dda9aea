"""Write-path benchmark: small transactions, direct creates and asynchronous point queries, one run.

    python bench/bench_transactions.py [--nodes 100000] [--edges 300000] [--transactions 20000]
                                       [--kuzu-transactions 3000] [--queries 100] [--repeat 3]
                                       [--tessarn NAME=PYTHON ...]

Small transactions: begin, one INSERT of a Person with two properties (`id`, `name`), commit; from
one Python thread, then from two threads on the same in-memory database (each thread its own
transactions, all threads started together; the rate is all commits over the wall time). Kuzu runs
the same loop (BEGIN TRANSACTION, a prepared CREATE, COMMIT; one Connection per thread) on an
in-memory database whose Person table has `id` as its primary key, as Kuzu requires one. Kuzu admits
one write transaction at a time and refuses the second writer (at BEGIN or at its CREATE), so its
threads roll back and retry until admitted; the retries are counted. For reference: Tessarn's
INSERT through `db.execute` outside a transaction.

Direct calls: N `create_node` calls with two properties, then E `create_edge` calls between random
nodes with one property, into a fresh database each round.

Asynchronous queries: Q point queries by internal id (`WHERE id(n) = $id`) on the N-node graph,
run one after another through `db.execute` and concurrently through `execute_async` with
`asyncio.gather` on one event loop (after one warm-up round, which starts the worker pool); the
ratio of the two wall times.

Each figure is the best of --repeat rounds (the point queries, which are quick, of two more). Each
system runs in its own subprocess. --tessarn NAME=PYTHON (repeatable) runs the Tessarn side under
each given interpreter, so two builds are measured in one invocation; the later builds are also
shown as a ratio to the first. A build without `begin_transaction` or `execute_async` skips those
parts.
"""
import argparse
import asyncio
import json
import os
import random
import subprocess
import sys
import threading
import time

INSERT_GQL = "INSERT (:Person {id: $id, name: $name})"
POINT_GQL = "MATCH (n:Person) WHERE id(n) = $id RETURN n.name"
CREATE_CYPHER = "CREATE (:Person {id: $id, name: $name})"


def best_of(repeat, fn):
    """Best of `repeat` runs of fn() -> (seconds, check), and the last run's check."""
    best, check = float("inf"), None
    for _ in range(repeat):
        seconds, check = fn()
        best = min(best, seconds)
    return best, check


def in_threads(threads, work):
    """Runs work(thread_index) in `threads` threads started together; wall seconds."""
    barrier = threading.Barrier(threads + 1)
    errors = []

    def body(k):
        barrier.wait()
        try:
            work(k)
        except BaseException as exc:  # reported, not swallowed: a failing thread voids the figure
            errors.append(f"{type(exc).__name__}: {exc}")

    pool = [threading.Thread(target=body, args=(k,)) for k in range(threads)]
    for t in pool:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in pool:
        t.join()
    seconds = time.perf_counter() - start
    if errors:
        raise RuntimeError(errors[0])
    return seconds


def run_tessarn(args):
    import tessarn

    out = {}
    rng = random.Random(42)
    n, e = args.nodes, args.edges
    src = [rng.randrange(n) for _ in range(e)]
    dst = [rng.randrange(n) for _ in range(e)]
    ids = [rng.randrange(n) for _ in range(args.queries)]
    graph = None

    def creates():
        nonlocal graph
        graph = tessarn.TessarnDB()
        create_node, create_edge = graph.create_node, graph.create_edge
        t = time.perf_counter()
        for i in range(n):
            create_node(["Person"], {"id": i, "name": "n%d" % i})
        nodes_s = time.perf_counter() - t
        t = time.perf_counter()
        for i in range(e):
            create_edge(src[i], dst[i], "KNOWS", {"w": i})
        return nodes_s, time.perf_counter() - t

    node_times, edge_times = [], []
    for _ in range(args.repeat):
        a, b = creates()
        node_times.append(a)
        edge_times.append(b)
    out["create_node_s"], out["create_edge_s"] = min(node_times), min(edge_times)
    out["create_check"] = graph.execute("MATCH (n:Person) RETURN count(n)").scalar()

    def autocommit():
        db = tessarn.TessarnDB()
        k = args.transactions
        t = time.perf_counter()
        for i in range(k):
            db.execute(INSERT_GQL, {"id": i, "name": "p"})
        return time.perf_counter() - t, db.execute("MATCH (n:Person) RETURN count(n)").scalar()

    out["autocommit_s"], out["autocommit_check"] = best_of(args.repeat, autocommit)

    if hasattr(tessarn.TessarnDB, "begin_transaction"):
        for threads in (1, 2):
            def round_(threads=threads):
                db = tessarn.TessarnDB()
                k = args.transactions

                def work(slot):
                    begin = db.begin_transaction
                    base = slot * k
                    for i in range(k):
                        tx = begin()
                        tx.execute(INSERT_GQL, {"id": base + i, "name": "p"})
                        tx.commit()

                seconds = in_threads(threads, work)
                return seconds, db.execute("MATCH (n:Person) RETURN count(n)").scalar()

            out[f"tx{threads}_s"], out[f"tx{threads}_check"] = best_of(args.repeat, round_)
            out[f"tx{threads}_count"] = threads * args.transactions

    def sync_round():
        t = time.perf_counter()
        names = [graph.execute(POINT_GQL, {"id": i}).to_list() for i in ids]
        seconds = time.perf_counter() - t
        return seconds, sum(len(rows) for rows in names)

    out["sync_s"], out["sync_check"] = best_of(args.repeat + 2, sync_round)

    if hasattr(graph, "execute_async"):
        loop = asyncio.new_event_loop()

        async def gather():
            return await asyncio.gather(*(graph.execute_async(POINT_GQL, {"id": i}) for i in ids))

        def async_round():
            t = time.perf_counter()
            results = loop.run_until_complete(gather())
            seconds = time.perf_counter() - t
            return seconds, sum(len(list(r)) for r in results)

        out["async_first_s"] = async_round()[0]  # starts the pool; shown, not counted
        out["async_s"], out["async_check"] = best_of(args.repeat + 2, async_round)
        loop.close()
    return out


def run_kuzu(args):
    import kuzu

    out = {}
    for threads in (1, 2):
        def round_(threads=threads):
            db = kuzu.Database(":memory:", buffer_pool_size=1 << 30)
            kuzu.Connection(db).execute("CREATE NODE TABLE Person(id INT64, name STRING, PRIMARY KEY(id))")
            k = args.kuzu_transactions
            conns = [kuzu.Connection(db) for _ in range(threads)]
            # Prepared before the threads start: a statement prepared while the other thread writes
            # keeps the refusal as its error and fails on every execution.
            creates = [conn.prepare(CREATE_CYPHER) for conn in conns]
            retries = [0] * threads

            def work(slot):
                conn, create = conns[slot], creates[slot]
                base = slot * k
                for i in range(k):
                    waited = time.perf_counter()
                    while True:
                        began = False
                        try:
                            conn.execute("BEGIN TRANSACTION")
                            began = True
                            conn.execute(create, {"id": base + i, "name": "p"})
                            conn.execute("COMMIT")
                            break
                        except RuntimeError as exc:
                            if "one write transaction" not in str(exc):
                                raise
                            # Refused at BEGIN, or at the CREATE with our transaction left open.
                            if began:
                                try:
                                    conn.execute("ROLLBACK")
                                except RuntimeError as gone:
                                    if "No active transaction" not in str(gone):
                                        raise
                            retries[slot] += 1
                            # The other writer failing mid-transaction would leave us spinning.
                            if time.perf_counter() - waited > 10:
                                raise RuntimeError("no write transaction admitted for 10 s") from exc
                            time.sleep(0)

            seconds = in_threads(threads, work)
            count = conns[0].execute("MATCH (n:Person) RETURN count(n)").get_next()[0]
            return seconds, (count, sum(retries))

        seconds, (count, retries) = best_of(args.repeat, round_)
        out[f"tx{threads}_s"], out[f"tx{threads}_check"] = seconds, count
        out[f"tx{threads}_count"], out[f"tx{threads}_retries"] = threads * args.kuzu_transactions, retries
    return out


SYSTEMS = {"tessarn": run_tessarn, "kuzu": run_kuzu}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nodes", type=int, default=100_000)
    parser.add_argument("--edges", type=int, default=300_000)
    parser.add_argument("--transactions", type=int, default=20_000, help="per thread, Tessarn")
    parser.add_argument("--kuzu-transactions", type=int, default=3_000, help="per thread, Kuzu")
    parser.add_argument("--queries", type=int, default=100)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tessarn", action="append", metavar="NAME=PYTHON",
                        help="run Tessarn under this interpreter (repeatable; default: tessarn=this one)")
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        import warnings

        warnings.simplefilter("ignore", DeprecationWarning)  # Kuzu's notice about prepare()
        print(json.dumps(SYSTEMS[args.worker](args)))
        return

    builds = [choice.partition("=")[::2] for choice in args.tessarn or ["tessarn=" + sys.executable]]
    runs = [(name, python, "tessarn") for name, python in builds] + [("kuzu", sys.executable, "kuzu")]
    flags = ["--nodes", str(args.nodes), "--edges", str(args.edges), "--transactions", str(args.transactions),
             "--kuzu-transactions", str(args.kuzu_transactions), "--queries", str(args.queries),
             "--repeat", str(args.repeat)]
    results = {}
    for name, python, worker in runs:
        proc = subprocess.run([python, __file__, "--worker", worker] + flags, capture_output=True, text=True)
        lines = proc.stdout.strip().splitlines()
        if proc.returncode != 0:
            last = (proc.stderr.strip().splitlines() or ["no message"])[-1]
            if not lines or not lines[-1].startswith("{"):
                print(f"# {name}: skipped (exit {proc.returncode}: {last})", file=sys.stderr)
                continue
            # Figures reported before a failure at exit still count; the failure is shown.
            print(f"# {name}: exit {proc.returncode} after reporting its figures ({last})", file=sys.stderr)
        results[name] = json.loads(lines[-1])
    names = [name for name, _ in builds if name in results]
    if not names:
        sys.exit("tessarn failed to run")
    first, kz = names[0], results.get("kuzu", {})
    nan = float("nan")

    def rate(r, key, count):
        return count / r[key + "_s"] / 1e3 if r and key + "_s" in r else nan

    def figure(r, key, scale):
        return r[key + "_s"] * scale if r and key + "_s" in r else nan

    def tx_rate(r, threads):
        return rate(r, f"tx{threads}", r.get(f"tx{threads}_count", 0)) if r else nan

    # (label, per-system figure, higher is better)
    rows = [
        ("create_node, 2 props (k/s)", lambda r: rate(r, "create_node", args.nodes)),
        ("create_edge, 1 prop (k/s)", lambda r: rate(r, "create_edge", args.edges)),
        ("INSERT via execute, no tx (k/s)", lambda r: rate(r, "autocommit", args.transactions)),
        ("tx begin+INSERT+commit, 1 thr (k/s)", lambda r: tx_rate(r, 1)),
        ("tx begin+INSERT+commit, 2 thr (k/s)", lambda r: tx_rate(r, 2)),
        (f"{args.queries} point queries, sync (ms)", lambda r: figure(r, "sync", 1e3)),
        (f"{args.queries} point queries, async (ms)", lambda r: figure(r, "async", 1e3)),
        ("async / sync wall time", lambda r: figure(r, "async", 1) / figure(r, "sync", 1)),
    ]
    checks = {
        "create_node, 2 props (k/s)": "create_check",
        "INSERT via execute, no tx (k/s)": "autocommit_check",
        "tx begin+INSERT+commit, 1 thr (k/s)": "tx1_check",
        "tx begin+INSERT+commit, 2 thr (k/s)": "tx2_check",
        f"{args.queries} point queries, sync (ms)": "sync_check",
        f"{args.queries} point queries, async (ms)": "async_check",
    }
    heads = [f"{b}/kuzu" for b in names] + [f"{b}/{first}" for b in names[1:]]
    print(f"# {args.nodes} nodes, {args.edges} edges; {args.transactions} transactions per thread "
          f"(kuzu {args.kuzu_transactions}); {args.queries} point queries; best of {args.repeat} rounds; "
          f"{os.cpu_count()} cores; in memory; /kuzu and /{first} are ratios of the figures as shown")
    print(f"{'measure':38}" + "".join(f" {b:>10}" for b in names + ["kuzu"])
          + "".join(f" {h:>{max(9, len(h))}}" for h in heads) + "  check (" + " / ".join(names + ["kuzu"]) + ")")
    for label, get in rows:
        ours = [get(results[b]) for b in names]
        theirs = get(kz)
        ratios = [v / theirs for v in ours] + [v / ours[0] for v in ours[1:]]
        key = checks.get(label)
        seen = [str(results[x].get(key, "-")) if key else "-" for x in names + (["kuzu"] if kz else [])]
        print(f"{label:38}" + "".join(f" {v:10.3f}" if v == v else f" {'-':>10}" for v in ours + [theirs])
              + "".join(f" {r:{max(9, len(h))}.3f}" if r == r else f" {'-':>{max(9, len(h))}}"
                        for r, h in zip(ratios, heads))
              + "  " + " / ".join(seen))
    for x in names:
        if "async_first_s" in results[x]:
            print(f"# {x}: first async round (starts the worker pool) {results[x]['async_first_s'] * 1e3:.1f} ms")
    if kz:
        print(f"# kuzu: BEGIN refused and retried {kz.get('tx1_retries', 0)} times from one thread, "
              f"{kz.get('tx2_retries', 0)} times from two (last round)")


if __name__ == "__main__":
    main()
