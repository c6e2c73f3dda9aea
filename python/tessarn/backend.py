# The NetworkX backend: `nx.pagerank(G, backend="tessarn")` (or a configured backend priority) turns
# G into a TessarnGraph and runs the algorithm in the engine. A TessarnGraph keeps the NetworkX
# graph's structure as NumPy arrays of node positions (a node's position is its index in G's node
# order), and builds in-memory engine databases from them on demand, one per orientation the
# algorithms need: edges as stored, reversed (closeness and "towards a target" follow incoming
# edges), and with parallel edges merged (path counts in NetworkX ignore edge multiplicity).
# Nodes are imported in position order, so the engine's node order is G's node order, and each
# node's edges keep G's adjacency order; results that depend on visiting order (component order,
# strongly connected component order, breadth-first layers) come out as NetworkX gives them.
#
# Only what the engine reproduces exactly is registered. Calls it cannot honour (arguments the
# engine has no counterpart for) are refused by `can_run`, so NetworkX runs its own version;
# what can only be seen in the converted data (varying edge weights for PageRank, negative
# weights for shortest paths) raises NotImplementedError, which NetworkX treats the same way: it
# runs its own version, unless the call named the backend with `backend=`.

import functools
import inspect
import itertools
import math
import numbers
import operator

import networkx as nx
import numpy as np

import tessarn

__all__ = ["BackendInterface", "TessarnGraph"]

_chain = itertools.chain.from_iterable
_values = operator.methodcaller("values")  # dicts, and the mappings of NetworkX's graph views


class TessarnGraph:
    """A NetworkX graph converted for the Tessarn backend.

    Pass one to any function the backend registers (``nx.pagerank(TessarnGraph.from_networkx(G))``)
    to skip the conversion on later calls. It is a snapshot: changes to the original graph after
    the conversion are not seen.
    """

    __networkx_backend__ = "tessarn"

    def __init__(self, *, keys, src, dst, multiplicity, directed, multigraph, edge_columns,
                 all_edge_attrs, edge_keys=None, edge_data=None, node_data=None, graph=None):
        self._keys = keys  # node keys in position order
        self._index = None  # key -> position, made on first lookup
        # One entry per adjacency entry (u, v) in G._adj order; an undirected edge appears as both
        # (u, v) and (v, u), a self-loop once. multiplicity[i] is the number of parallel edges
        # behind entry i (None for a graph that is not a multigraph).
        self._src = src
        self._dst = dst
        self._multiplicity = multiplicity
        self._directed = directed
        self._multigraph = multigraph
        # Edge attribute columns, one value per edge (adjacency entries repeated by multiplicity):
        # name -> list or NumPy array; `all_edge_attrs` says whether every attribute was kept, so
        # that a missing column means "no edge has it".
        self._edge_columns = edge_columns
        self._all_edge_attrs = all_edge_attrs
        self._edge_keys = edge_keys  # multigraph edge keys, per edge
        self._edge_data = edge_data  # copies of every edge's attribute dict, when all were kept
        self._node_data = node_data  # copies of every node's attribute dict, when kept
        self.graph = {} if graph is None else graph
        self._engines = {}
        self._numeric = {}  # (attribute, default) -> (float64 column, integral)
        self._out_degree = None  # PageRank's degrees, per position
        self._edge_src = None

    # The parts of the NetworkX graph interface that NetworkX's decorators and callers use.
    def is_directed(self):
        return self._directed

    def is_multigraph(self):
        return self._multigraph

    def __len__(self):
        return len(self._keys)

    def __iter__(self):
        return iter(self._keys)

    def __contains__(self, key):
        return self._position(key) is not None

    def number_of_nodes(self):
        return len(self._keys)

    def number_of_edges(self):
        entries = len(self._edge_sources())
        if self._directed:
            return entries
        loops = int(np.count_nonzero(self._edge_sources() == self._edge_targets()))
        return (entries + loops) // 2

    def __repr__(self):
        kind = ("Multi" if self._multigraph else "") + ("DiGraph" if self._directed else "Graph")
        return f"TessarnGraph({kind}, {len(self)} nodes, {self.number_of_edges()} edges)"

    @classmethod
    def from_networkx(cls, G, *, edge_attrs=None):
        """Converts a NetworkX graph. Every edge attribute is kept unless `edge_attrs` (a dict of
        attribute name to default value) names the ones to keep."""
        if edge_attrs is None:
            return convert_from_nx(G, preserve_edge_attrs=True, preserve_graph_attrs=True)
        return convert_from_nx(G, edge_attrs=edge_attrs, preserve_graph_attrs=True)

    def to_networkx(self):
        return convert_to_nx(self)

    # Positions and keys.
    def _position(self, key):
        if self._index is None:
            self._index = {k: i for i, k in enumerate(self._keys)}
        try:
            return self._index.get(key)
        except TypeError:  # unhashable: not a node, as `key in G` says
            return None

    def _edge_sources(self):
        """Source position of every edge (adjacency entries repeated by multiplicity)."""
        if self._multiplicity is None:
            return self._src
        if self._edge_src is None:
            self._edge_src = (np.repeat(self._src, self._multiplicity),
                              np.repeat(self._dst, self._multiplicity))
        return self._edge_src[0]

    def _edge_targets(self):
        if self._multiplicity is None:
            return self._dst
        self._edge_sources()
        return self._edge_src[1]

    def _column(self, name, default=1):
        """Edge attribute `name` as float64 per edge, and whether every value is an integer.

        Raises NotImplementedError when the values are not all real numbers (NetworkX then runs
        its own version, which reports such data its own way) or when the attribute was not kept.
        """
        cached = self._numeric.get((name, default))
        if cached is not None:
            return cached
        m = len(self._edge_sources())
        values = self._edge_columns.get(name)
        if values is None:
            if not self._all_edge_attrs:
                raise NotImplementedError(f"edge attribute {name!r} was not converted")
            values = np.full(m, default)
        if isinstance(values, np.ndarray):
            array = values
            integral = array.dtype.kind in "biu"
        else:
            if any(v is None for v in values):
                raise NotImplementedError(f"edge attribute {name!r} is missing or None on some edge")
            array = np.asarray(values) if values else np.zeros(0, dtype=np.int64)
            # NetworkX adds the values themselves: integers (and a default standing in for a
            # missing value, such as an infinite capacity) keep sums integral.
            integral = all(type(v) is int or type(v) is bool or v is default for v in values)
        if array.dtype.kind not in "biuf" or array.shape != (m,):
            raise NotImplementedError(f"edge attribute {name!r} holds values that are not numbers")
        array = array.astype(np.float64, copy=False)
        if np.isnan(array).any():
            raise NotImplementedError(f"edge attribute {name!r} holds NaN")
        result = self._numeric[(name, default)] = (array, integral)
        return result

    # Engine databases.
    def _engine(self, *, reverse=False, simple=False, weight=None, default=1):
        """The engine's algorithms over this graph's edges: reversed, with parallel edges merged,
        or with attribute `weight` as the edge property "w"."""
        reverse = reverse and self._directed
        simple = simple and self._multiplicity is not None
        key = (reverse, simple, weight, default)
        engine = self._engines.get(key)
        if engine is None:
            if simple:
                src, dst = self._src, self._dst
            else:
                src, dst = self._edge_sources(), self._edge_targets()
            if reverse:
                src, dst = dst, src
            weights = None if weight is None else self._column(weight, default)[0]
            engine = self._engines[key] = _build_engine(len(self._keys), src, dst, weights)
        return engine


def _build_engine(n, src, dst, weights=None):
    """An in-memory database with nodes 0..n-1 (positions) and the edges src[i] -> dst[i]."""
    db = tessarn.TessarnDB()
    ids = db.import_nodes("Node", count=n) if n else np.zeros(0, dtype=np.int64)
    if len(src):
        db.import_edges(ids[src], ids[dst], "EDGE", properties=None if weights is None else {"w": weights})
    # A fresh database numbers its nodes 0, 1, ...; anything else is mapped back through a table.
    if n and not (ids[0] == 0 and ids[-1] == n - 1):
        to_position = np.full(int(ids.max()) + 1, -1, dtype=np.int64)
        to_position[ids] = np.arange(n)
    else:
        to_position = None
    return _Engine(db, db.algorithms, ids, to_position)


class _Engine:
    __slots__ = ("db", "algorithms", "ids", "to_position")

    def __init__(self, db, algorithms, ids, to_position):
        self.db = db  # keeps the database alive while its algorithms object is in use
        self.algorithms = algorithms
        self.ids = ids
        self.to_position = to_position

    def id_of(self, position):
        return int(self.ids[position])

    def position_of(self, node_id):
        return node_id if self.to_position is None else int(self.to_position[node_id])

    def positions_of(self, node_ids):
        array = np.asarray(node_ids, dtype=np.int64)
        return array if self.to_position is None else self.to_position[array]

    def in_position_order(self, by_id, missing=None):
        """The values of a dict keyed by node id, as a list in position order."""
        if self.to_position is None:
            return [by_id.get(i, missing) for i in range(len(self.ids))]
        return [by_id.get(i, missing) for i in self.ids.tolist()]


# Conversion.

def _destination_positions(adj, keys, entries):
    """Positions of the neighbour keys, in adjacency order."""
    n = len(keys)
    if n and all(type(k) is int for k in keys):
        # Integer keys: look positions up with NumPy instead of a dict per edge.
        try:
            key_array = np.fromiter(keys, dtype=np.int64, count=n)
            targets = np.fromiter(_chain(adj.values()), dtype=np.int64, count=entries)
        except OverflowError:
            pass
        else:
            if key_array[0] == 0 and key_array[-1] == n - 1 and np.array_equal(key_array, np.arange(n)):
                return targets
            order = np.argsort(key_array, kind="stable")
            return order[np.searchsorted(key_array[order], targets)]
    index = {k: i for i, k in enumerate(keys)}
    return np.fromiter(map(index.__getitem__, _chain(adj.values())), dtype=np.int64, count=entries)


def _edge_dicts(adj, multigraph):
    """Every edge's attribute dict, in the order of the edge arrays."""
    if multigraph:
        return _chain(keydict.values() for keydict in _chain(map(_values, adj.values())))
    return _chain(map(_values, adj.values()))


def convert_from_nx(G, edge_attrs=None, node_attrs=None, preserve_edge_attrs=False, preserve_node_attrs=False,
                    preserve_graph_attrs=False, name=None, graph_name=None):
    """Builds a TessarnGraph from a NetworkX graph (the `convert_from_nx` NetworkX calls)."""
    if not isinstance(G, nx.Graph):
        raise TypeError(f"expected a NetworkX graph, got {type(G).__name__}")
    adj = G._adj
    keys = list(adj)
    n = len(keys)
    multigraph = G.is_multigraph()
    degrees = np.fromiter(map(len, adj.values()), dtype=np.int64, count=n)
    entries = int(degrees.sum())
    src = np.repeat(np.arange(n, dtype=np.int64), degrees)
    dst = _destination_positions(adj, keys, entries)
    multiplicity = None
    edge_keys = None
    if multigraph:
        multiplicity = np.fromiter(map(len, _chain(map(_values, adj.values()))), dtype=np.int64, count=entries)
        edge_keys = list(_chain(keydict.keys() for keydict in _chain(map(_values, adj.values()))))
    edge_count = entries if multiplicity is None else int(multiplicity.sum())

    columns = {}
    edge_data = None
    all_edge_attrs = False
    if preserve_edge_attrs is True:
        all_edge_attrs = True
        if edge_count and any(map(len, _edge_dicts(adj, multigraph))):
            edge_data = [dict(d) for d in _edge_dicts(adj, multigraph)]
            names = dict.fromkeys(_chain(edge_data))
            for attr in names:
                columns[attr] = [d.get(attr) for d in edge_data]
    elif isinstance(preserve_edge_attrs, dict):
        edge_attrs = preserve_edge_attrs.get(graph_name, edge_attrs)
    if edge_attrs:
        # Without any attribute on any edge every column is its default (the common case for
        # PageRank's weight), found without a lookup per edge.
        bare = not edge_count or not any(map(len, _edge_dicts(adj, multigraph)))
        for attr, default in edge_attrs.items():
            if bare:
                columns[attr] = np.full(edge_count, default) if default is not None else [None] * edge_count
            else:
                columns[attr] = list(map(operator.methodcaller("get", attr, default), _edge_dicts(adj, multigraph)))

    node_data = None
    if preserve_node_attrs is True:
        node_data = [dict(d) for d in G._node.values()]
    elif node_attrs:
        node_data = [{a: d.get(a, default) for a, default in node_attrs.items() if a in d or default is not None}
                     for d in G._node.values()]

    return TessarnGraph(keys=keys, src=src, dst=dst, multiplicity=multiplicity, directed=G.is_directed(),
                        multigraph=multigraph, edge_columns=columns, all_edge_attrs=all_edge_attrs,
                        edge_keys=edge_keys, edge_data=edge_data, node_data=node_data,
                        graph=dict(G.graph) if preserve_graph_attrs else {})


def convert_to_nx(obj, *, name=None):
    """A TessarnGraph back as a NetworkX graph; every other result as it is."""
    if not isinstance(obj, TessarnGraph):
        return obj
    cls = {(False, False): nx.Graph, (True, False): nx.DiGraph, (False, True): nx.MultiGraph,
           (True, True): nx.MultiDiGraph}[(obj._directed, obj._multigraph)]
    H = cls()
    H.graph.update(obj.graph)
    keys = obj._keys
    if obj._node_data is not None:
        H.add_nodes_from(zip(keys, (dict(d) for d in obj._node_data)))
    else:
        H.add_nodes_from(keys)
    src, dst = obj._edge_sources().tolist(), obj._edge_targets().tolist()
    m = len(src)
    if obj._edge_data is not None:
        data = [dict(d) for d in obj._edge_data]
    else:
        names = list(obj._edge_columns)
        data = [{} for _ in range(m)]
        for attr in names:
            for d, value in zip(data, obj._edge_columns[attr]):
                if value is not None:
                    d[attr] = value.item() if isinstance(value, np.generic) else value
    # An undirected edge was read from both ends: take it from the end that NetworkX lists first.
    keep = range(m) if obj._directed else [i for i in range(m) if dst[i] >= src[i]]
    if obj._multigraph:
        H.add_edges_from((keys[src[i]], keys[dst[i]], obj._edge_keys[i], data[i]) for i in keep)
    else:
        H.add_edges_from((keys[src[i]], keys[dst[i]], data[i]) for i in keep)
    return H


# Helpers for the algorithms.

def _as_backend_graph(G):
    if isinstance(G, TessarnGraph):
        return G
    if isinstance(G, nx.Graph):
        return convert_from_nx(G)
    raise TypeError(f"expected a graph, got {type(G).__name__}")


def _by_key(G, values):
    return dict(zip(G._keys, values))


def _pagerank_step(G, x, alpha):
    """One power-iteration step from x, as NetworkX takes it; returns (next x, L1 change)."""
    n = len(x)
    if G._out_degree is None:
        degree = np.bincount(G._edge_sources(), minlength=n).astype(np.float64)
        G._out_degree = (degree == 0, np.divide(1.0, degree, out=np.zeros(n), where=degree > 0))
    dangling, inverse = G._out_degree
    y = np.bincount(G._edge_targets(), weights=(x * inverse)[G._edge_sources()], minlength=n)
    y = alpha * (y + x[dangling].sum() / n) + (1 - alpha) / n
    return y, float(np.abs(y - x).sum())


class BackendInterface:
    """The functions NetworkX dispatches to (the `networkx.backends` entry point)."""

    convert_from_nx = staticmethod(convert_from_nx)
    convert_to_nx = staticmethod(convert_to_nx)

    @staticmethod
    def can_run(name, args, kwargs):
        check = _CAN_RUN.get(name)
        if check is None:
            return name in _REGISTERED
        try:
            bound = _signature(name).bind(*args, **kwargs)
        except TypeError:
            return True  # NetworkX reports the bad call itself
        bound.apply_defaults()
        return check(bound.arguments)

    @staticmethod
    def should_run(name, args, kwargs):
        return True

    # Link analysis and centrality.

    @staticmethod
    def pagerank(G, alpha=0.85, personalization=None, max_iter=100, tol=1e-06, nstart=None, weight="weight",
                 dangling=None, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        n = len(G)
        if n == 0:
            return {}
        if weight is not None and len(G._edge_sources()):
            w, _ = G._column(weight)
            # Equal positive weights cancel out in the row normalisation; others need NetworkX.
            if not (w[0] > 0 and np.all(w == w[0])):
                raise NotImplementedError("pagerank with edge weights that differ")
        if max_iter <= 0:
            raise nx.PowerIterationFailedConvergence(max_iter)
        engine = G._engine()
        # The engine iterates until the largest change is below tol (stricter than NetworkX's
        # L1 test); its last step is taken here to apply NetworkX's own test to the final
        # change. Changes shrink every step (the iteration contracts by alpha in L1), so this
        # raises exactly when NetworkX's max_iter steps would not have converged.
        ranks = engine.algorithms.pagerank(float(alpha), int(max_iter) - 1, float(tol))
        x = np.asarray(engine.in_position_order(ranks), dtype=np.float64)
        y, change = _pagerank_step(G, x, float(alpha))
        if not change < n * tol:
            raise nx.PowerIterationFailedConvergence(max_iter)
        return _by_key(G, y.tolist())

    @staticmethod
    def betweenness_centrality(G, k=None, normalized=True, weight=None, endpoints=False, seed=None, *,
                               backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        n = len(G)
        if weight is not None or endpoints or (k is not None and k != n):
            raise NotImplementedError("betweenness_centrality with k, weight or endpoints")
        engine = G._engine(simple=True)
        raw = engine.algorithms.betweenness_centrality(normalized=False)
        values = engine.in_position_order(raw, 0.0)
        # NetworkX's rescaling: the raw sums count every ordered pair (s, t).
        N = n - 1
        if N >= 2:
            if normalized:
                scale = 1 / (N * (N - 1))
            else:
                scale = N / (N * (1 if G._directed else 2))
            if scale != 1:
                values = [v * scale for v in values]
        return _by_key(G, [float(v) for v in values])

    @staticmethod
    def closeness_centrality(G, u=None, distance=None, wf_improved=True, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        if distance is not None:
            raise NotImplementedError("closeness_centrality with distance")
        # NetworkX measures the distance to a node of a directed graph, over incoming edges.
        engine = G._engine(reverse=True)
        n = len(G)
        if u is not None:
            p = G._position(u)
            if p is None:
                raise nx.NodeNotFound(f"Source {u} is not in G")
            layers = engine.algorithms.bfs_layers(engine.id_of(p))
            reached = sum(map(len, layers))
            total = sum(depth * len(layer) for depth, layer in enumerate(layers))
            value = 0.0
            if total > 0.0 and n > 1:
                value = (reached - 1.0) / total
                if wf_improved:
                    value *= (reached - 1.0) / (n - 1)
            return value
        scores = engine.algorithms.closeness_centrality(wf_improved=bool(wf_improved))
        return _by_key(G, engine.in_position_order(scores, 0.0))

    # Components.

    @staticmethod
    def connected_components(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        engine = G._engine()
        number = np.asarray(engine.in_position_order(engine.algorithms.connected_components()), dtype=np.int64)
        return _groups(G, number)

    @staticmethod
    def number_connected_components(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        return int(G._engine().algorithms.connected_component_count())

    @staticmethod
    def strongly_connected_components(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        engine = G._engine(simple=True)
        keys = G._keys
        components = [set(map(keys.__getitem__, engine.positions_of(c).tolist()))
                      for c in engine.algorithms.strongly_connected_components()]
        return iter(components)

    @staticmethod
    def number_strongly_connected_components(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        return len(G._engine(simple=True).algorithms.strongly_connected_components())

    @staticmethod
    def core_number(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        src, dst = G._src, G._dst
        if np.any(src == dst):
            raise nx.NetworkXNotImplemented(
                "Input graph has self loops which is not permitted; "
                "Consider using G.remove_edges_from(nx.selfloop_edges(G))."
            )
        if G._directed and len(src):
            # NetworkX counts u->v and v->u as two neighbours; the engine merges them.
            n = len(G)
            if np.isin(dst * n + src, src * n + dst).any():
                raise NotImplementedError("core_number of a directed graph with reciprocal edges")
        engine = G._engine()
        cores = engine.algorithms.kcore()
        cores.pop("max_core", None)
        return _by_key(G, [int(c) for c in engine.in_position_order(cores, 0)])

    @staticmethod
    def bridges(G, root=None, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        if root is not None:
            raise NotImplementedError("bridges with a root")
        engine = G._engine(simple=True)
        return _bridges(G, engine, engine.algorithms.bridges())

    # Reachability.

    @staticmethod
    def descendants(G, source, *, backend=None, **backend_kwargs):
        return _reachable(_as_backend_graph(G), source, reverse=False)

    @staticmethod
    def ancestors(G, source, *, backend=None, **backend_kwargs):
        return _reachable(_as_backend_graph(G), source, reverse=True)

    @staticmethod
    def has_path(G, source, target, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        s, t = G._position(source), G._position(target)
        if s is None:
            raise nx.NodeNotFound(f"Source {source} is not in G")
        if t is None:
            raise nx.NodeNotFound(f"Target {target} is not in G")
        engine = G._engine(simple=True)
        return engine.id_of(t) in set(engine.algorithms.bfs(engine.id_of(s)))

    @staticmethod
    def is_directed_acyclic_graph(G, *, backend=None, **backend_kwargs):
        G = _as_backend_graph(G)
        if not G._directed:
            return False
        return bool(G._engine(simple=True).algorithms.is_dag())

    @staticmethod
    def shortest_path_length(G, source=None, target=None, weight=None, method="dijkstra", *, backend=None,
                             **backend_kwargs):
        G = _as_backend_graph(G)
        if method not in ("dijkstra", "bellman-ford"):
            raise ValueError(f"method not supported: {method}")
        if weight is None:
            method = "unweighted"
        elif callable(weight):
            raise NotImplementedError("shortest_path_length with a weight function")
        return _ShortestPaths(G, weight, method).length(source, target)

    # Flows.

    @staticmethod
    def maximum_flow_value(flowG, _s, _t, capacity="capacity", flow_func=None, *, backend=None, **kwargs):
        G = _as_backend_graph(flowG)
        if flow_func is not None or kwargs:
            raise NotImplementedError("maximum_flow_value with flow_func or its arguments")
        if G._multigraph:
            raise nx.NetworkXError("MultiGraph and MultiDiGraph not supported (yet).")
        s, t = G._position(_s), G._position(_t)
        if s is None:
            raise nx.NetworkXError(f"node {str(_s)} not in graph")
        if t is None:
            raise nx.NetworkXError(f"node {str(_t)} not in graph")
        if s == t:
            raise nx.NetworkXError("source and sink are the same node")
        return _max_flow_value(G, s, t, capacity)


@functools.cache
def _signature(name):
    # The dispatched function's signature (NetworkX adds `backend` and `**backend_kwargs`).
    return inspect.signature(nx.utils.backends._registered_algorithms.get(name) or getattr(nx, name))


def _groups(G, number):
    """Generator of node-key sets, one per component number, in component number order."""
    keys = G._keys
    if not len(number):
        return iter(())
    order = np.argsort(number, kind="stable")
    bounds = np.flatnonzero(np.diff(number[order])) + 1
    return (set(map(keys.__getitem__, members.tolist())) for members in np.split(order, bounds))


def _bridges(G, engine, found):
    n = len(G)
    codes = set()
    for a, b in found:
        pa, pb = engine.position_of(a), engine.position_of(b)
        codes.add(min(pa, pb) * n + max(pa, pb))
    src, dst = G._src, G._dst
    # NetworkX lists bridges in G.edges() order: each edge from the end that comes first.
    listed = dst >= src
    if G._multiplicity is not None:
        listed &= G._multiplicity == 1  # a doubled edge is never a bridge
    candidates = np.flatnonzero(listed)
    hits = candidates[np.isin(src[candidates] * n + dst[candidates], np.fromiter(codes, np.int64, len(codes)))]
    keys = G._keys
    return ((keys[u], keys[v]) for u, v in zip(src[hits].tolist(), dst[hits].tolist()))


def _reachable(G, source, reverse):
    p = G._position(source)
    if p is None:
        hash(source)  # NetworkX's search fails on an unhashable source with TypeError
        raise nx.NetworkXError(f"The node {source} is not in the {'digraph' if G._directed else 'graph'}.")
    engine = G._engine(reverse=reverse, simple=True)
    order = engine.positions_of(engine.algorithms.bfs(engine.id_of(p))).tolist()
    keys = G._keys
    return {keys[q] for q in order if q != p}


class _ShortestPaths:
    """shortest_path_length's cases, with the errors NetworkX raises in each."""

    def __init__(self, G, weight, method):
        self.G = G
        self.weight = weight
        self.method = method
        if weight is not None:
            values, self.integral = G._column(weight)
            if len(values) and values.min() < 0:
                raise NotImplementedError("shortest_path_length with negative weights")

    def _engine(self, reverse):
        if self.weight is None:
            return self.G._engine(reverse=reverse, simple=True)
        return self.G._engine(reverse=reverse, weight=self.weight)

    def _number(self, d):
        return int(d) if self.integral and d == int(d) else float(d)

    def _from(self, p, reverse=False):
        """Lengths from position p (towards it, when reverse), as NetworkX orders them."""
        engine = self._engine(reverse)
        keys = self.G._keys
        if self.weight is None:
            result = {}
            for depth, layer in enumerate(engine.algorithms.bfs_layers(engine.id_of(p))):
                for q in engine.positions_of(layer).tolist():
                    result[keys[q]] = depth
            return result
        found = engine.algorithms.dijkstra(engine.id_of(p), weight="w")
        positions = engine.positions_of(list(found)).tolist()
        lengths = list(found.values())
        order = sorted(range(len(lengths)), key=lengths.__getitem__)  # stable: ties in node order
        result = {keys[p]: 0}
        for i in order:
            if positions[i] != p:
                result[keys[positions[i]]] = self._number(lengths[i])
        return result

    def _missing(self, node, role):
        if self.method == "unweighted":
            return nx.NodeNotFound(f"{role} {node} is not in G")
        if self.method == "dijkstra":
            return nx.NodeNotFound(f"Node {node} not found in graph")
        return nx.NodeNotFound(f"Source {node} not in G")

    def length(self, source, target):
        G = self.G
        if source is None and target is None:
            return ((key, self._from(p)) for p, key in enumerate(G._keys))
        if source is None:
            t = G._position(target)
            if t is None:
                raise self._missing(target, "Source")
            return self._from(t, reverse=True)
        s = G._position(source)
        if target is None:
            if s is None:
                raise self._missing(source, "Source")
            return self._from(s)
        t = G._position(target)
        if self.method == "unweighted":
            if s is None:
                raise nx.NodeNotFound(f"Source {source} is not in G")
            if t is None:
                raise nx.NodeNotFound(f"Target {target} is not in G")
            found = self._from(s).get(target)
            if found is None:
                raise nx.NetworkXNoPath(f"No path between {source} and {target}.")
            return found
        if self.method == "dijkstra":
            if s is None:
                raise nx.NodeNotFound(f"Node {source} not found in graph")
            if source == target:
                return 0
            missing = nx.NetworkXNoPath(f"Node {target} not reachable from {source}")
        else:
            if source == target:
                if s is None:
                    raise nx.NodeNotFound(f"Node {source} not found in graph")
                return 0
            if s is None:
                raise nx.NodeNotFound(f"Source {source} not in G")
            missing = nx.NetworkXNoPath(f"node {target} not reachable from {source}")
        if t is None:
            raise missing
        engine = self._engine(False)
        found = engine.algorithms.dijkstra(engine.id_of(s), engine.id_of(t), weight="w")
        if found is None:
            raise missing
        return self._number(found[0])


def _max_flow_value(G, s, t, capacity):
    values, integral = G._column(capacity, math.inf)
    src, dst = G._src, G._dst
    # NetworkX's residual network drops self-loops and edges without positive capacity, and
    # gives uncapacitated edges three times the finite total (or 1) once no path of them joins
    # source and sink.
    usable = (src != dst) & (values > 0)
    infinite = usable & np.isinf(values)
    cached = G._engines.get(("flow", capacity))
    if cached is None:
        unbounded = _build_engine(len(G), src[infinite], dst[infinite]) if infinite.any() else None
        finite_total = values[usable & ~infinite].sum()
        capacities = np.where(infinite, 3 * finite_total or 1, values)[usable]
        network = _build_engine(len(G), src[usable], dst[usable], capacities)
        cached = G._engines[("flow", capacity)] = (unbounded, network)
    unbounded, network = cached
    if unbounded is not None:
        if unbounded.id_of(t) in set(unbounded.algorithms.bfs(unbounded.id_of(s))):
            raise nx.NetworkXUnbounded("Infinite capacity path, flow unbounded above.")
    result = network.algorithms.max_flow(network.id_of(s), network.id_of(t), capacity="w")["max_flow"]
    # With no finite capacity, an uncapacitated edge counts 1 (an integer) in NetworkX.
    integral = integral or not (usable & ~infinite).any()
    if integral and result == int(result):
        return int(result)
    return float(result)


_REGISTERED = frozenset(name for name, value in vars(BackendInterface).items()
                        if isinstance(value, staticmethod) and name not in
                        ("convert_from_nx", "convert_to_nx", "can_run", "should_run"))


# Per function: the arguments under which the engine's version is not NetworkX's. Each check gets
# the bound arguments and returns True, or a string saying why the backend cannot run the call.
def _pagerank_can_run(a):
    if a["personalization"] is not None or a["nstart"] is not None or a["dangling"] is not None:
        return "personalization, nstart and dangling are not supported"
    if callable(a["weight"]):
        return "a weight function is not supported"
    # Whatever NetworkX makes of other values (errors, or iterating anyway) is left to it.
    alpha, tol, max_iter = a["alpha"], a["tol"], a["max_iter"]
    if not (isinstance(alpha, numbers.Real) and 0 <= alpha <= 1):
        return "alpha outside [0, 1]"
    if not (isinstance(tol, numbers.Real) and tol > 0):
        return "tol not positive"
    if not isinstance(max_iter, numbers.Integral):
        return "max_iter not an integer"
    return True


_CAN_RUN = {
    "pagerank": _pagerank_can_run,
    "betweenness_centrality": lambda a: (
        "weighted betweenness is not supported" if a["weight"] is not None
        else "endpoints=True is not supported" if a["endpoints"]
        else "sampling (k) is not supported" if a["k"] is not None and a["k"] != len(a["G"])
        else True
    ),
    # With a root, NetworkX lists the bridges in the iteration order of a set of nodes.
    "bridges": lambda a: "a root is not supported" if a["root"] is not None else True,
    "closeness_centrality": lambda a: "distance is not supported" if a["distance"] is not None else True,
    "shortest_path_length": lambda a: (
        "a weight function is not supported" if callable(a["weight"]) else True
    ),
    "maximum_flow_value": lambda a: (
        "flow_func and its arguments are not supported" if a["flow_func"] is not None or a["kwargs"]
        else "multigraphs are not supported" if a["flowG"].is_multigraph()
        else True
    ),
}
