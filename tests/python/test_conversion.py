"""Python <-> value conversion, observed through node properties: what goes in, what the engine
stores (the Value's debug text), and what comes back out."""
import datetime
import os
import subprocess
import sys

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


class LyingLength:
    """A sequence whose __len__ claims `claimed` items while indexing gives `actual`."""

    def __init__(self, claimed, actual):
        self.claimed, self.actual = claimed, actual

    def __len__(self):
        return self.claimed

    def __getitem__(self, i):
        if i >= self.actual:
            raise IndexError
        return f"item{i}"


class BareMemoryError:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise MemoryError


SURROGATE = "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed"


@pytest.mark.parametrize(
    "given, message",
    [
        (10**400, "Integer too large to convert, even to a float"),
        (-(10**400), "Integer too large to convert, even to a float"),
        ([Index(10**400)], "Integer too large to convert, even to a float"),
        ({1, 2}, "Unsupported Python type: set"),
        ({"k": {1, 2}}, "Unsupported Python type: set"),
        ([1, object()], "Unsupported Python type: object"),
        ("a\ud800", SURROGATE),
        ({"k": ["a\ud800"]}, SURROGATE),
        (tessarn.Value.integer(5), "Unsupported Python type: Value"),
        # A length is only a hint for reserving: a huge claim is reported, never allocated.
        (LyingLength(2**62, 2), "Sequence length mismatch: __len__ returned 4611686018427387904 but iteration gave 2 items"),
        (LyingLength(2**40, 2), "Sequence length mismatch: __len__ returned 1099511627776 but iteration gave 2 items"),
        (LyingLength(1, 3), "Sequence length mismatch: __len__ returned 1 but iteration gave more than 1 items"),
        (BareMemoryError(), "MemoryError"),
    ],
)
def test_refused_values(db, given, message):
    with pytest.raises(ValueError) as info:
        store(db, given)
    assert str(info.value) == message


def test_lone_surrogate_message_matches_the_label_message(db):
    with pytest.raises(UnicodeEncodeError) as label:
        db.create_node(["a\ud800"])
    with pytest.raises(ValueError) as value:
        store(db, "a\ud800")
    assert str(value.value) == str(label.value) == SURROGATE


class Clears:
    """Empties `container` (running Python code in the middle of a conversion), then acts as 7."""

    def __init__(self, container):
        self.container = container

    def __index__(self):
        self.container.clear()
        return 7


class ClearsAndFails(Clears):
    def __index__(self):
        self.container.clear()
        raise TypeError


def cleared_dict(cls):
    d = {}
    d["k" * 40] = cls(d)  # a key long enough to be freed for real, not interned
    d["other" * 10] = 1
    return d


def cleared_list(cls):
    items = ["x" * 40]
    items.insert(0, cls(items))
    return items


def via_property(db, v):
    return db.create_node([], {"p": v}).properties()["p"]


def via_nested(db, v):
    return db.create_node([], {"p": [v]}).properties()["p"][0]


def via_set_property(db, v):
    node = db.create_node([])
    db.set_node_property(node.id, "p", v)
    return db.get_node(node.id).properties()["p"]


def via_explain(db, v):
    return db.explain("MATCH (n) WHERE n.x = $p RETURN n", {"p": v})


# Each entry point converts a container that one of its own elements empties halfway; the
# conversion works on what the dict held when it started (a list's own iterator sees it shrink).
@pytest.mark.parametrize("convert", [via_property, via_nested, via_set_property, via_explain])
def test_containers_emptied_during_conversion(db, convert):
    for make, expected in [(cleared_dict, {"k" * 40: 7, "other" * 10: 1}), (cleared_list, [7])]:
        out = convert(db, make(Clears))
        if convert is via_explain:  # the plan shows the value's debug text
            assert f"right: Literal({store(db, expected).get('v')}) }}" in out
        else:
            assert out == expected
    with pytest.raises(ValueError, match="^Unsupported Python type: ClearsAndFails$"):
        convert(db, cleared_dict(ClearsAndFails))


def test_properties_dict_emptied_during_conversion(db):
    props = {}
    props["k" * 40] = Clears(props)
    props["j" * 40] = "x"
    node = db.create_node(["A"], props)
    assert node.properties() == {"k" * 40: 7, "j" * 40: "x"}


def test_dict_keys_must_be_strings(db):
    with pytest.raises(ValueError, match="^Dict key must be string: "):
        store(db, {1: "x"})


UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1)


def micros_of(naive_utc):
    """Exact microseconds since the epoch, by integer arithmetic."""
    return (naive_utc - EPOCH) // datetime.timedelta(microseconds=1)


def tz(**offset):
    return datetime.timezone(datetime.timedelta(**offset))


@pytest.mark.parametrize(
    "given, utc",
    [
        (datetime.datetime(2024, 1, 1, tzinfo=UTC), datetime.datetime(2024, 1, 1)),
        (datetime.datetime(1969, 7, 20, 20, 17, 40, 123456, tzinfo=UTC), datetime.datetime(1969, 7, 20, 20, 17, 40, 123456)),
        (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
        (datetime.datetime(1, 1, 1, tzinfo=UTC), datetime.datetime(1, 1, 1)),
        (datetime.datetime(1900, 2, 28, 23, 59, 59, 999999, tzinfo=UTC), datetime.datetime(1900, 2, 28, 23, 59, 59, 999999)),
        # Aware values move to UTC; naive ones are already UTC.
        (datetime.datetime(2024, 1, 1, tzinfo=tz(hours=5, minutes=30)), datetime.datetime(2023, 12, 31, 18, 30)),
        (datetime.datetime(2024, 1, 1, tzinfo=tz(hours=-3, seconds=1, microseconds=7)), datetime.datetime(2024, 1, 1, 2, 59, 58, 999993)),
        (datetime.datetime(2024, 6, 1, 12, 30, 0, 5), datetime.datetime(2024, 6, 1, 12, 30, 0, 5)),
        (datetime.datetime(1900, 1, 1, 0, 0, 0, 1), datetime.datetime(1900, 1, 1, 0, 0, 0, 1)),
    ],
)
def test_datetimes_convert_exactly(db, given, utc):
    node = store(db, given)
    assert str(node.get("v")) == f"Timestamp(Timestamp({micros_of(utc)}μs))"
    back = node.properties()["v"]
    assert back == utc and back.tzinfo is None


def test_every_microsecond_of_a_1900_second_reads_back(db):
    # Through float seconds about a quarter of these lost a microsecond.
    values = [datetime.datetime(1900, 3, 1, 12, 0, 0, us) for us in range(0, 1_000_000, 997)]
    out = store(db, values).properties()["v"]
    assert out == values


def test_naive_datetime_is_utc_whatever_the_local_zone():
    code = """
import datetime, time, tessarn
assert time.localtime(0).tm_hour != 0  # the zone below really is in effect
db = tessarn.TessarnDB()
noon = datetime.datetime(2024, 6, 1, 12, 0)
node = db.create_node([], {"v": noon})
print(node.properties()["v"].isoformat(), str(node.get("v")))
"""
    env = dict(os.environ, TZ="America/New_York")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout
    assert out.split() == ["2024-06-01T12:00:00", "Timestamp(Timestamp(1717243200000000μs))"]


@pytest.mark.parametrize(
    "given",
    [
        datetime.datetime(9999, 12, 31, 23, 59, tzinfo=tz(hours=-14)),
        datetime.datetime(9999, 12, 31, 23, 0, tzinfo=tz(hours=-2)),
        datetime.datetime(1, 1, 1, tzinfo=tz(hours=1)),
        datetime.datetime(1, 1, 1, 0, 59, 59, 999999, tzinfo=tz(hours=1)),
    ],
)
def test_aware_datetime_outside_the_years_1_to_9999_in_utc_is_refused(db, given):
    # Such an instant could not be read back as a datetime, so it is never stored.
    message = "^Datetime out of range: its UTC instant falls outside the years 1 to 9999$"
    with pytest.raises(ValueError, match=message):
        db.create_node(["T"], {"v": given})
    assert db.execute("MATCH (n:T) RETURN n").to_list() == []
    node = store(db, 1)
    with pytest.raises(ValueError, match=message):
        db.set_node_property(node.id, "v", given)
    with pytest.raises(ValueError, match=message):
        store(db, [1, {"k": given}])
    assert db.get_node(node.id).properties() == {"v": 1}


def test_aware_datetime_at_the_edges_of_the_years_is_kept(db):
    for given, utc in [
        (datetime.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=tz(hours=14)), datetime.datetime(9999, 12, 31, 9, 59, 59, 999999)),
        (datetime.datetime(1, 1, 1, 1, tzinfo=tz(hours=1)), datetime.datetime(1, 1, 1)),
        (datetime.datetime(9999, 12, 31, 9, 59, 59, 999999, tzinfo=tz(hours=-14)), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    ]:
        assert store(db, given).properties()["v"] == utc


class ZoneRaising(datetime.tzinfo):
    def utcoffset(self, dt):
        raise RuntimeError("no clock")


class ZoneReturningInt(datetime.tzinfo):
    def utcoffset(self, dt):
        return 3600


class FarOffset(datetime.datetime):
    def utcoffset(self):
        return datetime.timedelta(days=10**8)


@pytest.mark.parametrize(
    "given, message",
    [
        (datetime.datetime(2000, 1, 1, tzinfo=ZoneRaising()), "no clock"),
        (datetime.datetime(2000, 1, 1, tzinfo=ZoneReturningInt()), "tzinfo.utcoffset() must return None or timedelta, not 'int'"),
        (FarOffset(2000, 1, 1), "utcoffset() must be strictly between -24 and 24 hours"),
    ],
)
def test_broken_utc_offsets(db, given, message):
    with pytest.raises(ValueError) as info:
        store(db, given)
    assert str(info.value) == "Failed to get datetime timestamp: " + message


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


def numpy_scalars():
    np = pytest.importorskip("numpy")
    return [
        (np.bool_(True), True),
        (np.bool_(False), False),
        (np.int8(-5), -5),
        (np.int64(-(2**63)), -(2**63)),
        (np.uint8(200), 200),
        (np.uint64(2**63 - 1), 2**63 - 1),
        (np.float16(0.5), 0.5),
        (np.float32(1.5), 1.5),
        (np.float64(-2.25), -2.25),
    ]


def test_numpy_scalars_convert_to_their_natural_kind(db):
    np = pytest.importorskip("numpy")
    for i, (given, expected) in enumerate(numpy_scalars()):
        as_property = store(db, given).properties()["v"]
        changed = store(db, None)
        db.set_node_property(changed.id, "v", given)
        db.execute(f"INSERT (x:Param{i} {{v: $p}})", {"p": given})
        as_param = db.execute(f"MATCH (x:Param{i}) RETURN x.v").scalar()
        nested = store(db, [given, {"k": given}]).properties()["v"]
        for out in [as_property, db.get_node(changed.id).properties()["v"], as_param, nested[0], nested[1]["k"]]:
            assert type(out) is type(expected) and out == expected, (given, out)
    # Beyond 64 bits signed an unsigned NumPy integer becomes a float, as a Python int does.
    assert store(db, np.uint64(2**64 - 1)).properties()["v"] == store(db, 2**64 - 1).properties()["v"] == 2.0**64


def test_numpy_integers_are_identifiers(db):
    np = pytest.importorskip("numpy")
    a, b = db.create_node(["A"]), db.create_node(["B"])
    for kind in [np.int64, np.uint64, np.int32, np.uint16]:
        assert db.get_node(kind(a.id)).labels == ["A"]
        edge = db.create_edge(kind(a.id), kind(b.id), "T")
        back = db.get_edge(np.int64(edge.id))
        assert (back.source_id, back.target_id) == (a.id, b.id)
    for wrong in [np.bool_(True), np.float64(a.id)]:
        with pytest.raises(TypeError, match="must be int"):
            db.get_node(wrong)
    with pytest.raises(OverflowError):
        db.get_node(np.int64(-1))
