"""execute_async: the awaitable, its AsyncQueryResult, errors at the call and at await, many
queries at once, cancelling, and the database closing or going away around pending queries."""

import asyncio
import gc
import inspect

import pytest

import tessarn


@pytest.fixture
def people():
    db = tessarn.TessarnDB()
    ids = [db.create_node(["Person"], {"name": name, "age": age}).id for name, age in [("Ann", 31), ("Bob", 25)]]
    return db, ids


# Cross joins of this many nodes give enough rows that the query is still running when cancelled.
def big_cross_join(db, nodes=400):
    for _ in range(nodes):
        db.create_node(["Big"])
    return "MATCH (a:Big), (b:Big), (c:Big) RETURN count(a)"


async def test_result_rows_and_repeatable_iteration(people):
    db, ids = people
    result = await db.execute_async("MATCH (n:Person) RETURN n.name ORDER BY n.name")
    assert type(result).__name__ == "AsyncQueryResult"
    assert result.columns == ["n.name"]
    assert result.rows() == [["Ann"], ["Bob"]]
    assert len(result) == 2
    assert list(result) == [["Ann"], ["Bob"]]
    assert list(result) == [["Ann"], ["Bob"]]  # every iteration starts from the first row
    it = iter(result)
    assert type(it).__name__ == "AsyncQueryResultIter" and iter(it) is it
    assert next(it) == ["Ann"] and next(it) == ["Bob"]
    with pytest.raises(StopIteration):
        next(it)
    assert repr(result) == 'AsyncQueryResult(columns=["n.name"], rows=2)'


async def test_node_columns_hold_identifiers_and_params_are_used(people):
    db, ids = people
    result = await db.execute_async("MATCH (n:Person) WHERE n.age > $a RETURN n, n.age", {"a": 30})
    assert result.rows() == [[ids[0], 31]]
    assert not hasattr(result, "nodes")
    empty = await db.execute_async("MATCH (n:Nobody) RETURN n")
    assert empty.rows() == [] and list(empty) == [] and repr(empty) == 'AsyncQueryResult(columns=["n"], rows=0)'


async def test_query_errors_are_raised_at_await(people):
    db, _ = people
    pending = db.execute_async("MATCH (n RETURN n")
    assert isinstance(pending, asyncio.Future)
    with pytest.raises(RuntimeError) as sync_error:
        db.execute("MATCH (n RETURN n")
    with pytest.raises(RuntimeError, match="^syntax error: ") as async_error:
        await pending
    assert str(async_error.value) == str(sync_error.value)


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("MATCH (n) RETURN n", {"k": object()}), ValueError, "^Unsupported Python type: "),
        (("MATCH (n) RETURN n", [1]), TypeError, "'params'"),
        ((5,), TypeError, "'query'"),
        ((), TypeError, "'query'"),
    ],
)
async def test_argument_errors_are_raised_at_the_call(people, args, error, message):
    db, _ = people
    with pytest.raises(error, match=message):
        db.execute_async(*args)


def test_without_a_running_loop_the_call_raises(people):
    db, _ = people
    with pytest.raises(RuntimeError):
        db.execute_async("MATCH (n) RETURN n")
    # Conversion comes first, as in execute.
    with pytest.raises(ValueError):
        db.execute_async("MATCH (n) RETURN n", {"k": object()})


async def test_many_concurrent_awaits(people):
    db, _ = people
    for i in range(100):
        db.create_node(["Num"], {"i": i})
    queries = [db.execute_async("MATCH (n:Num) WHERE n.i = $i RETURN n.i * 2", {"i": i}) for i in range(100)]
    results = await asyncio.gather(*queries)
    assert [r.rows() for r in results] == [[[2 * i]] for i in range(100)]
    # Failures among them reach their own awaiters only.
    mixed = await asyncio.gather(db.execute_async("MATCH (n:Num) RETURN count(n)"), db.execute_async("RETURN"),
                                 return_exceptions=True)
    assert mixed[0].rows() == [[100]] and isinstance(mixed[1], RuntimeError)


async def test_cancelled_awaitable_leaves_loop_and_database_healthy(people):
    db, _ = people
    query = big_cross_join(db)
    pending = db.execute_async(query)
    task = asyncio.ensure_future(pending)
    await asyncio.sleep(0.05)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert pending.cancelled()
    # The loop goes on, and the database answers (the cancelled query stopped, or the pool's
    # other threads serve this one).
    await asyncio.sleep(0)
    after = await db.execute_async("MATCH (n:Person) RETURN count(n)")
    assert after.rows() == [[2]]
    db.close()  # waits for the cancelled query, which its interrupt stops


async def test_close_runs_pending_queries_then_refuses_new_ones(people):
    db, _ = people
    assert (await db.execute_async("MATCH (n) RETURN count(n)")).rows() == [[2]]
    pending = db.execute_async("MATCH (n:Person) RETURN count(n)")
    db.close()
    assert (await pending).rows() == [[2]]
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.execute_async("MATCH (n) RETURN n")
    db.close()


async def test_database_object_released_while_a_query_is_pending(people):
    db, _ = people
    pending = db.execute_async("MATCH (n:Person) RETURN n.name ORDER BY n.name")
    del db, people
    gc.collect()
    assert (await pending).rows() == [["Ann"], ["Bob"]]


def test_loop_closed_before_the_outcome_arrives(people):
    db, _ = people
    query = big_cross_join(db, nodes=100)
    loop = asyncio.new_event_loop()

    async def start():
        return db.execute_async(query)

    pending = loop.run_until_complete(start())
    loop.close()
    db.close()  # waits for the worker, which finds the loop closed
    assert not pending.done()


def test_execute_async_docstring(people):
    db, _ = people
    assert inspect.signature(db.execute_async) == inspect.signature(db.execute)
    assert db.execute_async.__doc__.startswith(
        "Execute a GQL query asynchronously.\n\nThis method returns a Python awaitable that can be used with asyncio.")
    assert tessarn.AsyncQueryResult.__doc__.startswith("Result from async query execution.")
    assert tessarn.AsyncQueryResultIter.__doc__ == "Iterator for async query results."
