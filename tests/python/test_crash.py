"""Writer processes killed with SIGKILL at random moments lose nothing they were told was done,
show nothing uncommitted or rolled back, and ids keep counting up across restarts.

A writer (crash_child.py) reports every change before making it and again once the call returned;
this file keeps the graph those acknowledged changes add up to and compares it with what the next
opening finds. The number of kills comes from TESSARN_CRASH_KILLS (default 240; the soak run uses
more); TESSARN_CRASH_SEED replays a run's random choices (the kill moments themselves depend on
timing). The seed is printed with every failure.
"""

import ast
import collections
import concurrent.futures
import gc
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading

import pytest

import tessarn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from crash_child import graph_state  # noqa: E402

CHILD = os.path.join(HERE, "crash_child.py")
KILLS = int(os.environ.get("TESSARN_CRASH_KILLS", "240"))
DIRECTORIES = 4


class Fail(AssertionError):
    """A broken expectation, reported with the seed and the writers' last lines."""


class Expected:
    """The graph the acknowledged changes in one directory add up to, and the ids handed out."""

    def __init__(self):
        self.nodes, self.edges = {}, {}
        self.max_node = -1  # largest node id of any acknowledged change
        self.max_edge = -1
        self.pending = None  # the change a killed writer had started but not seen return
        self.history = collections.deque(maxlen=40)

    def _new_node_id(self, nid, what):
        if nid <= self.max_node:
            raise Fail(f"{what} got node id {nid}, but {self.max_node} was handed out before")
        self.max_node = nid

    def _new_edge_id(self, eid, what):
        if eid <= self.max_edge:
            raise Fail(f"{what} got edge id {eid}, but {self.max_edge} was handed out before")
        self.max_edge = eid

    def apply(self, op, result):
        kind = op[0]
        if kind == "create_node":
            self._new_node_id(result, "create_node")
            self.nodes[result] = (sorted(op[1]), op[2])
        elif kind == "create_edge":
            self._new_edge_id(result, "create_edge")
            self.edges[result] = (op[1], op[2], op[3], op[4])
        elif kind in ("insert", "commit"):
            ids = result if kind == "insert" else op[2]
            for nid, (labels, props) in zip(ids, op[1], strict=True):
                if kind == "insert":
                    self._new_node_id(nid, "INSERT")
                self.nodes[nid] = (sorted(labels), props)
            if kind == "commit":
                self.max_node = max(self.max_node, *ids)
        elif kind == "set_node":
            self.nodes[op[1]][1][op[2]] = op[3]
        elif kind == "remove_node_prop":
            self.nodes[op[1]][1].pop(op[2], None)
        elif kind == "set_edge":
            self.edges[op[1]][3][op[2]] = op[3]
        elif kind == "remove_edge_prop":
            self.edges[op[1]][3].pop(op[2], None)
        elif kind == "delete_edge":
            del self.edges[op[1]]
        elif kind == "delete_node":
            del self.nodes[op[1]]
            self.edges = {e: v for e, v in self.edges.items() if op[1] not in (v[0], v[1])}
        elif kind == "delete_all":
            self.nodes, self.edges = {}, {}
        elif kind not in ("rollback", "reopen"):
            raise Fail(f"unknown change {op!r}")

    def tx_ids(self, ids):
        # Before its commit a transaction's ids need only come after every committed one: a
        # transaction that never committed logged nothing, so after a crash its ids are free again.
        for nid in ids:
            if nid <= self.max_node:
                raise Fail(f"an INSERT in a transaction got node id {nid}, but {self.max_node} was handed out before")

    def check(self, nodes, edges):
        """The state found on opening is the acknowledged one, plus the pending change or not."""
        if (nodes, edges) == (self.nodes, self.edges):
            self.pending = None
            return
        if self.pending is not None:
            op, before, ids = self.pending, self.copy_state(), (self.max_node, self.max_edge)
            new_nodes = sorted(set(nodes) - set(self.nodes))
            new_edges = sorted(set(edges) - set(self.edges))
            result = None
            try:
                if op[0] == "create_node" and len(new_nodes) == 1:
                    result = new_nodes[0]
                elif op[0] == "create_edge" and len(new_edges) == 1:
                    result = new_edges[0]
                elif op[0] == "insert":
                    result = new_nodes
                self.apply(op, result)
            except (Fail, KeyError, ValueError, TypeError):
                pass
            else:
                if (nodes, edges) == (self.nodes, self.edges):
                    self.pending = None
                    return
            self.nodes, self.edges = before
            self.max_node, self.max_edge = ids
        raise Fail(describe_difference(self.nodes, self.edges, nodes, edges, self.pending))

    def copy_state(self):
        return (
            {k: (list(l), dict(p)) for k, (l, p) in self.nodes.items()},
            {k: (s, t, ty, dict(p)) for k, (s, t, ty, p) in self.edges.items()},
        )


def describe_difference(exp_nodes, exp_edges, nodes, edges, pending):
    lines = [f"pending change: {pending!r}"]
    for name, exp, got in (("node", exp_nodes, nodes), ("edge", exp_edges, edges)):
        for key in sorted(set(exp) | set(got)):
            if exp.get(key) != got.get(key):
                lines.append(f"{name} {key}: expected {exp.get(key)!r}, found {got.get(key)!r}")
    uncommitted = [k for k, (labels, _) in nodes.items() if "Tx" in labels and k not in exp_nodes]
    if uncommitted:
        lines.append(f"nodes of uncommitted or rolled back transactions visible: {uncommitted}")
    return "\n".join(lines[:30])


def run_writer(path, expected, rng, seed):
    """Starts a writer, kills it at a moment chosen by rng, and folds its report into expected."""
    strategy = rng.choice(["acks", "acks", "intent", "timer"])
    acks_wanted = rng.randrange(0, 25)
    intent_wanted = rng.choice(["commit", "reopen", "delete_all", "delete_node", "insert", "create_edge"])
    with tempfile.TemporaryFile() as err:
        child = subprocess.Popen([sys.executable, CHILD, path, str(seed)], stdout=subprocess.PIPE, stderr=err)

        def kill():
            if child.poll() is None:
                child.send_signal(signal.SIGKILL)

        # The timer strategy may land while the writer is still starting or recovering. For the
        # others the timer only ends a writer that stopped writing.
        timer = threading.Timer(rng.uniform(0.0, 0.3) if strategy == "timer" else 10.0, kill)
        timer.start()
        try:
            lines, acks = [], 0
            for raw in child.stdout:
                if not raw.endswith(b"\n"):
                    break  # cut by the kill
                line = ast.literal_eval(raw.decode())
                lines.append(line)
                if line[0] == "ok":
                    acks += 1
                if (
                    (strategy == "acks" and acks >= acks_wanted)
                    or (strategy == "intent" and line[0] == "do" and line[2][0] == intent_wanted)
                    or acks >= 80
                ):
                    kill()
            child.wait()
        finally:
            timer.cancel()
            kill()
        err.seek(0)
        stderr = err.read().decode(errors="replace")
    if child.returncode != -signal.SIGKILL:
        raise Fail(f"writer ended with {child.returncode}, not by the kill:\n{stderr[-3000:]}")

    for line in lines:
        expected.history.append(line)
        kind = line[0]
        if kind == "state":
            expected.check(line[1], line[2])
        elif kind == "do":
            if expected.pending is not None:
                raise Fail(f"two changes pending: {expected.pending!r} and {line[2]!r}")
            expected.pending = line[2]
        elif kind == "ok":
            expected.apply(expected.pending, line[2])
            expected.pending = None
        elif kind == "tx":
            expected.tx_ids(line[2])


def check_in_parent(path, expected, rng):
    """Opens the directory here, compares, creates a node and an edge to see that ids continue,
    and closes (which writes a snapshot) or lets the last reference go (which closes too)."""
    db = tessarn.TessarnDB(path)
    expected.check(*graph_state(db))
    probe = db.create_node(["Probe"])
    edge = db.create_edge(probe.id, probe.id, "PROBE")
    expected.apply(("create_node", ["Probe"], {}), probe.id)
    expected.apply(("create_edge", probe.id, probe.id, "PROBE", {}), edge.id)
    db.delete_node(probe.id)
    expected.apply(("delete_node", probe.id), None)
    if rng.random() < 0.5:
        db.close()
    else:
        del db, probe, edge
        gc.collect()


def crash_directory(path, seed, kills):
    """Kills writers on one directory, checking after each; returns an error text (or None) and
    the number of writers killed."""
    rng = random.Random(seed)
    expected = Expected()
    for i in range(kills):
        try:
            # Most restarts recover the log a killed writer left behind with no close since the
            # previous kill; some are preceded by a close here, which writes a snapshot.
            if rng.random() < 0.2:
                check_in_parent(path, expected, rng)
            run_writer(path, expected, rng, rng.randrange(2**32))
        except Fail as e:
            history = "\n".join(repr(l)[:200] for l in expected.history)
            return f"{path}, after {i} kills: {e}\nlast lines from the writers:\n{history}", i
    try:
        check_in_parent(path, expected, rng)
        check_in_parent(path, expected, rng)
    except Fail as e:
        return f"{path}, final check: {e}", kills
    return None, kills


def test_killed_writers_lose_nothing_acknowledged(tmp_path):
    seed = int(os.environ.get("TESSARN_CRASH_SEED", random.SystemRandom().randrange(2**32)))
    print(f"crash test seed: TESSARN_CRASH_SEED={seed} TESSARN_CRASH_KILLS={KILLS}")
    per_directory = -(-KILLS // DIRECTORIES)
    # Writers spend most of their time waiting for the disk, so two directories go at once; each
    # has its own random sequence so the interleaving does not change what a seed replays.
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        results = list(
            pool.map(
                lambda d: crash_directory(str(tmp_path / f"db{d}"), seed * DIRECTORIES + d, per_directory),
                range(DIRECTORIES),
            )
        )
    errors = [e for e, _ in results if e]
    if errors:
        pytest.fail(f"TESSARN_CRASH_SEED={seed}\n" + "\n\n".join(errors), pytrace=False)
    assert sum(k for _, k in results) >= KILLS
