"""The Transaction class: its states, context-manager rules, and what commit and rollback leave."""

import gc
import inspect

import pytest

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def count(db_or_tx, query="MATCH (n) RETURN count(n)"):
    return db_or_tx.execute(query).scalar()


def test_class_is_reached_through_begin_transaction(db):
    assert not hasattr(tessarn, "Transaction")
    tx = db.begin_transaction()
    cls = type(tx)
    assert cls.__name__ == "Transaction"
    assert cls.__doc__.startswith("Transaction wrapper.")
    assert cls.__doc__.endswith("Changes are isolated until commit and automatically rolled back on exception.")
    assert db.begin_transaction.__doc__.startswith("Begin a transaction.\n")
    assert str(inspect.signature(db.begin_transaction)) == "()"
    for name, signature, first_line in [
        ("execute", "(query, params=None)", "Execute a query within this transaction."),
        ("commit", "()", "Commit the transaction."),
        ("rollback", "()", "Rollback the transaction."),
    ]:
        method = getattr(tx, name)
        assert str(inspect.signature(method)) == signature
        assert method.__doc__.split("\n")[0] == first_line
    with pytest.raises(TypeError):
        cls()


def test_status_through_commit(db):
    tx = db.begin_transaction()
    assert tx.is_active and repr(tx) == "Transaction(status=active)"
    tx.execute("INSERT (:A {v: 1})")
    tx.commit()
    assert not tx.is_active and repr(tx) == "Transaction(status=committed)"
    assert count(db) == 1


@pytest.mark.parametrize("end", ["commit", "rollback"])
def test_completed_transaction_refuses_everything(db, end):
    tx = db.begin_transaction()
    getattr(tx, end)()
    for again in (tx.commit, tx.rollback):
        with pytest.raises(RuntimeError, match="^Transaction already completed$"):
            again()
    with pytest.raises(RuntimeError, match="^Cannot execute on completed transaction$"):
        tx.execute("MATCH (n) RETURN n")
    assert repr(tx) == ("Transaction(status=committed)" if end == "commit" else "Transaction(status=rolled_back)")


def test_rollback_hides_inserted_nodes(db):
    db.create_node(["Kept"])
    tx = db.begin_transaction()
    tx.execute("INSERT (:Gone {v: 1})")
    tx.execute("INSERT (:Gone {v: $v})", {"v": 2})
    assert count(tx) == 3
    tx.rollback()
    assert repr(tx) == "Transaction(status=rolled_back)"
    assert [r["n"] for r in db.execute("MATCH (n) RETURN n")] == [0]
    assert count(db, "MATCH (n:Gone) RETURN count(n)") == 0
    assert db.node_count == 1 and db.stats().node_count == 1


def test_with_block_that_raises_rolls_back_and_propagates(db):
    class Boom(Exception):
        pass

    with pytest.raises(Boom):
        with db.begin_transaction() as tx:
            tx.execute("INSERT (:A)")
            raise Boom()
    assert repr(tx) == "Transaction(status=rolled_back)"
    assert count(db) == 0


def test_with_block_commits_at_the_end_or_leaves_a_completed_transaction_alone(db):
    with db.begin_transaction() as tx:
        assert tx.is_active
        tx.execute("INSERT (:A)")
    assert repr(tx) == "Transaction(status=committed)" and count(db) == 1

    with db.begin_transaction() as tx:
        tx.execute("INSERT (:A)")
        tx.commit()  # the block's end must not commit a second time
    assert repr(tx) == "Transaction(status=committed)" and count(db) == 2

    with db.begin_transaction() as tx:
        tx.execute("INSERT (:A)")
        tx.rollback()
    assert repr(tx) == "Transaction(status=rolled_back)" and count(db) == 2


def test_execute_errors_keep_the_transaction_usable(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:A)")
    with pytest.raises(RuntimeError, match="^syntax error: "):
        tx.execute("MATCH (n RETURN n")
    with pytest.raises(ValueError, match="^Unsupported Python type: "):
        tx.execute("MATCH (n) RETURN n", {"k": object()})
    with pytest.raises(TypeError, match="'params'"):
        tx.execute("MATCH (n) RETURN n", [1])
    with pytest.raises(TypeError, match="'query'"):
        tx.execute(5)
    assert tx.is_active and count(tx) == 1
    tx.commit()
    assert count(db) == 1


def test_results_carry_the_entities_the_transaction_sees(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:P {name: 'Ann'})")
    result = tx.execute("MATCH (n:P) RETURN n, n.name AS name")
    assert repr(result) == 'QueryResult(columns=["n", "name"], rows=1)'
    [node] = result.nodes()
    assert node.labels == ["P"] and node["name"].as_str() == "Ann"
    assert result[0] == {"n": node.id, "name": "Ann"}
    tx.rollback()


def test_write_write_conflict_rolls_the_loser_back(db):
    victim = db.create_node(["V"]).id
    first, second = db.begin_transaction(), db.begin_transaction()
    for tx in (first, second):
        tx.execute("DELETE n")  # the victim is the only node
        tx.execute("INSERT (:Extra)")
    first.commit()
    with pytest.raises(RuntimeError, match=rf"Write-write conflict on entity Node\(NodeId\({victim}\)\)"):
        second.commit()
    assert repr(second) == "Transaction(status=rolled_back)" and not second.is_active
    with pytest.raises(RuntimeError, match="^Transaction already completed$"):
        second.commit()
    with pytest.raises(RuntimeError, match="^Transaction already completed$"):
        second.rollback()
    # Only the winner's insert is there.
    assert count(db, "MATCH (n:Extra) RETURN count(n)") == 1
    assert db.get_node(victim) is None


def test_released_transaction_is_rolled_back(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:A)")
    del tx
    gc.collect()
    assert count(db) == 0
    # Its versions are gone: a later writer of the same kind commits without trouble.
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:A)")
    assert count(db) == 1


def test_transaction_outlives_the_python_database_object():
    db = tessarn.TessarnDB()
    tx = db.begin_transaction()
    del db
    gc.collect()
    tx.execute("INSERT (:A)")
    tx.commit()


def test_closing_the_database_ends_its_transactions_cleanly(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:A)")
    other = db.begin_transaction()
    other.execute("INSERT (:A)")
    db.close()
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        tx.execute("MATCH (n) RETURN n")
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        tx.commit()
    assert repr(tx) == "Transaction(status=rolled_back)"
    other.rollback()  # closing rolled it back already; asking again is no error
    assert repr(other) == "Transaction(status=rolled_back)"
    with pytest.raises(RuntimeError, match="^Database is closed$"):
        db.begin_transaction()


def test_letting_go_of_a_transaction_after_close(db):
    tx = db.begin_transaction()
    tx.execute("INSERT (:A)")
    db.close()
    del tx
    gc.collect()
    db.close()  # a second close still does nothing
