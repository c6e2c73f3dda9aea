#!/usr/bin/env python3
"""Writes the seed corpus of the log fuzzer (fuzz/corpus/): framed log records of every kind, a
few bare record payloads, a log file of several frames, checkpoint metadata and a small snapshot file.

The bytes are built here from the format's rules rather than by the codec under test, so a seed
also checks that the C++ side reads what the rules say. Run it again after a format change:
    python3 fuzz/make_corpus.py
"""
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent / "corpus"

# Record tags.
CREATE_NODE, DELETE_NODE, CREATE_EDGE, DELETE_EDGE = 0, 1, 2, 3
SET_NODE_PROP, SET_EDGE_PROP, TX_COMMIT, TX_ABORT, CHECKPOINT = 4, 5, 6, 7, 8
REMOVE_NODE_PROP, REMOVE_EDGE_PROP, ADD_LABEL, REMOVE_LABEL = 9, 10, 11, 12


def unsigned(v):
    if v <= 250:
        return bytes([v])
    if v <= 0xFFFF:
        return bytes([251]) + struct.pack("<H", v)
    if v <= 0xFFFFFFFF:
        return bytes([252]) + struct.pack("<I", v)
    return bytes([253]) + struct.pack("<Q", v)


def signed(v):
    return unsigned((v << 1) if v >= 0 else ((~v) << 1) | 1)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return unsigned(len(b)) + b


class Timestamp(int):
    pass


def value(v):
    # Tags: null 0, bool 1, int 2, float 3, string 4, bytes 5, timestamp 6, list 7, map 8.
    if v is None:
        return unsigned(0)
    if isinstance(v, bool):
        return unsigned(1) + bytes([int(v)])
    if isinstance(v, Timestamp):
        return unsigned(6) + signed(int(v))
    if isinstance(v, int):
        return unsigned(2) + signed(v)
    if isinstance(v, float):
        return unsigned(3) + struct.pack("<d", v)
    if isinstance(v, str):
        return unsigned(4) + text(v)
    if isinstance(v, bytes):
        return unsigned(5) + text(v)
    if isinstance(v, list):
        return unsigned(7) + unsigned(len(v)) + b"".join(value(x) for x in v)
    if isinstance(v, dict):  # entries in key order, as the writer keeps them
        items = sorted(v.items(), key=lambda kv: kv[0].encode())
        return unsigned(8) + unsigned(len(items)) + b"".join(text(k) + value(x) for k, x in items)
    raise TypeError(v)


def record(tag, id_, *fields):
    return unsigned(tag) + unsigned(id_) + b"".join(fields)


def frame(payload):
    return struct.pack("<I", len(payload)) + payload + struct.pack("<I", zlib.crc32(payload))


EVERY_VALUE = {
    "n": None, "t": True, "f": False, "i": -123456789012, "small": 7, "x": 2.5,
    "nan": float("nan"), "s": "h\u00e9llo \u4e16\u754c", "b": b"\x00\xff\xfe",
    "ts": Timestamp(1_700_000_000_000_000), "l": [1, "two", [3.0, None]], "m": {"b": 1, "a": {"c": []}},
}

RECORDS = {
    "create_node": record(CREATE_NODE, 1, unsigned(2), text("Person"), text("Admin")),
    "create_node_big_id": record(CREATE_NODE, 2**40 + 3, unsigned(0)),
    "delete_node": record(DELETE_NODE, 300),
    "create_edge": record(CREATE_EDGE, 70000, unsigned(1), unsigned(2), text("KNOWS")),
    "delete_edge": record(DELETE_EDGE, 5),
    "set_node_property": record(SET_NODE_PROP, 2, text("name"), value("Alice")),
    "set_node_property_nested": record(SET_NODE_PROP, 3, text("all"), value(EVERY_VALUE)),
    "set_edge_property": record(SET_EDGE_PROP, 4, text("weight"), value(0.75)),
    "tx_commit": record(TX_COMMIT, 2),
    "tx_abort": record(TX_ABORT, 9),
    "checkpoint": record(CHECKPOINT, 11),
    "remove_node_property": record(REMOVE_NODE_PROP, 2, text("name")),
    "remove_edge_property": record(REMOVE_EDGE_PROP, 4, text("weight")),
    "add_label": record(ADD_LABEL, 1, text("Staff")),
    "remove_label": record(REMOVE_LABEL, 1, text("Admin")),
}


def snapshot():
    magic = b"TSNAPv1\n"
    header = frame(bytes([0]) + unsigned(3) + unsigned(2) + unsigned(17) + unsigned(9))
    chunk1 = [
        record(CREATE_NODE, 0, unsigned(1), text("City")),
        record(SET_NODE_PROP, 0, text("name"), value("Oslo")),
        record(CREATE_NODE, 2, unsigned(0)),
    ]
    chunk2 = [
        record(CREATE_EDGE, 1, unsigned(0), unsigned(2), text("ROAD")),
        record(SET_EDGE_PROP, 1, text("km"), value([1, 2.5, {"k": "v"}])),
    ]
    records = frame(bytes([1]) + b"".join(chunk1)) + frame(bytes([1]) + b"".join(chunk2))
    trailer = frame(bytes([2]) + unsigned(2) + unsigned(1) + unsigned(len(chunk1) + len(chunk2)))
    return magic + header + records + trailer


def nested_lists(size):
    """A property value of lists nested as deep as `size` bytes allow, each claiming nearly every
    byte after it as its element count (it once made the decoder reserve that much per level)."""
    out = bytearray(record(SET_NODE_PROP, 0, text("")))
    while len(out) + 4 <= size:
        out += bytes([7, 251]) + struct.pack("<H", min(size - len(out) - 4, 0xFFFF))
    return bytes(out + b"\0" * (size - len(out)))


def main():
    OUT.mkdir(exist_ok=True)
    seeds = {f"record_{name}": frame(payload) for name, payload in RECORDS.items()}
    seeds["log_transaction"] = b"".join(frame(RECORDS[n]) for n in (
        "create_node", "set_node_property", "create_edge", "set_edge_property", "add_label", "tx_commit",
        "delete_edge", "tx_abort", "checkpoint"))
    # Bare payloads too, for the decoder fed the whole input.
    for name in ("create_node", "set_node_property_nested", "create_edge"):
        seeds[f"payload_{name}"] = RECORDS[name]
    # Inputs that once cost the decoder far more memory than their size.
    seeds["regression_nested_lists"] = nested_lists(4096)
    seeds["regression_label_count"] = record(CREATE_NODE, 0, unsigned(3000)) + b"\xff" * 3000
    seeds["checkpoint_meta"] = unsigned(42) + unsigned(3) + unsigned(1_700_000_000_123) + unsigned(2**33)
    seeds["snapshot_small"] = snapshot()
    seeds["snapshot_empty"] = b"TSNAPv1\n" + frame(bytes([0, 0, 0, 1, 1])) + frame(bytes([2, 0, 0, 0]))
    for name, data in sorted(seeds.items()):
        (OUT / name).write_bytes(data)


if __name__ == "__main__":
    main()
