"""Long calls run without the interpreter lock and stop on Ctrl-C.

Each long call is measured once uninterrupted, then run again with SIGINT sent to the main thread
shortly after it starts: it must raise KeyboardInterrupt well before the uninterrupted run would
have ended, and the database must answer the next call as before.
"""

import random
import signal
import threading
import time

import pytest

import tessarn


def two_sided_graph(db, n, m, seed):
    """Every edge joins the first third of the nodes to the rest, one way or the other, and every
    node has an out-edge: a random walk alternates sides, so PageRank with damping 1 never settles
    (the sides start with a third and two thirds of the rank and keep swapping them)."""
    rng = random.Random(seed)
    for _ in range(n):
        db.create_node(["N"])
    split = n // 3

    def other_side(u):
        return rng.randrange(split, n) if u < split else rng.randrange(split)

    for u in range(n):
        db.create_edge(u, other_side(u), "R")
    for _ in range(m - n):
        u = rng.randrange(n)
        db.create_edge(u, other_side(u), "R")


@pytest.fixture(scope="module")
def big():
    """A graph on which betweenness takes seconds."""
    db = tessarn.TessarnDB()
    two_sided_graph(db, 4_000, 20_000, seed=7)
    return db


NODES_WIDE = 8_000
CARTESIAN = "MATCH (a), (b) RETURN count(a) AS c"


@pytest.fixture(scope="module")
def wide():
    """Nodes without edges, for a cartesian product of millions of rows."""
    db = tessarn.TessarnDB()
    for _ in range(NODES_WIDE):
        db.create_node(["P"])
    return db


LONG_CALLS = {
    "betweenness": lambda db: db.algorithms.betweenness_centrality(),
    "closeness": lambda db: db.algorithms.closeness_centrality(),
    "pagerank": lambda db: db.algorithms.pagerank(damping=1.0, max_iterations=5_000, tolerance=1e-9),
}


class Ticker:
    """A Python thread counting while the main thread is in a call."""

    def __init__(self):
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.count += 1
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def counted_during(call):
    """(result, seconds, steps another thread made meanwhile)."""
    with Ticker() as ticker:
        before = ticker.count
        start = time.perf_counter()
        result = call()
        seconds = time.perf_counter() - start
        steps = ticker.count - before
    return result, seconds, steps


def seconds_until_interrupted(call, delay=0.2):
    """Runs call() with SIGINT sent to the main thread after `delay`; the time it took to raise."""
    timer = threading.Timer(delay, lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.perf_counter() - start
    finally:
        timer.cancel()
        timer.join()


@pytest.mark.parametrize("name", ["betweenness", "pagerank"])
def test_other_threads_run_during_a_long_algorithm(big, name):
    call = LONG_CALLS[name]
    call(big)  # builds the snapshot
    _, seconds, steps = counted_during(lambda: call(big))
    # Sleeping 1 ms per step, the thread makes hundreds of steps a second while the interpreter
    # lock is free; held for the whole call, it would make one or two.
    assert steps > 10 * seconds


def test_other_threads_run_during_a_long_query(wide):
    count, seconds, steps = counted_during(lambda: wide.execute(CARTESIAN).scalar())
    assert count == NODES_WIDE * NODES_WIDE
    assert steps > 10 * seconds


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_ctrl_c_stops_a_long_algorithm(big, name):
    call = LONG_CALLS[name]
    start = time.perf_counter()
    expected = call(big)
    full = time.perf_counter() - start
    # The signal comes a tenth of the way in, so the call is surely still running.
    assert seconds_until_interrupted(lambda: call(big), delay=full / 10) < full / 2
    # Nothing was left half done: the next call answers as before.
    assert call(big) == pytest.approx(expected)


def test_ctrl_c_stops_a_cartesian_product(wide):
    start = time.perf_counter()
    expected = wide.execute(CARTESIAN).scalar()
    full = time.perf_counter() - start
    assert seconds_until_interrupted(lambda: wide.execute(CARTESIAN), delay=full / 10) < full / 2
    assert wide.execute(CARTESIAN).scalar() == expected
    assert wide.execute("MATCH (n:P) RETURN count(n)").scalar() == NODES_WIDE
