"""Queries give the same rows, in the same order, whatever `db.threads` is, and stop on Ctrl-C.

The graphs hold several thousand nodes, so a scan is cut into several morsels (one per chunk of
2,048 ids) and copies of its pipeline really run on helper threads. Values mix integers, floats
and NULLs so that float sums would show any change of summation order.
"""

import os
import random
import signal
import threading

import numpy as np
import pytest

import tessarn
from query_helpers import error_text, rows

THREADS = (1, 2, 4)
PERSONS = 7_000
CITIES = ["Oslo", "Lima", "Pune", "Kobe", "Bern", "Accra", "Quito"]


def make_graph(seed):
    rng = random.Random(seed)
    db = tessarn.TessarnDB()
    n = PERSONS
    ages = [rng.randrange(0, 90) for _ in range(n)]
    scores = [rng.random() * 1000.0 for _ in range(n)]
    db.import_nodes(
        "Person",
        {
            "id": np.arange(n, dtype=np.int64),
            "age": np.ma.masked_array(ages, mask=[rng.random() < 0.1 for _ in range(n)]),
            "score": np.ma.masked_array(scores, mask=[rng.random() < 0.1 for _ in range(n)]),
            "city": np.array([rng.choice(CITIES) for _ in range(n)], dtype=object),
        },
    )
    # Other and unlabelled nodes after them, with integer scores: mixed int / float sums.
    db.import_nodes(
        "Other",
        {
            "id": np.arange(n, n + 900, dtype=np.int64),
            "age": np.array([rng.randrange(0, 90) for _ in range(900)], dtype=np.int64),
            "score": np.array([rng.randrange(0, 1000) for _ in range(900)], dtype=np.int64),
        },
    )
    db.import_nodes(None, {"id": np.arange(n + 900, n + 1500, dtype=np.int64)})
    m = 25_000
    sources = np.array([rng.randrange(n) for _ in range(m)], dtype=np.int64)
    targets = np.array([rng.randrange(n + 900) for _ in range(m)], dtype=np.int64)
    weights = np.ma.masked_array([rng.random() * 10 for _ in range(m)], mask=[rng.random() < 0.05 for _ in range(m)])
    db.import_edges(sources, targets, "KNOWS", {"w": weights})
    # Integer weights on some edges, set by a query so that the column holds both kinds.
    db.execute("MATCH (a:Person)-[k:KNOWS]->(b) WHERE a.id % 11 = 0 SET k.w = a.id % 13")
    return db


@pytest.fixture(scope="module", params=[3, 17], ids=["seed3", "seed17"])
def graph(request):
    return make_graph(request.param)


QUERIES = [
    # a scan, filters, an aggregate without grouping
    "MATCH (p:Person) WHERE p.age > 30 AND p.score < 500.0 AND p.id % 7 = 0 RETURN count(*)",
    "MATCH (p:Person) WHERE p.age > 30 RETURN count(*), count(p.score), sum(p.score), avg(p.score), "
    "min(p.score), max(p.score)",
    "MATCH (n) WHERE n.id % 3 = 1 RETURN sum(n.score), avg(n.score), min(n.age), max(n.age), count(n.age)",
    "MATCH (p:Person) WHERE p.score IS NULL OR p.age IS NULL RETURN count(*)",
    "MATCH (p:Person) WHERE p.age > $age RETURN sum(p.score)",
    "MATCH (p:Nobody) WHERE p.age > 1 RETURN count(*), sum(p.score)",
    "MATCH (p:Person) WHERE p.age > 200 RETURN count(*), sum(p.score), min(p.age)",
    "MATCH (p) WHERE p.id % 5 = 0 WITH p, p.score * 2 AS s WHERE s > 10 RETURN count(*), sum(s)",
    # with an expansion
    "MATCH (a:Person)-[k:KNOWS]->(b) WHERE k.w > 5 AND a.age < b.age RETURN count(*)",
    "MATCH (a:Person)-[k:KNOWS]->(b) RETURN sum(k.w), avg(k.w), count(k.w)",
    "MATCH (a:Person)-[k:KNOWS]->(b:Other) WHERE a.score > 100.0 RETURN sum(b.score), sum(k.w * a.score)",
    "MATCH (b)<-[k:KNOWS]-(a:Person) WHERE b.age > 40 RETURN count(*), sum(k.w)",
    # grouping and DISTINCT: groups in the order they are first met
    "MATCH (p:Person) WHERE p.age > 20 RETURN p.city, count(*)",
    "MATCH (p:Person) WHERE p.age > 20 RETURN p.city, sum(p.score), avg(p.age)",
    "MATCH (p:Person) WHERE p.age < 50 RETURN DISTINCT p.city",
    "MATCH (a:Person)-[k:KNOWS]->(b) WHERE b.age > 50 RETURN DISTINCT a.city, b.city",
    "MATCH (a:Person)-[k:KNOWS]->(b) RETURN a.age % 10 AS bucket, sum(k.w), count(*)",
    # aggregates straight over a scan: each morsel's copy computes the keys and arguments itself
    "MATCH (p:Person) RETURN p.city, count(*), avg(p.score), min(p.score), max(p.age)",
    "MATCH (n) RETURN n.age, count(n), sum(n.score)",
    "MATCH (n) RETURN n.id % 1000 AS k, count(*), collect(n.city)",
    "MATCH (n) RETURN count(DISTINCT n.city), collect(DISTINCT n.age), percentileDisc(n.score, 0.5), "
    "percentileCont(n.age, 0.25)",
    "MATCH (n) RETURN n.city, stDev(n.score), sum(DISTINCT n.age), avg(DISTINCT n.score)",
    "MATCH (n) RETURN min(coalesce(n.city, n.score)), max(coalesce(n.score, n.city))",
    # EXISTS blocks in the filter: each copy runs blocks of its own
    "MATCH (p:Person) WHERE EXISTS { MATCH (p)-[:KNOWS]->(q:Person) WHERE q.age > 80 } RETURN count(p)",
    "MATCH (p:Person) WHERE p.age > 30 AND NOT EXISTS { MATCH (p)-[k:KNOWS]->() WHERE k.w > 5 } "
    "RETURN p.city, count(*), sum(p.score)",
    "MATCH (a:Person)-[:KNOWS]->(b) WHERE EXISTS { MATCH (b)-[:KNOWS]->(c) WHERE c.age < a.age - 40 } "
    "RETURN a.id, b.id",
    # ORDER BY, SKIP, LIMIT, and rows streamed in scan order
    "MATCH (p:Person) WHERE p.score > 100 RETURN p.id, p.score ORDER BY p.score DESC, p.id LIMIT 10",
    "MATCH (p:Person) WHERE p.score > 100 RETURN p.id ORDER BY p.age LIMIT 25",
    "MATCH (p:Person) WHERE p.score > 100 RETURN p.id ORDER BY p.age SKIP 5 LIMIT 20",
    "MATCH (p:Person) WHERE p.score > 100 RETURN p.id ORDER BY p.score LIMIT 0",
    "MATCH (a:Person)-[k:KNOWS]->(b) WHERE k.w > 1 RETURN a.id, b.id, k.w ORDER BY k.w DESC LIMIT 15",
    "MATCH (p:Person) WHERE p.age > 60 RETURN p.id, p.city",
    "MATCH (p:Person) WHERE p.age > 10 RETURN p.id SKIP 100 LIMIT 50",
    "MATCH (p:Person) WHERE p.age > 10 RETURN p.id LIMIT 0",
    "MATCH (a:Person)-[k:KNOWS]->(b) WHERE a.age > 80 RETURN a.id, k.w, b.id",
    "MATCH (p:Person) WHERE p.age > 70 WITH collect(p.id) AS ids UNWIND ids AS i RETURN sum(i), count(*)",
]
PARAMS = {"age": 45}


def run_each(db, query):
    """The rows of `query` for every thread count, which must all be equal."""
    results = []
    for threads in THREADS:
        db.threads = threads
        results.append(rows(db, query, PARAMS) if "$" in query else rows(db, query))
    return results


@pytest.mark.parametrize("query", QUERIES)
def test_rows_do_not_depend_on_threads(graph, query):
    one, *others = run_each(graph, query)
    for other in others:
        # Exact equality, floats included: sums are summed in one order whatever the thread count.
        assert other == one


def test_aggregates_over_many_runs_do_not_depend_on_threads():
    # Threads aggregate runs of 16,384 scanned nodes: 60,000 nodes make four runs, so partial
    # groups, float sums and extremes of several runs are merged.
    rng = np.random.default_rng(11)
    n = 60_000
    db = tessarn.TessarnDB()
    db.import_nodes(
        "P",
        {
            "g": rng.integers(0, 300, n),
            "x": np.ma.masked_array(rng.standard_normal(n) * 1e6, mask=rng.random(n) < 0.1),
            "s": np.array([f"k{i % 97}" for i in range(n)], dtype=object),
        },
    )
    queries = [
        "MATCH (p:P) RETURN sum(p.x), avg(p.x), min(p.x), max(p.x), count(p.x), count(*)",
        "MATCH (p:P) RETURN p.g, sum(p.x), avg(p.x), count(*)",
        "MATCH (p:P) WHERE p.x > 0 RETURN p.s, min(p.x), max(p.g), collect(p.g)[0..3]",
        "MATCH (p:P) RETURN p.g % 7 AS k, count(DISTINCT p.s), percentileCont(p.x, 0.5)",
    ]
    for query in queries:
        one, *others = run_each(db, query)
        assert all(other == one for other in others), query


def test_rows_inside_a_transaction_with_its_own_changes(graph):
    # Uncommitted nodes make the scan list ids one by one instead of reading the live bitmap.
    queries = [QUERIES[0], QUERIES[1], QUERIES[9], QUERIES[12], QUERIES[17], QUERIES[23]]
    with graph.begin_transaction() as tx:
        tx.execute("CREATE (:Person {id: -1, age: 99, score: 0.5, city: 'Oslo'})")
        tx.execute("MATCH (p:Person) WHERE p.id = 4000 DETACH DELETE p")
        seen = []
        for threads in THREADS:
            graph.threads = threads
            seen.append([[tuple(r.values()) for r in tx.execute(q).to_list()] for q in queries])
        tx.rollback()
    assert seen[1] == seen[0]
    assert seen[2] == seen[0]


def test_empty_graph():
    db = tessarn.TessarnDB()
    for query in (QUERIES[0], QUERIES[9], QUERIES[12], QUERIES[17], QUERIES[23]):
        one, *others = run_each(db, query)
        assert all(other == one for other in others)


# Paths of seven edges: tens of millions, far more than any test waits for, so the query only
# ends when it is stopped. Rows, not an aggregate: rows stream morsel by morsel, so every thread
# has a morsel of its own.
ENDLESS = (
    "MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d)-[:KNOWS]->(e)-[:KNOWS]->(f)-[:KNOWS]->(g)"
    "-[:KNOWS]->(h) WHERE h.id % 7 < 0 RETURN a.id, h.id"
)


def thread_count():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
@pytest.mark.parametrize("threads", THREADS)
def test_ctrl_c_stops_every_thread(graph, threads):
    graph.threads = threads
    during = []

    def interrupt():
        during.append(thread_count())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    timer = threading.Timer(0.2, interrupt)
    timer.start()
    before = thread_count()
    try:
        with pytest.raises(KeyboardInterrupt):
            graph.execute(ENDLESS)
    finally:
        timer.cancel()
        timer.join()
    # The scan has four morsels, each far from done when the signal comes: one helper per thread
    # beyond the caller's was running, and none is left after the query.
    assert during[0] - before == threads - 1
    assert thread_count() == before - 1  # the timer's thread is gone too
    assert rows(graph, QUERIES[0]) == run_each(graph, QUERIES[0])[0]


def test_planning_errors_do_not_depend_on_threads(graph):
    texts = []
    for threads in THREADS:
        graph.threads = threads
        texts.append(error_text(graph, "MATCH (p:Person) WHERE p.age > $missing RETURN count(*)"))
    assert "Missing parameter: $missing" in texts[0]
    assert texts == [texts[0]] * len(THREADS)


def test_threads_setting():
    db = tessarn.TessarnDB()
    assert db.threads == max(1, os.cpu_count() or 1)
    db.threads = 3
    assert db.threads == 3
    with pytest.raises(ValueError, match="threads must be at least 1"):
        db.threads = 0
    with pytest.raises(ValueError, match="threads must be at least 1"):
        db.threads = -2
    for bad in ("4", 2.0, None):
        with pytest.raises(TypeError):
            db.threads = bad
    assert db.threads == 3


async def test_async_queries_use_the_setting(graph):
    graph.threads = 1
    expected = rows(graph, QUERIES[1])
    graph.threads = 4
    result = await graph.execute_async(QUERIES[1])
    assert [tuple(r) for r in result.rows()] == expected
