"""User code for the type checker, not for running: scripts/test.sh checks it with `mypy --strict`
against the tessarn stubs. assert_type pins the types the stubs give; each `type: ignore[...]` marks
a call the stubs must refuse (strict mode reports an ignore that is no longer needed), so stubs
that grow looser, or drift from how the API is used, fail the check."""

from __future__ import annotations

import asyncio
import datetime
import pathlib
from decimal import Decimal
from typing import TYPE_CHECKING, Any, Literal, Optional

import numpy
import numpy.typing as npt
from typing_extensions import assert_type

import tessarn

if TYPE_CHECKING:
    from tessarn import DbStats, PropertyValue, QueryBuilder, Transaction


def database(directory: pathlib.Path) -> None:
    db = tessarn.TessarnDB(str(directory))
    assert_type(db.sync_mode, Optional[Literal["batched", "always"]])
    db.sync_mode = "always"
    db.sync_mode = "sometimes"  # type: ignore[assignment]
    db.close()
    with tessarn.TessarnDB.open(str(directory)) as reopened:
        assert_type(reopened, tessarn.TessarnDB)
        assert_type(reopened.node_count, int)
    tessarn.TessarnDB(directory)  # type: ignore[arg-type]
    stats: DbStats = tessarn.TessarnDB().stats()
    assert_type(stats.node_count + stats.edge_count + stats.label_count + stats.property_count, int)


def nodes_and_edges(db: tessarn.TessarnDB) -> None:
    ints = {"age": 30, "rank": 1}  # a dict[str, int] is accepted where properties are expected
    alice = db.create_node(["Person"], ints)
    bob = db.create_node(
        ("Person", "Admin"),
        {
            "name": "Bob",
            "joined": datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc),
            "tags": ["a", "b"],
            "scores": {"x": [1.5, None]},
            "raw": b"\x00",
            "rank": numpy.int64(2),
            "ratio": Decimal("0.5"),
        },
    )
    db.create_node(["Person"], {"bad": object()})  # type: ignore[dict-item]
    db.create_node(["Person"], {1: "one"})  # type: ignore[dict-item]
    edge = db.create_edge(alice.id, bob.id, "KNOWS", {"since": 2020})
    assert_type(edge, tessarn.Edge)
    assert_type((edge.id, edge.source_id, edge.target_id), tuple[int, int, int])
    assert_type(edge.edge_type, str)
    db.create_edge(alice.id, bob.id, 7)  # type: ignore[arg-type]

    found = db.get_node(alice.id)
    assert_type(found, Optional[tessarn.Node])
    if found is not None:
        assert_type(found.labels, list[str])
        assert_type(found.has_label("Person"), bool)
        assert_type(found["age"], tessarn.Value)
        assert_type(found.get("age"), Optional[tessarn.Value])
        assert_type("age" in found, bool)
        assert_type(found.properties(), dict[str, Any])
        assert_type(found["age"].as_int(), int)
    assert_type(db.get_edge(edge.id), Optional[tessarn.Edge])

    db.set_node_property(alice.id, "city", "Paris")
    db.set_edge_property(edge.id, "weight", 0.5)
    db.set_node_property(alice.id, "city", {1, 2})  # type: ignore[arg-type]
    assert_type(db.remove_node_property(alice.id, "city"), bool)
    assert_type(db.remove_edge_property(edge.id, "weight"), bool)
    assert_type(db.delete_edge(edge.id), bool)
    assert_type(db.delete_node(bob.id), bool)


def annotated(props: dict[str, PropertyValue], db: tessarn.TessarnDB) -> tessarn.Node:
    return db.create_node(["Thing"], props)


def values() -> None:
    v = tessarn.Value.integer(3)
    assert_type(v.as_int(), int)
    assert_type(tessarn.Value.float(2).as_float(), float)
    assert_type(tessarn.Value.string("s").as_str(), str)
    assert_type(tessarn.Value.boolean(True).as_bool(), bool)
    assert_type(tessarn.Value.null().is_null(), bool)
    tessarn.Value.integer("3")  # type: ignore[arg-type]


def queries(db: tessarn.TessarnDB) -> None:
    result = db.execute("MATCH (n:Person) WHERE n.age > $a RETURN n, n.name AS name", {"a": 30})
    assert_type(result, tessarn.QueryResult)
    assert_type(result.columns, list[str])
    assert_type(len(result), int)
    for row in result:
        assert_type(row, dict[str, Any])
    assert_type(result[0], dict[str, Any])
    assert_type(result.to_list(), list[dict[str, Any]])
    assert_type(result.nodes(), list[tessarn.Node])
    assert_type(result.edges(), list[tessarn.Edge])
    count: int = db.execute("MATCH (n) RETURN count(n)").scalar()
    names = result.to_numpy("name")
    assert_type(names, npt.NDArray[Any])
    frame = result.to_pandas()
    table = result.to_arrow()
    print(count, names.dtype, frame, table)
    db.execute("RETURN $x", {"x": {1, 2}})  # type: ignore[dict-item]
    assert_type(db.explain("MATCH (n) RETURN n"), str)

    builder: QueryBuilder = db.query("MATCH (n) RETURN n")
    builder.param("limit", 10)
    assert_type(builder.query, str)


def transactions(db: tessarn.TessarnDB) -> None:
    with db.begin_transaction() as tx:
        assert_type(tx, Transaction)
        assert_type(tx.execute("INSERT (:Person {name: 'Carol'})"), tessarn.QueryResult)
        assert_type(tx.is_active, bool)
        tx.commit()
    other = db.begin_transaction()
    other.rollback()


async def asynchronous(db: tessarn.TessarnDB) -> list[Any]:
    pending = db.execute_async("MATCH (n) RETURN n.name", {"x": 1})
    assert_type(pending, asyncio.Future[tessarn.AsyncQueryResult])
    result = await pending
    assert_type(result.columns, list[str])
    assert_type(result.rows(), list[list[Any]])
    firsts = [row[0] for row in result]
    return firsts


def bulk_import(db: tessarn.TessarnDB, csv_path: pathlib.Path) -> None:
    people = db.import_nodes("Person", {"age": numpy.arange(3), "name": ["a", "b", "c"]})
    assert_type(people, npt.NDArray[numpy.int64])
    blank = db.import_nodes(["Blank"], count=5)
    links = db.import_edges(people[:-1], people[1:], "NEXT", {"w": [1.0, 2.0]})
    assert_type(links, npt.NDArray[numpy.int64])
    assert_type(db.import_csv(csv_path, labels="Row"), npt.NDArray[numpy.int64])
    db.import_csv(str(csv_path), edge_type="LINK", source="from", target="to", delimiter=";")
    db.import_nodes("Person", count="3")  # type: ignore[arg-type]
    print(blank)


def algorithms(db: tessarn.TessarnDB) -> None:
    algo = db.algorithms
    assert_type(algo, tessarn.Algorithms)
    assert_type(algo.bfs(0), list[int])
    assert_type(algo.bfs_layers(0), list[list[int]])
    assert_type(algo.dijkstra(0), dict[int, float])
    assert_type(algo.dijkstra(0, 3, weight="w"), Optional[tuple[float, list[int]]])
    path = algo.astar(0, 3, heuristic={3: 0})
    if path is not None:
        distance, nodes = path
        assert_type(distance, float)
        assert_type(nodes, list[int])
    assert_type(algo.topological_sort(), Optional[list[int]])
    assert_type(algo.floyd_warshall(), dict[tuple[int, int], float])
    assert_type(algo.bellman_ford(0)["has_negative_cycle"], bool)
    assert_type(algo.degree_centrality()[0]["in_degree"], int)
    assert_type(algo.degree_centrality(normalized=True), dict[int, float])
    assert_type(algo.pagerank(damping=0.9, max_iterations=50), dict[int, float])
    assert_type(algo.louvain()["modularity"], float)
    assert_type(algo.kruskal(weight="w")["edges"], list[tuple[int, int, float]])
    assert_type(algo.max_flow(0, 3)["max_flow"], float)
    assert_type(algo.min_cost_max_flow(0, 3, cost="c")["flow_edges"], list[tuple[int, int, float, float]])
    assert_type(algo.kcore(), dict[int | str, int])
    assert_type(algo.kcore(2), list[int])
    assert_type(algo.bridges(), list[tuple[int, int]])
    algo.pagerank(damping="high")  # type: ignore[arg-type]
    algo.bellman_ford(0)["distance"]  # type: ignore[typeddict-item]


def adapters(db: tessarn.TessarnDB) -> None:
    view = db.as_networkx(directed=False)
    assert_type(view.number_of_nodes, int)
    assert_type(view.edges(), list[tuple[int, int]])
    assert_type(view.shortest_path(0), dict[int, list[int]])
    assert_type(view.shortest_path(0, 2), list[int])
    assert_type(view.shortest_path_length(0, 2), float)
    assert_type(view.connected_components(), list[list[int]])
    copy = tessarn.NetworkXAdapter.from_networkx(view.to_networkx())
    assert_type(copy, tessarn.NetworkXAdapter)

    vantor = db.as_vantor()
    assert_type(vantor.shortest_path(0, 2, method="bellman_ford"), Optional[tuple[float, list[int]]])
    assert_type(vantor.minimum_spanning_tree(method="prim")["total_weight"], float)
    assert_type(vantor.graph_stats()["density"], float)
    assert_type(vantor.strongly_connected_components(), dict[int, int])
    vantor.shortest_path(0, 2, method="floyd")  # type: ignore[arg-type]
