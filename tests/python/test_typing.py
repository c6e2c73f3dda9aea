"""The stubs of the classes that are not module attributes (Transaction, DbStats, QueryBuilder).

stubtest (run by scripts/test.sh) checks every class it can reach from the module; these three it
cannot, as their instances come from begin_transaction(), stats() and query(). Here their stubbed
members are compared with the runtime classes: the same names, each a property, static method or
method alike, with the same parameters and defaults."""
import ast
import inspect
import pathlib

import pytest

import tessarn

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "tessarn" / "__init__.pyi"
NO_DEFAULT = inspect.Parameter.empty
# Members the stubs leave to object (__init__ is compared on its own).
IGNORED = {"__doc__", "__module__", "__repr__", "__str__", "__dict__", "__weakref__", "__init__"}


def stub_classes():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def stub_params(fn, skip_first):
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [NO_DEFAULT] * (len(positional) - len(args.defaults)) + [ast.literal_eval(d) for d in args.defaults]
    params = [(a.arg, d) for a, d in zip(positional, defaults)]
    params += [(a.arg, NO_DEFAULT if d is None else ast.literal_eval(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params[1:] if skip_first else params


def stub_members(cls):
    members = {}
    for node in cls.body:
        if not isinstance(node, ast.FunctionDef) or node.name == "__init__":
            continue
        decorators = {ast.unparse(d) for d in node.decorator_list}
        if "property" in decorators:
            members[node.name] = ("property", None)
        elif "staticmethod" in decorators:
            members[node.name] = ("staticmethod", stub_params(node, skip_first=False))
        elif not any(d.endswith(".setter") for d in decorators):
            members[node.name] = ("method", stub_params(node, skip_first=True))
    return members


def runtime_params(signature, skip_first):
    params = [(p.name, p.default) for p in signature.parameters.values()]
    return params[1:] if skip_first else params


def runtime_members(cls):
    members = {}
    for name, obj in vars(cls).items():
        if name in IGNORED or (name.startswith("_") and not name.startswith("__")):
            continue
        if isinstance(obj, property):
            members[name] = ("property", None)
        elif isinstance(obj, staticmethod):
            members[name] = ("staticmethod", runtime_params(inspect.signature(obj.__func__), skip_first=False))
        else:
            members[name] = ("method", runtime_params(inspect.signature(obj), skip_first=True))
    return members


@pytest.fixture
def hidden_classes():
    db = tessarn.TessarnDB()
    tx = db.begin_transaction()
    classes = {"Transaction": type(tx), "DbStats": type(db.stats()), "QueryBuilder": type(db.query("RETURN 1"))}
    tx.rollback()
    return classes


@pytest.mark.parametrize("name", ["Transaction", "DbStats", "QueryBuilder"])
def test_hidden_class_matches_its_stub(hidden_classes, name):
    runtime = hidden_classes[name]
    stub = stub_classes()[name]
    assert not hasattr(tessarn, name)
    assert "type_check_only" in {ast.unparse(d) for d in stub.decorator_list}
    assert stub_members(stub) == runtime_members(runtime)
    # The constructor: declared in the stub exactly when the class has one. Its signature is the
    # class's text signature (the binding documents it on the class, not on __init__).
    init = next((n for n in stub.body if isinstance(n, ast.FunctionDef) and n.name == "__init__"), None)
    if init is None:
        with pytest.raises(TypeError, match="No constructor defined"):
            runtime()
    else:
        params = stub_params(init, skip_first=True)
        text = ", ".join(n if d is NO_DEFAULT else f"{n}={d!r}" for n, d in params)
        assert f"({text})" == runtime.__text_signature__
