"""Snapshot isolation as users see it: each open transaction reads the graph as committed when it
began plus its own changes; everybody else reads the latest committed graph, through queries,
direct reads, counts and algorithms alike. Rollback undoes a transaction's inserts and deletes,
and the first of two transactions writing the same entity to commit wins."""

import pytest

import tessarn

DELETE_BY_ID = "MATCH (n) WHERE id(n) = $id DELETE n"


def view(reader):
    """What a reader (the database or a transaction) sees, through queries only."""
    nodes = sorted((row["v"], tuple(row["l"])) for row in reader.execute("MATCH (n) RETURN n.v AS v, labels(n) AS l"))
    edges = sorted((row["a"], row["b"]) for row in reader.execute("MATCH (a)-[:R]->(b) RETURN a.v AS a, b.v AS b"))
    return {"nodes": nodes, "edges": edges, "count": reader.execute("MATCH (n) RETURN count(n)").scalar()}


def direct_view(db):
    """What the database's direct reads and algorithms see: the ids of the visible nodes from each."""
    ids = {row["n"] for row in db.execute("MATCH (n) RETURN n")}
    assert db.node_count == len(ids) and db.stats().node_count == len(ids)
    assert set(db.algorithms.degree_centrality()) == ids
    assert set(db.algorithms.pagerank()) == ids
    return ids


def node_ids(reader, query="MATCH (n) RETURN n"):
    return {row["n"] for row in reader.execute(query)}


@pytest.fixture
def graph():
    """Two nodes v=1 -> v=2 joined by an R edge."""
    db = tessarn.TessarnDB()
    a = db.create_node(["P"], {"v": 1}).id
    b = db.create_node(["P"], {"v": 2}).id
    db.create_edge(a, b, "R")
    return db, a, b


BASE = {"nodes": [(1, ("P",)), (2, ("P",))], "edges": [(1, 2)], "count": 2}


def test_two_transactions_and_a_reader_each_see_their_own_graph(graph):
    db, a, b = graph
    t1, t2 = db.begin_transaction(), db.begin_transaction()
    t1.execute("INSERT (:P {v: 10})")
    t1.execute(DELETE_BY_ID, {"id": b})  # takes the R edge along
    new_q = t2.execute("INSERT (:Q {v: 20})").nodes()[0].id

    t1_view = {"nodes": [(1, ("P",)), (10, ("P",))], "edges": [], "count": 2}
    t2_view = {"nodes": [(1, ("P",)), (2, ("P",)), (20, ("Q",))], "edges": [(1, 2)], "count": 3}
    assert view(t1) == t1_view
    assert view(t2) == t2_view
    assert view(db) == BASE
    assert direct_view(db) == {a, b}
    assert db.get_node(b).properties() == {"v": 2} and db.get_node(new_q) is None
    assert db.algorithms.degree_centrality()[a]["out_degree"] == 1

    t1.commit()
    committed = {"nodes": [(1, ("P",)), (10, ("P",))], "edges": [], "count": 2}
    assert view(db) == committed
    assert db.get_node(b) is None
    assert db.algorithms.degree_centrality()[a]["out_degree"] == 0
    assert view(t2) == t2_view  # still its own snapshot
    t3 = db.begin_transaction()
    assert view(t3) == committed

    t2.rollback()
    assert view(db) == committed
    assert len(direct_view(db)) == 2
    assert db.get_node(new_q) is None
    assert view(t3) == committed
    t3.commit()


@pytest.mark.parametrize("end", ["commit", "rollback"])
def test_a_deletion_takes_effect_at_commit(graph, end):
    db, a, b = graph
    tx = db.begin_transaction()
    tx.execute(DELETE_BY_ID, {"id": b})
    # Gone for the transaction at once, with its edge.
    assert node_ids(tx) == {a}
    assert node_ids(tx, "MATCH (x)-[:R]->(n) RETURN n") == set()
    # Still there, whole, for everybody else.
    node = db.get_node(b)
    assert node.labels == ["P"] and node.properties() == {"v": 2}
    assert node_ids(db, "MATCH (x)-[:R]->(n) RETURN n") == {b}
    assert direct_view(db) == {a, b}
    getattr(tx, end)()
    if end == "commit":
        assert db.get_node(b) is None and view(db) == {"nodes": [(1, ("P",))], "edges": [], "count": 1}
        assert direct_view(db) == {a}
    else:
        assert db.get_node(b).properties() == {"v": 2} and view(db) == BASE
        assert direct_view(db) == {a, b}
        assert db.algorithms.degree_centrality()[b]["in_degree"] == 1


def test_rollback_after_insert_and_delete_restores_everything(graph):
    db, a, b = graph
    tx = db.begin_transaction()
    inserted = tx.execute("INSERT (:P:Extra {v: 3})").nodes()[0].id
    tx.execute(DELETE_BY_ID, {"id": a})
    assert view(tx) == {"nodes": [(2, ("P",)), (3, ("Extra", "P"))], "edges": [], "count": 2}
    tx.rollback()
    assert view(db) == BASE
    assert direct_view(db) == {a, b}
    assert db.get_node(inserted) is None
    assert db.execute("MATCH (n:Extra) RETURN count(n)").scalar() == 0
    # A later transaction finds the restored graph and can change it.
    with db.begin_transaction() as later:
        assert view(later) == BASE
        later.execute(DELETE_BY_ID, {"id": a})
    assert view(db) == {"nodes": [(2, ("P",))], "edges": [], "count": 1}


def test_write_write_conflict_first_committer_wins(graph):
    db, a, b = graph
    first, second = db.begin_transaction(), db.begin_transaction()
    first.execute(DELETE_BY_ID, {"id": b})
    second.execute(DELETE_BY_ID, {"id": b})
    second.execute("INSERT (:P {v: 99})")
    first.commit()
    with pytest.raises(RuntimeError, match=rf"Write-write conflict on entity Node\(NodeId\({b}\)\)"):
        second.commit()
    assert repr(second) == "Transaction(status=rolled_back)"
    assert view(db) == {"nodes": [(1, ("P",))], "edges": [], "count": 1}


def test_no_conflict_with_transactions_that_committed_before_the_begin(graph):
    db, a, b = graph
    with db.begin_transaction() as first:
        made = first.execute("INSERT (:P {v: 5})").nodes()[0].id
        first.execute(DELETE_BY_ID, {"id": b})
    # Began after the other committed: the same entity may be written again.
    later = db.begin_transaction()
    later.execute(DELETE_BY_ID, {"id": made})
    later.commit()
    assert view(db) == {"nodes": [(1, ("P",))], "edges": [], "count": 1}
    # Concurrent transactions writing different entities both commit.
    x, y = db.begin_transaction(), db.begin_transaction()
    x.execute("INSERT (:P {v: 7})")
    y.execute(DELETE_BY_ID, {"id": a})
    x.commit()
    y.commit()
    assert view(db) == {"nodes": [(7, ("P",))], "edges": [], "count": 1}


def test_direct_write_conflicts_with_an_open_deletion(graph):
    db, a, b = graph
    tx = db.begin_transaction()
    tx.execute(DELETE_BY_ID, {"id": b})
    db.set_node_property(b, "v", 5)  # a direct write commits at once
    with pytest.raises(RuntimeError, match=rf"Write-write conflict on entity Node\(NodeId\({b}\)\)"):
        tx.commit()
    assert repr(tx) == "Transaction(status=rolled_back)"
    assert db.get_node(b).properties() == {"v": 5}
    assert direct_view(db) == {a, b}


def test_direct_reads_after_commits(graph):
    db, a, b = graph
    with db.begin_transaction() as tx:
        made = tx.execute("INSERT (:P:New {v: 3, name: 'n'})").nodes()[0].id
    node = db.get_node(made)
    assert sorted(node.labels) == ["New", "P"] and node.properties() == {"v": 3, "name": "n"}
    assert db.node_count == 3 and db.stats().node_count == 3
    with db.begin_transaction() as tx:
        tx.execute(DELETE_BY_ID, {"id": made})
    assert db.get_node(made) is None and db.node_count == 2
    db.create_edge(a, b, "R")  # direct writes go on from the committed state
    assert view(db)["edges"] == [(1, 2), (1, 2)]


def test_a_transaction_reads_the_graph_as_of_its_begin(graph):
    db, a, b = graph
    tx = db.begin_transaction()
    late = db.create_node(["P"], {"v": 3}).id
    db.set_node_property(a, "v", 100)
    db.create_edge(b, a, "R")
    assert view(tx) == BASE
    assert late not in node_ids(tx)
    assert view(db) == {"nodes": [(2, ("P",)), (3, ("P",)), (100, ("P",))], "edges": [(2, 100), (100, 2)], "count": 3}
    tx.commit()
    with db.begin_transaction() as after:
        assert view(after) == view(db)
