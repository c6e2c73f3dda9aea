"""Snapshot isolation as users see it: each open transaction reads the graph as committed when it
began plus its own changes; everybody else reads the latest committed graph, through queries,
direct reads, counts and algorithms alike. Rollback undoes a transaction's inserts and deletes,
and the first of two transactions writing the same entity to commit wins. A DELETE statement
deletes every node (with its edges), so deletions here empty the graph."""

import pytest

import tessarn

DELETE_ALL = "DELETE n"


def view(reader):
    """What a reader (the database or a transaction) sees, through queries only."""
    nodes = sorted((row["v"], tuple(sorted(row["l"]))) for row in reader.execute("MATCH (n) RETURN n.v AS v, labels(n) AS l"))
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
EMPTY = {"nodes": [], "edges": [], "count": 0}


def test_two_transactions_and_a_reader_each_see_their_own_graph(graph):
    db, a, b = graph
    t1, t2 = db.begin_transaction(), db.begin_transaction()
    t1.execute(DELETE_ALL)  # takes the R edge along
    t1.execute("INSERT (:P {v: 10})")
    new_q = t2.execute("INSERT (:Q {v: 20})").nodes()[0].id

    t1_view = {"nodes": [(10, ("P",))], "edges": [], "count": 1}
    t2_view = {"nodes": [(1, ("P",)), (2, ("P",)), (20, ("Q",))], "edges": [(1, 2)], "count": 3}
    assert view(t1) == t1_view
    assert view(t2) == t2_view
    assert view(db) == BASE
    assert direct_view(db) == {a, b}
    assert db.get_node(b).properties() == {"v": 2} and db.get_node(new_q) is None
    assert db.algorithms.degree_centrality()[a]["out_degree"] == 1

    t1.commit()
    assert view(db) == t1_view
    assert db.get_node(b) is None and db.get_node(a) is None
    assert view(t2) == t2_view  # still its own snapshot
    t3 = db.begin_transaction()
    assert view(t3) == t1_view

    t2.rollback()
    assert view(db) == t1_view
    assert len(direct_view(db)) == 1
    assert db.get_node(new_q) is None
    assert view(t3) == t1_view
    t3.commit()


@pytest.mark.parametrize("end", ["commit", "rollback"])
def test_a_deletion_takes_effect_at_commit(graph, end):
    db, a, b = graph
    tx = db.begin_transaction()
    assert tx.execute(DELETE_ALL).scalar() == 2
    # Gone for the transaction at once, with the edge.
    assert view(tx) == EMPTY
    # Still there, whole, for everybody else.
    node = db.get_node(b)
    assert node.labels == ["P"] and node.properties() == {"v": 2}
    assert node_ids(db, "MATCH (x)-[:R]->(n) RETURN n") == {b}
    assert direct_view(db) == {a, b}
    getattr(tx, end)()
    if end == "commit":
        assert db.get_node(b) is None and view(db) == EMPTY
        assert direct_view(db) == set()
    else:
        assert db.get_node(b).properties() == {"v": 2} and view(db) == BASE
        assert direct_view(db) == {a, b}
        assert db.algorithms.degree_centrality()[b]["in_degree"] == 1


def test_rollback_after_delete_and_insert_restores_everything(graph):
    db, a, b = graph
    tx = db.begin_transaction()
    tx.execute(DELETE_ALL)
    inserted = tx.execute("INSERT (:P:Extra {v: 3})").nodes()[0].id
    assert view(tx) == {"nodes": [(3, ("Extra", "P"))], "edges": [], "count": 1}
    tx.rollback()
    assert view(db) == BASE
    assert direct_view(db) == {a, b}
    assert db.get_node(inserted) is None
    assert db.execute("MATCH (n:Extra) RETURN count(n)").scalar() == 0
    # A later transaction finds the restored graph and can change it.
    with db.begin_transaction() as later:
        assert view(later) == BASE
        later.execute(DELETE_ALL)
    assert view(db) == EMPTY


def test_write_write_conflict_first_committer_wins(graph):
    db, a, b = graph
    first, second = db.begin_transaction(), db.begin_transaction()
    first.execute(DELETE_ALL)
    second.execute(DELETE_ALL)
    second.execute("INSERT (:P {v: 99})")
    first.commit()
    with pytest.raises(RuntimeError, match=r"Write-write conflict on entity (Node\(NodeId|Edge\(EdgeId)\(\d+\)\)"):
        second.commit()
    assert repr(second) == "Transaction(status=rolled_back)"
    assert view(db) == EMPTY


def test_no_conflict_with_transactions_that_committed_before_the_begin(graph):
    db, a, b = graph
    with db.begin_transaction() as first:
        first.execute(DELETE_ALL)
        first.execute("INSERT (:P {v: 5})")
    # Began after the other committed: the same entities may be written again.
    later = db.begin_transaction()
    later.execute(DELETE_ALL)
    later.commit()
    assert view(db) == EMPTY
    # Concurrent transactions writing different entities both commit.
    x, y = db.begin_transaction(), db.begin_transaction()
    x.execute("INSERT (:P {v: 7})")
    y.execute("INSERT (:P {v: 8})")
    x.commit()
    y.commit()
    assert view(db) == {"nodes": [(7, ("P",)), (8, ("P",))], "edges": [], "count": 2}


@pytest.mark.parametrize("write", ["set_property", "remove_property", "delete_edge"])
def test_direct_write_conflicts_with_an_open_deletion(graph, write):
    db, a, b = graph
    tx = db.begin_transaction()
    tx.execute(DELETE_ALL)
    if write == "set_property":
        db.set_node_property(b, "v", 5)  # a direct write commits at once
        entity = rf"Node\(NodeId\({b}\)\)"
    elif write == "remove_property":
        db.remove_node_property(a, "v")
        entity = rf"Node\(NodeId\({a}\)\)"
    else:
        [edge] = [row["r"] for row in db.execute("MATCH ()-[r:R]->() RETURN r")]
        db.delete_edge(edge)
        entity = rf"Edge\(EdgeId\({edge}\)\)"
    with pytest.raises(RuntimeError, match="Write-write conflict on entity " + entity):
        tx.commit()
    assert repr(tx) == "Transaction(status=rolled_back)"
    assert direct_view(db) == {a, b}


def test_direct_reads_after_commits(graph):
    db, a, b = graph
    with db.begin_transaction() as tx:
        made = tx.execute("INSERT (:P:New {v: 3, name: 'n'})").nodes()[0].id
    node = db.get_node(made)
    assert sorted(node.labels) == ["New", "P"] and node.properties() == {"v": 3, "name": "n"}
    assert db.node_count == 3 and db.stats().node_count == 3
    db.create_edge(a, made, "R")  # direct writes go on from the committed state
    assert view(db)["edges"] == [(1, 2), (1, 3)]
    with db.begin_transaction() as tx:
        tx.execute(DELETE_ALL)
    assert db.get_node(made) is None and db.get_node(a) is None
    assert db.node_count == 0 and db.edge_count == 0


def test_a_transaction_reads_the_graph_as_of_its_begin(graph):
    db, a, b = graph
    tx = db.begin_transaction()
    late = db.create_node(["P"], {"v": 3}).id
    db.set_node_property(a, "v", 100)
    db.remove_node_property(b, "v")
    db.set_node_property(b, "w", 7)
    db.create_edge(b, a, "R")
    assert view(tx) == BASE
    assert late not in node_ids(tx)
    assert tx.execute("MATCH (n) WHERE n.v = 1 RETURN n").nodes()[0].properties() == {"v": 1}
    assert [n.properties() for n in tx.execute("MATCH (n) WHERE id(n) = $b RETURN n", {"b": b}).nodes()] == [{"v": 2}]
    assert db.get_node(b).properties() == {"w": 7}
    # Every way of walking edges sees the edge committed after the begin no more than the MATCH does.
    walks = [
        ("MATCH (n) WHERE EXISTS { MATCH (n)-->() } RETURN count(n)", 1),
        ("MATCH (n) WHERE EXISTS { MATCH (n)<--() } RETURN count(n)", 1),
        ("MATCH (n)-[*1..3]->(m) RETURN count(m)", 1),
        ("MATCH (n)<-[:R*1..2]-(m) RETURN count(m)", 1),
        ("MATCH (n)-->(m) RETURN count(m)", 1),
    ]
    for query, expected in walks:
        assert tx.execute(query).scalar() == expected, query
    db.set_node_property(b, "v", 2)
    assert view(db) == {"nodes": [(2, ("P",)), (3, ("P",)), (100, ("P",))], "edges": [(2, 100), (100, 2)], "count": 3}
    assert [db.execute(query).scalar() for query, _ in walks] == [2, 2, 4, 4, 2]
    tx.commit()
    with db.begin_transaction() as after:
        assert view(after) == view(db)


def test_a_commit_of_many_property_changes_settles_every_one(graph):
    # Changes of several keys, interleaved row by row, on nodes and an edge: each must become
    # committed (readers before see none of them, readers after all), and none may stay pending to
    # make a later writer conflict.
    db, a, b = graph
    before = db.begin_transaction()
    with db.begin_transaction() as tx:
        tx.execute("MATCH (n:P) SET n.v = n.v + 10, n.w = n.v")
        tx.execute("MATCH ()-[r:R]->() SET r.k = 5, r.j = 6")
        tx.execute("MATCH (n:P) WHERE n.v = 11 SET n.w = 0")
    assert rows_of(before) == [(1, None, None, None), (2, None, None, None)]
    before.rollback()
    assert rows_of(db) == [(11, 0, 5, 6), (12, 2, None, None)]
    with db.begin_transaction() as later:
        later.execute("MATCH (n:P) SET n.v = n.v * 2, n.w = 1")
        later.execute("MATCH ()-[r:R]->() SET r.k = 7")
    assert rows_of(db) == [(22, 1, 7, 6), (24, 1, None, None)]


def rows_of(reader):
    """Each node's v and w, and the k and j of the edge leaving it, by v."""
    return sorted(
        (row["v"], row["w"], row["k"], row["j"])
        for row in reader.execute("MATCH (n:P) OPTIONAL MATCH (n)-[r:R]->() RETURN n.v AS v, n.w AS w, r.k AS k, r.j AS j")
    )
