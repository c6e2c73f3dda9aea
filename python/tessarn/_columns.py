# Column normalisation for bulk import. Whatever a user hands in (NumPy arrays, pandas Series or
# DataFrame columns, Arrow arrays, plain sequences) becomes one of the forms the engine reads
# directly: a contiguous 1-D NumPy array of bool, int64, float64, datetime64[us] (UTC), fixed-width
# unicode or object, or a list, together with a mask of missing entries (or None). The work is
# vectorised: no Python object is made per element, except where the input already holds one.

import operator

_INT64_MAX = 2**63 - 1


def numpy_for(method):
    try:
        import numpy
    except ImportError as e:
        raise ImportError(
            f"TessarnDB.{method}() needs the 'numpy' package, which is not installed (pip install numpy)"
        ) from e
    return numpy


def _pandas_column(obj, np):
    import pandas as pd

    if isinstance(obj, pd.DataFrame):
        raise ValueError("a column must be one-dimensional, not a DataFrame")
    series = obj if isinstance(obj, pd.Series) else pd.Series(obj)
    missing = series.isna().to_numpy(dtype=bool)
    mask = missing if missing.any() else None
    dtype = series.dtype
    if isinstance(dtype, pd.DatetimeTZDtype):
        series = series.dt.tz_convert("UTC").dt.tz_localize(None)
        dtype = series.dtype
    if isinstance(dtype, np.dtype) and dtype.kind != "O":
        return series.to_numpy(), mask
    if pd.api.types.is_bool_dtype(dtype):
        return series.to_numpy(dtype=bool, na_value=False), mask
    if pd.api.types.is_integer_dtype(dtype):
        return series.to_numpy(dtype=dtype.numpy_dtype, na_value=0), mask
    if pd.api.types.is_float_dtype(dtype):
        return series.to_numpy(dtype="float64", na_value=0.0), mask
    # Strings, categories, objects: their own Python objects (a missing entry is masked anyway).
    return series.to_numpy(dtype=object, na_value=None), mask


def _arrow_column(obj, np):
    import pyarrow as pa

    if isinstance(obj, pa.ChunkedArray):
        obj = obj.combine_chunks()
    if not isinstance(obj, pa.Array):
        raise ValueError(f"a column must be an Arrow array, not {type(obj).__name__}")
    mask = obj.is_null().to_numpy(zero_copy_only=False) if obj.null_count else None
    t = obj.type
    if pa.types.is_boolean(t):
        return obj.fill_null(False).to_numpy(zero_copy_only=False), mask
    if pa.types.is_integer(t) or pa.types.is_floating(t):
        return obj.fill_null(0).to_numpy(zero_copy_only=False), mask
    if pa.types.is_timestamp(t):
        # Arrow keeps the UTC instant whatever the zone: its integers are what the engine stores.
        micros = obj.cast(pa.timestamp("us", tz=t.tz), safe=False).cast(pa.int64()).fill_null(0)
        return micros.to_numpy(zero_copy_only=False).view("datetime64[us]"), mask
    return obj.to_numpy(zero_copy_only=False), mask


def values_and_mask(obj, np, what):
    """The column `obj` as (values, mask); values is a NumPy array or a list."""
    module = type(obj).__module__ or ""
    if isinstance(obj, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(obj)
        values, mask = np.ma.getdata(obj), (mask if mask.any() else None)
    elif isinstance(obj, np.ndarray):
        values, mask = obj, None
    elif module.startswith("pandas"):
        values, mask = _pandas_column(obj, np)
    elif module.startswith("pyarrow"):
        values, mask = _arrow_column(obj, np)
    elif isinstance(obj, (str, bytes, dict)) or not hasattr(obj, "__len__") or not hasattr(obj, "__getitem__"):
        raise ValueError(
            f"{what} must be a column (a NumPy array, pandas Series, Arrow array or sequence), "
            f"not {type(obj).__name__}"
        )
    else:
        return list(obj), None
    if values.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {values.shape}")
    return values, mask


def property_column(obj, np, what):
    """(kind, values, mask) for a property column; kind names the form of `values`."""
    values, mask = values_and_mask(obj, np, what)
    if isinstance(values, list):
        return "list", values, mask
    kind = values.dtype.kind
    if kind == "b":
        return "bool", np.ascontiguousarray(values), mask
    if kind in "iu":
        if kind == "u" and values.dtype.itemsize == 8 and values.size:
            live = values if mask is None else values[~mask]
            if live.size and int(live.max()) > _INT64_MAX:
                raise ValueError(f"{what} holds an integer beyond the 64-bit signed range")
        return "int64", np.ascontiguousarray(values, dtype=np.int64), mask
    if kind == "f":
        return "float64", np.ascontiguousarray(values, dtype=np.float64), mask
    if kind == "M":
        micros = values.astype("datetime64[us]")
        nat = np.isnat(micros)
        if nat.any():
            mask = nat if mask is None else (mask | nat)
        live = micros if mask is None else micros[~mask]
        if live.size and (live.min() < np.datetime64("0001-01-01", "us") or
                          live.max() > np.datetime64("9999-12-31T23:59:59.999999", "us")):
            raise ValueError(f"{what} holds a datetime outside the years 1-9999")
        # NumPy exports no buffer for datetimes: the engine reads their int64 microseconds.
        return "datetime", np.ascontiguousarray(micros).view(np.int64), mask
    if kind == "U":
        return "unicode", np.ascontiguousarray(values), mask
    if kind in "OS":
        return "object", np.ascontiguousarray(values, dtype=object), mask
    raise ValueError(f"{what} has the unsupported dtype {values.dtype}")


def property_columns(properties, rows, np, method):
    """[(key, kind, values, mask)] of a mapping (or DataFrame, or Arrow table) of columns, all of one
    length; that length, or `rows` when there are no columns."""
    if properties is None:
        return [], rows
    module = type(properties).__module__ or ""
    if module.startswith("pyarrow") and hasattr(properties, "column_names"):
        items = list(zip(properties.column_names, properties.columns))
    elif hasattr(properties, "items"):
        items = list(properties.items())
    else:
        raise ValueError(
            f"{method}: properties must be a mapping of column name to column (or a DataFrame), "
            f"not {type(properties).__name__}"
        )
    columns = []
    for key, column in items:
        if not isinstance(key, str):
            raise ValueError(f"{method}: property names must be str, not {type(key).__name__} ({key!r})")
        kind, values, mask = property_column(column, np, f"{method}: property column '{key}'")
        if rows is None:
            rows = len(values)
        elif len(values) != rows:
            raise ValueError(
                f"{method}: property column '{key}' has {len(values)} values where {rows} are expected"
            )
        columns.append((key, kind, values, mask))
    return columns, rows


def id_column(obj, np, what):
    """An int64 array of node ids; refuses what cannot be one (missing values, NaN, fractions,
    negative numbers, non-numbers)."""
    values, mask = values_and_mask(obj, np, what)
    if isinstance(values, list):
        values = np.asarray(values) if values else np.zeros(0, dtype=np.int64)
        if values.ndim != 1:
            raise ValueError(f"{what} must be one-dimensional")
    if mask is not None and mask.any():
        raise ValueError(f"{what} has a missing value at row {int(np.argmax(mask))}")
    kind = values.dtype.kind
    if kind == "O":
        try:
            values = np.array([_as_id(v) for v in values], dtype=object)
        except (TypeError, ValueError, OverflowError) as e:
            raise ValueError(f"{what} must hold integer node ids ({e})") from None
        if values.size == 0:
            values = np.zeros(0, dtype=np.int64)
        kind = "i" if values.dtype.kind == "O" else values.dtype.kind
    if kind == "f":
        bad = np.isnan(values)
        if bad.any():
            raise ValueError(f"{what} holds NaN at row {int(np.argmax(bad))}")
        fraction = values != np.floor(values)
        if fraction.any():
            raise ValueError(f"{what} holds a non-integer id at row {int(np.argmax(fraction))}")
    elif kind not in "iu":
        raise ValueError(f"{what} must hold integer node ids, not dtype {values.dtype}")
    if values.size:
        if values.min() < 0:
            raise ValueError(f"{what} holds a negative id at row {int(np.argmin(values))}")
        if values.max() > _INT64_MAX:
            raise ValueError(f"{what} holds an id beyond the 64-bit signed range")
    return np.ascontiguousarray(values, dtype=np.int64)


def _as_id(v):
    if isinstance(v, (bool, float)) or v is None:
        raise ValueError(f"{v!r} is not an integer id")
    return operator.index(v)
