"""A short tour of Tessarn."""
import asyncio
import datetime

import tessarn
from tessarn import Value

print("tessarn", tessarn.__version__)
for v in [Value.null(), Value.boolean(True), Value.integer(42), Value.float(2.5), Value.string('say "hi"\n')]:
    print(f"{v!s:30} {v!r}")

# A small graph, created through the database's direct operations.
with tessarn.TessarnDB() as db:
    ann = db.create_node(["Person"], {"name": "Ann", "born": datetime.datetime(1990, 5, 17)})
    bob = db.create_node(["Person", "Employee"], {"name": "Bob", "skills": ["C++", "Python"]})
    acme = db.create_node(["Company"], {"name": "Acme"})
    db.create_edge(ann.id, bob.id, "KNOWS", {"since": 2015})
    db.create_edge(bob.id, acme.id, "WORKS_AT", {"share": 0.25})
    for node_id in (ann.id, bob.id, acme.id):
        node = db.get_node(node_id)
        print(f"{node!s:30} {node.properties()}")
    for edge_id in range(2):
        edge = db.get_edge(edge_id)
        print(f"{edge.source_id} {edge!s:28} {edge.target_id}  {edge.properties()}")
    print(db.stats())

    # A GQL query with a parameter; then the plan the query engine made of it.
    query = "MATCH (p:Person)-[k:KNOWS]->(q) WHERE p.name = $name RETURN q.name AS friend, k.since AS since"
    result = db.execute(query, {"name": "Ann"})
    print(result, result.to_list())
    people = db.execute("MATCH (p:Person) RETURN p.name AS name, labels(p) AS labels ORDER BY name DESC")
    for row in people:
        print(f"  {row['name']:5} {row['labels']}")
    print(db.explain(query, {"name": "Ann"}))

    # Algorithms run on the store directly.
    algorithms = db.algorithms
    print("bfs from Ann:", algorithms.bfs(ann.id))
    print("shortest Ann -> Acme (cost, path):", algorithms.dijkstra(ann.id, acme.id))
    print("pagerank:", {k: round(v, 3) for k, v in algorithms.pagerank().items()})
    print("k-core:", algorithms.kcore())

    # A transaction: its changes are seen by nobody else until it commits.
    with db.begin_transaction() as tx:
        tx.execute("INSERT (:Person {name: 'Cy'})")
        inside = tx.execute("MATCH (p:Person) RETURN count(p)").scalar()
        outside = db.execute("MATCH (p:Person) RETURN count(p)").scalar()
        print(f"persons inside the transaction: {inside}, outside: {outside}")
    print("after commit:", db.execute("MATCH (p:Person) RETURN count(p)").scalar())

    # The same query as an awaitable, run on the database's worker threads.
    async def names():
        result = await db.execute_async("MATCH (p:Person) RETURN p.name ORDER BY p.name")
        return [row[0] for row in result]

    print("async:", asyncio.run(names()))
