"""Python <-> value conversion, observed through node properties: what goes in, what the engine
stores (the Value's debug text), and what comes back out."""
import datetime

import pytest

import tessarn


@pytest.fixture
def db():
    return tessarn.TessarnDB()


def store(db, value):
    return db.create_node([], {"v": value})


class Index:
    def __init__(self, i):
        self.i = i

    def __index__(self):
        return self.i


class FloatLike:
    def __float__(self):
        return 2.5


class Seq:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError
        return i * 10


@pytest.mark.parametrize(
    "given, debug, back",
    [
        (None, "Null", None),
        (True, "Bool(true)", True),
        (1, "Int64(1)", 1),
        (1.0, "Float64(1)", 1.0),
        (2**63, "Float64(9223372036854776000)", 9223372036854775808.0),  # shortest digits, zero-padded
        (-(2**63), "Int64(-9223372036854775808)", -(2**63)),
        (Index(7), "Int64(7)", 7),
        (FloatLike(), "Float64(2.5)", 2.5),
        ("héllo", 'String("héllo")', "héllo"),
        (b"ab", "Bytes([97; 2 bytes])", b"ab"),
        ((1, "a"), 'List([Int64(1), String("a")])', [1, "a"]),
        (range(2), "List([Int64(0), Int64(1)])", [0, 1]),
        (bytearray(b"ab"), "List([Int64(97), Int64(98)])", [97, 98]),
        (Seq(), "List([Int64(0), Int64(10)])", [0, 10]),
        ({"b": 1, "a": 2}, 'Map({PropertyKey("a"): Int64(2), PropertyKey("b"): Int64(1)})', {"a": 2, "b": 1}),
        ([], "List([])", []),
        ({}, "Map({})", {}),
    ],
)
def test_conversion_table(db, given, debug, back):
    node = store(db, given)
    assert str(node.get("v")) == debug
    out = node.properties()["v"]
    assert out == back and type(out) is type(back)


def test_map_comes_back_in_key_order(db):
    out = store(db, {"b": 1, "a": 2, "c": {"z": 1, "y": 2}}).properties()["v"]
    assert list(out) == ["a", "b", "c"]
    assert list(out["c"]) == ["y", "z"]


@pytest.mark.parametrize(
    "given, message",
    [
        (10**400, "Unsupported Python type: int"),
        ({1, 2}, "Unsupported Python type: set"),
        ({"k": {1, 2}}, "Unsupported Python type: set"),
        ([1, object()], "Unsupported Python type: object"),
        ("\ud800", "Unsupported Python type: str"),
        (tessarn.Value.integer(5), "Unsupported Python type: Value"),
    ],
)
def test_unsupported_values(db, given, message):
    with pytest.raises(ValueError) as info:
        store(db, given)
    assert str(info.value) == message


def test_dict_keys_must_be_strings(db):
    with pytest.raises(ValueError, match="^Dict key must be string: "):
        store(db, {1: "x"})


def test_datetimes(db):
    aware = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
    node = store(db, aware)
    assert str(node.get("v")) == "Timestamp(Timestamp(1704067200000000μs))"
    assert node.properties()["v"] == datetime.datetime(2024, 1, 1, 0, 0)
    assert node.properties()["v"].tzinfo is None

    fine = datetime.datetime(1969, 7, 20, 20, 17, 40, 123456, tzinfo=datetime.timezone.utc)
    assert store(db, fine).properties()["v"] == fine.replace(tzinfo=None)

    naive = datetime.datetime(2024, 6, 1, 12, 30)  # taken as local time, as timestamp() does
    expected = int(naive.timestamp() * 1_000_000)
    assert str(store(db, naive).get("v")) == f"Timestamp(Timestamp({expected}μs))"


def test_timestamp_back_matches_utcfromtimestamp(db):
    import warnings

    for micros in [0, 1, -1, 1704067200123457, -62135596800000000, 253402300799999999, 1234567890123456]:
        seconds = micros / 1_000_000
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            try:
                expected = datetime.datetime.utcfromtimestamp(seconds)
            except (ValueError, OverflowError, OSError):
                expected = None  # e.g. the last microsecond of 9999 rounds into year 10000
        when = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(microseconds=micros)
        assert store(db, when).properties()["v"] == expected, micros


def test_unrepresentable_timestamp_reads_back_as_none(db):
    class Far(datetime.datetime):
        def timestamp(self):
            return 1e17  # far beyond year 9999

    node = store(db, Far(2000, 1, 1))
    assert str(node.get("v")) == "Timestamp(Timestamp(9223372036854775807μs))"  # saturated
    assert node.properties()["v"] is None


def test_broken_timestamp_method(db):
    class Broken(datetime.datetime):
        def timestamp(self):
            raise RuntimeError("no clock")

    with pytest.raises(ValueError, match="^Failed to get datetime timestamp: no clock$"):
        store(db, Broken(2000, 1, 1))


def test_deep_nesting_is_refused_not_a_crash(db):
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(ValueError, match="nested too deeply"):
        store(db, deep)
    nested = {}
    for _ in range(100_000):
        nested = {"k": nested}
    with pytest.raises(ValueError, match="nested too deeply"):
        store(db, nested)
    ok = []
    for _ in range(200):
        ok = [ok]
    assert store(db, ok).properties()["v"] == ok
