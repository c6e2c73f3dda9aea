"""A database on a directory keeps what was committed: across close and reopen, across a process
that dies without closing, and in the face of a log it cannot write or a damaged log file."""

import logging
import os
import subprocess
import sys
import textwrap

import pytest

import tessarn


def graph_state(db):
    """Every visible node and edge with labels and properties, by id."""
    nodes = {}
    for row in db.execute("MATCH (n) RETURN id(n) AS id"):
        node = db.get_node(row["id"])
        nodes[node.id] = (sorted(node.labels), node.properties())
    edges = {}
    for row in db.execute("MATCH (a)-[e]->(b) RETURN id(e) AS id"):
        edge = db.get_edge(row["id"])
        edges[edge.id] = (edge.source_id, edge.target_id, edge.edge_type, edge.properties())
    return nodes, edges


def build_sample(db):
    """Changes of every kind, through every writer: direct calls, queries, transactions."""
    a = db.create_node(["Person", "Admin"], {"name": "Ann", "tags": [1, [2, "x"]], "m": {"k": None}})
    b = db.create_node(["Person"], {"name": "Bob", "score": 1.5, "raw": b"\x00\xff"})
    c = db.create_node([], {"gone": True})
    e1 = db.create_edge(a.id, b.id, "KNOWS", {"since": 2020})
    db.create_edge(b.id, c.id, "KNOWS")
    db.create_edge(c.id, c.id, "SELF")
    db.set_node_property(b.id, "score", -7)
    db.remove_node_property(a.id, "m")
    db.set_edge_property(e1.id, "weight", 0.25)
    db.remove_edge_property(e1.id, "since")
    db.delete_node(c.id)  # and its two edges
    db.execute("INSERT (:City {name: 'Oslo'})")
    db.execute("INSERT (:Tag {v: 1}), (:Tag {v: 2})")
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:City {name: 'Rome'})")
        tx.execute("INSERT (:Tag {v: 3})")
    tx = db.begin_transaction()
    tx.execute("INSERT (:City {name: 'Never'})")
    tx.rollback()
    return a, b


def test_everything_committed_survives_close_and_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    build_sample(db)
    before = graph_state(db)
    next_id = db.create_node(["Probe"]).id
    db.delete_node(next_id)
    db.close()

    for reopen in (tessarn.TessarnDB, tessarn.TessarnDB.open):
        again = reopen(path)
        assert graph_state(again) == before
        # Ids continue after the largest ever handed out, deleted ones included.
        assert again.create_node([]).id == next_id + 1
        again.delete_node(next_id + 1)
        again.close()
        next_id += 1
    # Closing wrote a snapshot; the log before it is gone.
    wal = tmp_path / "db" / "wal"
    names = sorted(p.name for p in wal.iterdir())
    assert "checkpoint.meta" in names and "checkpoint.meta.tmp" not in names
    assert len([n for n in names if n.startswith("snapshot_")]) == 1
    assert all(n.endswith((".log", ".graph", ".meta")) for n in names)


CHILD = textwrap.dedent(
    """
    import os, sys
    sys.path.insert(0, {testdir!r})
    import tessarn
    from test_durability import build_sample
    db = tessarn.TessarnDB({path!r})
    build_sample(db)
    tx = db.begin_transaction()
    tx.execute("INSERT (:Pending)")   # open when the process dies
    print("ready", flush=True)
    os._exit(0)                        # no close, no destructors
    """
)


def run_child(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_a_process_that_dies_without_closing_loses_nothing_acknowledged(tmp_path):
    path = str(tmp_path / "db")
    child = run_child(CHILD.format(testdir=os.path.dirname(__file__), path=path))
    assert child.stdout.strip() == "ready", child.stderr
    expected_db = tessarn.TessarnDB()
    build_sample(expected_db)
    db = tessarn.TessarnDB(path)
    assert graph_state(db) == graph_state(expected_db)
    assert db.execute("MATCH (n:Pending) RETURN n").to_list() == []
    # Appending after the crash and reopening again loses nothing either.
    db.create_node(["After"])
    db.close()
    again = tessarn.TessarnDB(path)
    assert len(again.execute("MATCH (n:After) RETURN n").to_list()) == 1
    assert len(again.execute("MATCH (n:City) RETURN n").to_list()) == 2


def test_one_database_object_per_directory(tmp_path):
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    with pytest.raises(RuntimeError, match="is open in another TessarnDB"):
        tessarn.TessarnDB(path)
    db.close()
    tessarn.TessarnDB(path).close()


def test_path_and_sync_mode(tmp_path):
    with pytest.raises(ValueError, match="embedded null character"):
        tessarn.TessarnDB(str(tmp_path / "a\0b"))
    assert not any(tmp_path.iterdir())
    assert tessarn.TessarnDB().sync_mode is None
    with pytest.raises(RuntimeError, match="no log to sync"):
        tessarn.TessarnDB().sync_mode = "always"
    db = tessarn.TessarnDB(str(tmp_path / "z"))
    assert db.sync_mode == "batched"
    with pytest.raises(ValueError, match="sync_mode must be 'batched' or 'always', not 'sometimes'"):
        db.sync_mode = "sometimes"
    with pytest.raises(TypeError, match="'sync_mode'"):
        db.sync_mode = 1
    db.sync_mode = "always"
    assert db.sync_mode == "always"
    db.create_node(["A"], {"v": 1})
    db.close()
    assert tessarn.TessarnDB.open(str(tmp_path / "z")).node_count == 1


def test_in_memory_database_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    db = tessarn.TessarnDB()
    db.create_node(["A"])
    db.close()
    assert list(tmp_path.iterdir()) == []


LOG_FAILURE = textwrap.dedent(
    """
    import logging, resource, signal, sys
    import tessarn
    logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s %(levelname)s %(message)s")
    db = tessarn.TessarnDB({path!r})
    kept = db.create_node(["Kept"], {{"v": 1}}).id
    # Writes past the log's current size fail (EFBIG) instead of raising SIGXFSZ.
    import glob, os
    (log,) = glob.glob(os.path.join({path!r}, "wal", "wal_*.log"))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (os.path.getsize(log), resource.RLIM_INFINITY))
    failures = []
    try:
        db.create_node(["Big"], {{"blob": "x" * 200}})
    except RuntimeError as e:
        failures.append(str(e))
    count = db.node_count

    def in_transaction():
        tx = db.begin_transaction()
        tx.execute("INSERT (:T)")
        tx.commit()

    for call in (lambda: db.set_node_property(kept, "v", 2),
                 lambda: db.delete_node(kept),
                 lambda: db.execute("INSERT (:Q)"),
                 in_transaction):
        try:
            call()
            failures.append("no error")
        except RuntimeError as e:
            failures.append(str(e))
    print("COUNT", count, db.node_count, db.get_node(kept).properties())
    print("SIZE", os.path.getsize(log))
    for f in failures:
        print("FAILED", f)
    os._exit(0)
    """
)


def test_a_change_the_log_cannot_take_fails_and_is_not_applied(tmp_path):
    path = str(tmp_path / "db")
    child = run_child(LOG_FAILURE.format(path=path))
    lines = child.stdout.splitlines()
    failed = [l[len("FAILED "):] for l in lines if l.startswith("FAILED ")]
    assert len(failed) == 5, child.stdout + child.stderr
    assert all(f.startswith("I/O error: File too large") for f in failed), failed
    warnings = [l for l in lines if l.startswith("tessarn WARNING Failed to log ")]
    assert any("Failed to log CreateNode to WAL: I/O error: File too large" in w for w in warnings)
    assert any("Failed to log SetNodeProperty to WAL:" in w for w in warnings)
    assert any("Failed to log DeleteNode to WAL:" in w for w in warnings)
    count_line = next(l for l in lines if l.startswith("COUNT"))
    _, in_memory_before, in_memory_after, props = count_line.split(" ", 3)
    assert in_memory_before == in_memory_after  # the refused changes are not in memory either
    assert props == "{'v': 1}"
    # Each refused group was cut off again: the log ends where it did.
    assert int(next(l for l in lines if l.startswith("SIZE")).split()[1]) == os.path.getsize(
        next((tmp_path / "db" / "wal").glob("wal_*.log"))
    )
    db = tessarn.TessarnDB(path)
    assert db.node_count == int(in_memory_after)
    assert db.get_node(0).properties() == {"v": 1}


def test_damaged_log_tail_is_reported_and_later_appends_survive(tmp_path, caplog):
    path = tmp_path / "db"
    child = run_child(
        "import os, tessarn\n"
        f"db = tessarn.TessarnDB({str(path)!r})\n"
        "for i in range(5): db.create_node(['N'], {'i': i})\n"
        "os._exit(0)\n"
    )
    assert child.returncode == 0, child.stderr
    (log,) = sorted((path / "wal").glob("wal_*.log"))
    data = bytearray(log.read_bytes())
    data[-3] ^= 0x40  # inside the last commit marker's checksum
    log.write_bytes(bytes(data))
    with caplog.at_level(logging.WARNING, logger="tessarn"):
        db = tessarn.TessarnDB(str(path))
    assert any("WAL corruption detected in" in r.getMessage() and log.name in r.getMessage() for r in caplog.records)
    assert sorted(r["i"] for r in db.execute("MATCH (n:N) RETURN n.i AS i")) == [0, 1, 2, 3]
    db.create_node(["N"], {"i": 99})
    del db  # the last holder closes it
    import gc

    gc.collect()
    again = tessarn.TessarnDB(str(path))
    assert sorted(r["i"] for r in again.execute("MATCH (n:N) RETURN n.i AS i")) == [0, 1, 2, 3, 99]


def test_reopening_reports_the_checkpoint(tmp_path, caplog):
    path = str(tmp_path / "db")
    db = tessarn.TessarnDB(path)
    db.create_node(["A"])
    db.close()
    with caplog.at_level(logging.INFO, logger="tessarn"):
        tessarn.TessarnDB(path).close()
    assert any(r.getMessage().startswith("Recovering from checkpoint at epoch ") for r in caplog.records)
