"""Writer process for the crash tests (test_crash.py): opens a database directory, reports what it
finds, then writes until it is killed.

    python crash_child.py PATH SEED

Every line on stdout is the repr of a tuple, written with one write call so a kill never leaves
half a line in the parent's view except possibly the very last one:

    ("state", nodes, edges)        the graph as found on opening (see graph_state)
    ("do", seq, op)                about to make the change op
    ("ok", seq, result)            the call for op returned; result holds the ids it handed out
    ("tx", seq, ids)               an insert inside the open transaction returned these ids

A change is acknowledged once its "ok" line is out. The op that has a "do" line but no "ok" line
when the process dies may or may not have taken effect, but never in part.
"""

import os
import random
import sys

import tessarn


def graph_state(db):
    """Every visible node and edge with labels and properties, by id (as in test_durability)."""
    nodes = {}
    for row in db.execute("MATCH (n) RETURN id(n) AS id"):
        node = db.get_node(row["id"])
        nodes[node.id] = (sorted(node.labels), node.properties())
    edges = {}
    for row in db.execute("MATCH (a)-[e]->(b) RETURN id(e) AS id"):
        edge = db.get_edge(row["id"])
        edges[edge.id] = (edge.source_id, edge.target_id, edge.edge_type, edge.properties())
    return nodes, edges


def run(call, *args):
    """Calls for their effect only: the parent's record holds no return value for them."""
    call(*args)


def emit(*fields):
    os.write(1, (repr(fields) + "\n").encode())


# Keeps the graph small so that opening and reading it stays cheap however long the log grows.
MAX_NODES = 60

KEYS = ["a", "b", "c", "name", "ünï"]


def random_value(rng, depth=0):
    kind = rng.randrange(9 if depth < 2 else 7)
    if kind == 0:
        return rng.choice([0, 1, -1, 2**63 - 1, -(2**63), 2**31, rng.randrange(-(10**12), 10**12)])
    if kind == 1:
        return rng.choice([0.0, -0.0, 0.1, 1e300, -5e-324, rng.uniform(-1e6, 1e6)])
    if kind == 2:
        return rng.choice(["", "x", "ÿ€😀", "a" * rng.randrange(1, 300), "line\nbreak\0nul"])
    if kind == 3:
        return rng.random() < 0.5
    if kind == 4:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(0, 20)))
    if kind in (5, 6):
        return rng.randrange(1000)
    if kind == 7:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {rng.choice(KEYS): (None if rng.random() < 0.2 else random_value(rng, depth + 1)) for _ in range(rng.randrange(3))}


def random_props(rng, seq):
    props = {rng.choice(KEYS): random_value(rng) for _ in range(rng.randrange(3))}
    props["seq"] = seq  # tells apart otherwise equal nodes in a failure report
    return props


def query_node(rng, label, seq):
    """A node the query dialect can write (labels and properties), and its text."""
    props = {"seq": seq}
    for key in rng.sample(["v", "s", "t"], rng.randrange(3)):
        props[key] = {"v": rng.randrange(-(10**9), 10**9), "s": rng.choice(["x", "Oslo", "ø"]), "t": rng.random() < 0.5}[key]
    text = ", ".join(f"{k}: {'true' if v is True else 'false' if v is False else repr(v)}" for k, v in props.items())
    return ([label], props), f"(:{label} {{{text}}})"


def main():
    path, seed = sys.argv[1], int(sys.argv[2])
    rng = random.Random(seed)
    db = tessarn.TessarnDB(path)
    if rng.random() < 0.2:
        db.sync_mode = "always"
    nodes, edges = graph_state(db)
    emit("state", nodes, edges)
    node_ids, edge_ids = set(nodes), set(edges)
    seq = 0
    tx, tx_nodes, tx_ids = None, [], []

    def do(op, call):
        emit("do", seq, op)
        result = call()
        emit("ok", seq, result)
        return result

    while True:
        seq += 1
        r = rng.random()
        if len(node_ids) > MAX_NODES and r < 0.5:
            if rng.random() < 0.5:
                do(("delete_all",), lambda: run(db.execute, "DELETE n"))
                node_ids.clear()
                edge_ids.clear()
            else:
                for victim in rng.sample(sorted(node_ids), len(node_ids) // 2):
                    do(("delete_node", victim), lambda: run(db.delete_node, victim))
                    node_ids.discard(victim)
                    seq += 1
                edge_ids = {e for e in edge_ids if db.get_edge(e) is not None}
            continue
        if r < 0.2:
            labels = rng.sample(["A", "B", "Person", "Ünï"], rng.randrange(3))
            props = random_props(rng, seq)
            node_ids.add(do(("create_node", labels, props), lambda: db.create_node(labels, props).id))
        elif r < 0.3 and node_ids:
            s, t = rng.choice(sorted(node_ids)), rng.choice(sorted(node_ids))
            typ, props = rng.choice(["KNOWS", "R"]), random_props(rng, seq)
            edge_ids.add(do(("create_edge", s, t, typ, props), lambda: db.create_edge(s, t, typ, props).id))
        elif r < 0.4 and node_ids:
            n, k, v = rng.choice(sorted(node_ids)), rng.choice(KEYS), random_value(rng)
            do(("set_node", n, k, v), lambda: run(db.set_node_property, n, k, v))
        elif r < 0.45 and node_ids:
            n, k = rng.choice(sorted(node_ids)), rng.choice(KEYS)
            do(("remove_node_prop", n, k), lambda: run(db.remove_node_property, n, k))
        elif r < 0.52 and edge_ids:
            e, k, v = rng.choice(sorted(edge_ids)), rng.choice(KEYS), random_value(rng)
            do(("set_edge", e, k, v), lambda: run(db.set_edge_property, e, k, v))
        elif r < 0.55 and edge_ids:
            e, k = rng.choice(sorted(edge_ids)), rng.choice(KEYS)
            do(("remove_edge_prop", e, k), lambda: run(db.remove_edge_property, e, k))
        elif r < 0.6 and edge_ids:
            e = rng.choice(sorted(edge_ids))
            do(("delete_edge", e), lambda: run(db.delete_edge, e))
            edge_ids.discard(e)
        elif r < 0.64 and node_ids:
            n = rng.choice(sorted(node_ids))
            do(("delete_node", n), lambda: run(db.delete_node, n))
            node_ids.discard(n)
            edge_ids = {e for e in edge_ids if db.get_edge(e) is not None}
        elif r < 0.74:
            new_nodes, texts = zip(*(query_node(rng, rng.choice(["Q", "City"]), seq) for _ in range(rng.randrange(1, 4))))
            text = "INSERT " + ", ".join(texts)
            ids = do(("insert", list(new_nodes)), lambda: list(db.execute(text).to_list()[0].values()))
            node_ids.update(ids)
        elif r < 0.88:
            # The transaction stays open across other writes; it commits, rolls back or is still
            # open when the process dies.
            if tx is None:
                tx, tx_nodes, tx_ids = db.begin_transaction(), [], []
            new_node, text = query_node(rng, "Tx", seq)
            ids = list(tx.execute("INSERT " + text).to_list()[0].values())
            emit("tx", seq, ids)
            tx_nodes.append(new_node)
            tx_ids.extend(ids)
            if rng.random() < 0.3:
                seq += 1
                if rng.random() < 0.7:
                    do(("commit", tx_nodes, tx_ids), lambda: run(tx.commit))
                    node_ids.update(tx_ids)
                else:
                    do(("rollback",), lambda: run(tx.rollback))
                tx = None
        elif r < 0.9:
            # Killed inside close() the snapshot must be either whole or not used.
            if tx is not None:
                do(("rollback",), lambda: run(tx.rollback))
                tx = None
                seq += 1
            db_ref = [db]

            def reopen():
                db_ref[0].close()
                db_ref[0] = tessarn.TessarnDB(path)

            do(("reopen",), lambda: run(reopen))
            db = db_ref[0]
        elif r < 0.91:
            mode = rng.choice(["batched", "always"])
            db.sync_mode = mode


if __name__ == "__main__":
    main()
