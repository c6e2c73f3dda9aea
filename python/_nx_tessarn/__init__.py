# What NetworkX reads about the "tessarn" backend when it is imported. NetworkX loads every
# installed backend's info entry point during `import networkx`, so this lives outside the
# tessarn package: importing anything under tessarn would load the compiled engine (and with it
# NumPy) into every program that merely imports NetworkX.

_FUNCTIONS = {
    "pagerank": {
        "additional_docs": (
            "Runs Tessarn's power iteration, with NetworkX's convergence test on its last step, "
            "so the scores agree with NetworkX's to within its tolerance. Calls with "
            "`personalization`, `nstart` or `dangling`, or with edge weights that differ from "
            "edge to edge, are left to NetworkX."
        ),
    },
    "betweenness_centrality": {
        "additional_docs": (
            "Exact unweighted betweenness (Brandes). Calls with `k` (below the node count), "
            "`weight` or `endpoints=True` are left to NetworkX."
        ),
    },
    "closeness_centrality": {
        "additional_docs": "Unweighted closeness; calls with `distance` are left to NetworkX.",
    },
    "connected_components": {},
    "number_connected_components": {},
    "strongly_connected_components": {},
    "number_strongly_connected_components": {},
    "core_number": {
        "additional_docs": "Directed graphs with reciprocal edges are left to NetworkX.",
    },
    "bridges": {"additional_docs": "Calls with `root` are left to NetworkX."},
    "descendants": {},
    "ancestors": {},
    "has_path": {},
    "is_directed_acyclic_graph": {},
    "shortest_path_length": {
        "additional_docs": (
            "Unweighted (breadth-first) and non-negative weighted (Dijkstra) lengths. Negative "
            "and callable weights are left to NetworkX. The dicts hold the same lengths; their "
            "order is NetworkX's for unweighted calls from a source, by length otherwise."
        ),
    },
    "maximum_flow_value": {
        "additional_docs": (
            "Edmonds-Karp on the capacities. Calls with `flow_func` or extra keyword arguments, "
            "and multigraphs, are left to NetworkX."
        ),
    },
}


def get_info():
    """The backend description NetworkX reads from the `networkx.backend_info` entry point."""
    return {
        "backend_name": "tessarn",
        "project": "tessarn",
        "package": "tessarn",
        "url": None,
        "short_summary": "Runs graph algorithms in Tessarn's C++ engine.",
        "functions": {name: dict(info) for name, info in _FUNCTIONS.items()},
        "default_config": {},
    }
