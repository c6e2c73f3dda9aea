"""QueryResult.to_pandas / to_arrow / to_numpy: column types for every value kind, NULLs kept apart
from values, node and edge columns as identifiers, and the optional packages imported only there."""
import datetime
import math
import sys

import pytest

import tessarn

NAN = float("nan")
T1 = datetime.datetime(2024, 2, 29, 12, 30, 0, 123456)
T2 = datetime.datetime(1, 1, 1)

# kind: (values stored in the column, pandas dtype, numpy dtype, arrow type)
KINDS = {
    "bool": ([True, None, False], "boolean", "bool", "bool"),
    "int": ([-(2**63), None, 2**63 - 1], "Int64", "int64", "int64"),
    "float": ([1.5, None, NAN, -0.0], "Float64", "float64", "double"),
    "timestamp": ([T1, None, T2], "datetime64[us]", "datetime64[us]", "timestamp[us]"),
    "string": (["a", None, "é\u20ac", ""], "object", "object", "string"),
    "bytes": ([b"\x00\xff", None, b""], "object", "object", "binary"),
    "list": ([[1, 2], None, []], "object", "object", "list<item: int64>"),
    "map": ([{"a": 1}, None, {"a": 2}], "object", "object", "struct<a: int64>"),
    "mixed": ([1, None, "one", 2.5], "object", "object", None),
    "no nulls": ([3, 4], "Int64", "int64", "int64"),
    "only nulls": ([None, None], "object", "object", "null"),
}


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def column_of(db, values):
    for i, v in enumerate(values):
        db.create_node(["Row"], {"i": i} if v is None else {"i": i, "v": v})
    return db.execute("MATCH (n:Row) RETURN n.v AS v ORDER BY n.i")


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    return a == b and type(a) is type(b)


@pytest.mark.parametrize("kind", KINDS)
def test_pandas_column_per_value_kind(db, kind):
    pd = pytest.importorskip("pandas")
    values, dtype, _, _ = KINDS[kind]
    frame = column_of(db, values).to_pandas()
    assert list(frame.columns) == ["v"] and str(frame["v"].dtype) == dtype
    column = frame["v"]
    # NULL is the column's missing marker and nothing else: a stored NaN stays a value.
    assert [column.array.isna()[i] for i in range(len(values))] == [v is None for v in values]
    for i, v in enumerate(values):
        cell = column.iloc[i]
        if v is None:
            assert cell is None if dtype == "object" else cell is pd.NA or cell is pd.NaT
        elif dtype.startswith("datetime"):
            assert cell.to_pydatetime() == v
        else:
            assert same(v, cell.item() if hasattr(cell, "item") else cell), (v, cell)


@pytest.mark.parametrize("kind", KINDS)
def test_numpy_column_per_value_kind(db, kind):
    np = pytest.importorskip("numpy")
    values, _, dtype, _ = KINDS[kind]
    array = column_of(db, values).to_numpy("v")
    assert array.dtype == np.dtype(dtype) and len(array) == len(values)
    nulls = [v is None for v in values]
    assert isinstance(array, np.ma.MaskedArray) == any(nulls)
    assert list(np.ma.getmaskarray(array)) == nulls
    for i, v in enumerate(values):
        if v is not None:
            cell = array.data[i] if isinstance(array, np.ma.MaskedArray) else array[i]
            if dtype.startswith("datetime"):
                cell = cell.astype(datetime.datetime)
            assert same(v, cell.item() if hasattr(cell, "item") and dtype != "object" else cell), (v, cell)


@pytest.mark.parametrize("kind", KINDS)
def test_arrow_column_per_value_kind(db, kind):
    pa = pytest.importorskip("pyarrow")
    values, _, _, arrow_type = KINDS[kind]
    result = column_of(db, values)
    if arrow_type is None:
        with pytest.raises(ValueError, match="^Column \"v\" has values Arrow cannot hold in one column: "):
            result.to_arrow()
        return
    table = result.to_arrow()
    assert table.column_names == ["v"] and str(table.schema.field("v").type) == arrow_type
    column = table.column("v")
    assert column.null_count == values.count(None)
    assert all(same(v, out) for v, out in zip(values, column.to_pylist(), strict=True)), column.to_pylist()
    table.validate(full=True)


def graph(db):
    a, b, c = (db.create_node(["P"], {"name": n}) for n in "abc")
    ab, bc = db.create_edge(a.id, b.id, "K"), db.create_edge(b.id, c.id, "K")
    rows = db.execute("MATCH (x:P)-[r:K]->(y:P) RETURN x, r, y, x.name AS name ORDER BY name")
    return rows, [(a.id, ab.id, b.id), (b.id, bc.id, c.id)]


def test_node_and_edge_columns_hold_identifiers(db):
    pd, pa, np = (pytest.importorskip(m) for m in ["pandas", "pyarrow", "numpy"])
    result, expected = graph(db)
    x, r, y = (list(col) for col in zip(*expected))
    frame = result.to_pandas()
    assert [str(t) for t in frame.dtypes] == ["Int64", "Int64", "Int64", "object"]
    assert [frame[c].tolist() for c in ["x", "r", "y", "name"]] == [x, r, y, ["a", "b"]]
    table = result.to_arrow()
    assert [str(f.type) for f in table.schema] == ["int64", "int64", "int64", "string"]
    assert table.to_pydict() == {"x": x, "r": r, "y": y, "name": ["a", "b"]}
    assert result.to_numpy("r").tolist() == r and result.to_numpy("x").dtype == np.int64
    # The tables agree with the rows.
    assert result.to_list() == frame.to_dict("records")


def test_empty_results_keep_their_columns(db):
    pd, pa, np = (pytest.importorskip(m) for m in ["pandas", "pyarrow", "numpy"])
    empty = db.execute("MATCH (x:Nobody)-[r]->(y) RETURN x, r, x.v AS v")
    # The engine declares these columns' types only once it produces a row, so with no values
    # every column holds objects.
    frame = empty.to_pandas()
    assert (list(frame.columns), len(frame)) == (["x", "r", "v"], 0)
    assert [str(t) for t in frame.dtypes] == ["object"] * 3
    table = empty.to_arrow()
    assert (table.column_names, table.num_rows) == (["x", "r", "v"], 0)
    array = empty.to_numpy("x")
    assert array.shape == (0,) and not isinstance(array, np.ma.MaskedArray)


def test_to_numpy_refuses_an_unknown_or_non_text_column(db):
    pytest.importorskip("numpy")
    db.create_node(["P"], {"a": 1})
    result = db.execute("MATCH (n:P) RETURN n.a AS a, n AS node")
    with pytest.raises(KeyError, match=r'No column named "b"; the columns are \["a", "node"\]'):
        result.to_numpy("b")
    with pytest.raises(TypeError, match="argument 'column' must be str, not int"):
        result.to_numpy(0)


@pytest.mark.parametrize(
    "method, args, package",
    [("to_pandas", (), "pandas"), ("to_arrow", (), "pyarrow"), ("to_numpy", ("a",), "numpy")],
)
def test_missing_package_names_what_to_install(db, monkeypatch, method, args, package):
    db.create_node(["P"], {"a": 1})
    result = db.execute("MATCH (n:P) RETURN n.a AS a")
    monkeypatch.setitem(sys.modules, package, None)  # makes `import package` fail
    with pytest.raises(ImportError, match=rf"^QueryResult\.{method}\(\) needs the '{package}' package, which is not installed \(pip install {package}\)$"):
        getattr(result, method)(*args)


def test_packages_are_imported_only_when_a_table_is_asked_for():
    import subprocess

    code = "import sys, tessarn; print(sorted({'numpy', 'pandas', 'pyarrow'} & set(sys.modules)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


def test_docstrings_and_signatures():
    # The "name(args)\n--\n\n" head of each docstring becomes the text signature.
    for name, signature, first_line in [
        ("to_pandas", "(self)", "The result as a pandas DataFrame (pandas is imported only here)."),
        ("to_arrow", "(self)", "The result as a pyarrow Table (pyarrow is imported only here)."),
        ("to_numpy", "(self, column)", "One column as a NumPy array (NumPy is imported only here)."),
    ]:
        method = getattr(tessarn.QueryResult, name)
        assert (method.__text_signature__, method.__doc__.split("\n")[0]) == (signature, first_line)
