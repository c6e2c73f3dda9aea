"""Transactions under load: 8 threads mixing transactional inserts, commits, rollbacks, direct
writes and deletes and repeated reads, beside an event loop keeping 4 execute_async queries
in flight, for about two seconds. Afterwards nothing committed is lost and nothing rolled back
shows up, and every transaction read the same count each time it looked."""

import asyncio
import itertools
import random
import threading
import time

import tessarn

THREADS = 8
ASYNC_QUERIES = 4
DURATION = 2.0
DELETABLE = 400


class Ledger:
    """What the workers did, by outcome. Inserted S nodes carry unique tags and are never deleted;
    D nodes only get deleted."""

    def __init__(self):
        self.lock = threading.Lock()
        self.tags = itertools.count()
        self.committed = set()
        self.rolled_back = set()
        self.deleted = []  # ids, once per successful deletion
        self.seen = set()  # every tag any reader saw
        self.failures = []

    def tag(self):
        with self.lock:
            return next(self.tags)

    def note(self, field, items):
        with self.lock:
            if field == "deleted":
                self.deleted.extend(items)
            else:
                getattr(self, field).update(items)


def s_count(reader):
    return reader.execute("MATCH (n:S) RETURN count(n)").scalar()


def transaction_step(db, ledger, rng, d_ids):
    tx = db.begin_transaction()
    before = s_count(tx)
    tags = [ledger.tag() for _ in range(rng.randint(1, 3))]
    for t in tags:
        tx.execute("INSERT (:S {tag: $t})", {"t": t})
    time.sleep(0)  # let others commit between this transaction's reads
    assert s_count(tx) == before + len(tags), "a transaction's count moved under it"
    if rng.random() < 0.5:
        tx.rollback()
        ledger.note("rolled_back", tags)
        return
    try:
        tx.commit()
    except RuntimeError as error:
        assert "Write-write conflict" in str(error), error
        assert repr(tx) == "Transaction(status=rolled_back)"
        ledger.note("rolled_back", tags)
        return
    ledger.note("committed", tags)


def reader_step(db, ledger):
    with db.begin_transaction() as tx:
        counts = []
        for _ in range(3):
            counts.append(s_count(tx))
            time.sleep(0)
        assert len(set(counts)) == 1, f"a transaction's reads changed: {counts}"
        tags = [row["t"] for row in tx.execute("MATCH (n:S) RETURN n.tag AS t")]
        assert len(tags) == counts[0]
        ledger.note("seen", tags)


def direct_step(db, ledger, rng, d_ids):
    if rng.random() < 0.5:
        t = ledger.tag()
        node = db.create_node(["S"], {"tag": t})
        assert db.get_node(node.id)["tag"].as_int() == t
        ledger.note("committed", [t])
    else:
        victim = rng.choice(d_ids)
        if db.delete_node(victim):
            ledger.note("deleted", [victim])


def thread_main(db, ledger, seed, d_ids, deadline):
    rng = random.Random(seed)
    try:
        while time.monotonic() < deadline:
            step = rng.random()
            if step < 0.45:
                transaction_step(db, ledger, rng, d_ids)
            elif step < 0.75:
                reader_step(db, ledger)
            else:
                direct_step(db, ledger, rng, d_ids)
    except BaseException as error:  # noqa: BLE001 - reported by the main thread
        ledger.failures.append(repr(error))


async def async_query(db, ledger, rng):
    if rng.random() < 0.3:
        t = ledger.tag()
        result = await db.execute_async("INSERT (:S {tag: $t})", {"t": t})
        assert len(result) == 1
        ledger.note("committed", [t])
    else:
        result = await db.execute_async("MATCH (n:S) RETURN n.tag")
        tags = [row[0] for row in result]
        assert len(tags) == len(set(tags)), "a reader saw an entity twice"
        ledger.note("seen", tags)


def async_main(db, ledger, deadline):
    async def run():
        rng = random.Random(99)
        while time.monotonic() < deadline:
            await asyncio.gather(*(async_query(db, ledger, rng) for _ in range(ASYNC_QUERIES)))

    try:
        asyncio.run(run())
    except BaseException as error:  # noqa: BLE001 - reported by the main thread
        ledger.failures.append(repr(error))


def test_transactions_under_load():
    db = tessarn.TessarnDB()
    d_ids = [db.create_node(["D"]).id for _ in range(DELETABLE)]
    ledger = Ledger()
    deadline = time.monotonic() + DURATION
    threads = [threading.Thread(target=thread_main, args=(db, ledger, seed, d_ids, deadline)) for seed in range(THREADS)]
    threads.append(threading.Thread(target=async_main, args=(db, ledger, deadline)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert ledger.failures == []

    final_tags = [row["t"] for row in db.execute("MATCH (n:S) RETURN n.tag AS t")]
    assert len(final_tags) == len(set(final_tags))
    assert set(final_tags) == ledger.committed  # nothing lost, nothing rolled back
    assert ledger.committed.isdisjoint(ledger.rolled_back)
    assert not (ledger.seen & ledger.rolled_back), "a reader saw a rolled-back insert"
    # Every D node was deleted at most once, and exactly those are gone.
    assert len(ledger.deleted) == len(set(ledger.deleted))
    remaining = {row["n"] for row in db.execute("MATCH (n:D) RETURN n")}
    assert remaining == set(d_ids) - set(ledger.deleted)
    assert db.node_count == len(final_tags) + len(remaining)
    assert ledger.committed and ledger.rolled_back and ledger.deleted  # the mix really happened
    db.close()
