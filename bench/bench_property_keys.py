"""Cost of distinct property keys: memory per key and entity churn after many keys.

    python bench/bench_property_keys.py [--keys 100000] [--churn-keys 20000] [--creates 1000]

1. Memory: --keys distinct keys set on one node; prints the resident-memory growth per key.
2. Churn: --churn-keys keys are each set once (on nodes of their own), then --creates nodes are
   created, read back and deleted; prints the time of each phase. A key an entity does not carry
   should cost it nothing, so these times should not depend on --churn-keys.
Each part runs in a fresh subprocess so its memory figure belongs to it alone.
"""
import argparse
import os
import subprocess
import sys
import time


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_part(keys):
    import tessarn
    db = tessarn.TessarnDB()
    node = db.create_node([]).id
    before = rss_bytes()
    for i in range(keys):
        db.set_node_property(node, f"key{i}", i)
    grown = rss_bytes() - before
    assert len(db.get_node(node).properties()) == keys
    print(f"memory: {keys} keys on one node: {grown / 2**20:.1f} MiB, {grown / keys:.0f} bytes per key")


def churn_part(churn_keys, creates):
    import tessarn
    db = tessarn.TessarnDB()
    for i in range(churn_keys):
        db.create_node([], {f"key{i}": i})
    t0 = time.perf_counter()
    ids = [db.create_node(["N"]).id for _ in range(creates)]
    t1 = time.perf_counter()
    for i in ids:
        db.get_node(i)
    t2 = time.perf_counter()
    for i in ids:
        db.delete_node(i)
    t3 = time.perf_counter()
    print(f"churn after {churn_keys} keys: {creates} creates {t1 - t0:.4f} s, "
          f"reads {t2 - t1:.4f} s, deletes {t3 - t2:.4f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keys", type=int, default=100000)
    parser.add_argument("--churn-keys", type=int, default=20000)
    parser.add_argument("--creates", type=int, default=1000)
    parser.add_argument("--part", choices=["memory", "churn"])
    args = parser.parse_args()
    if args.part == "memory":
        return memory_part(args.keys)
    if args.part == "churn":
        return churn_part(args.churn_keys, args.creates)
    for part in ("memory", "churn"):
        subprocess.run([sys.executable, __file__, "--part", part, "--keys", str(args.keys),
                        "--churn-keys", str(args.churn_keys), "--creates", str(args.creates)], check=True)


if __name__ == "__main__":
    main()
