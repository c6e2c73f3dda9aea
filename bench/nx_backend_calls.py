# A pytest plugin for bench/run_networkx_tests.sh: counts, per function the backend registers, the
# calls NetworkX's own tests made to it, the ones it ran, and the ones it refused (can_run) or
# passed back with NotImplementedError (NetworkX then ran its own version).
import collections
import functools

counts = collections.defaultdict(collections.Counter)


def pytest_configure(config):
    from tessarn import backend as b

    for name in b._REGISTERED:
        f = getattr(b.BackendInterface, name)

        def wrap(f=f, name=name):
            @functools.wraps(f)
            def inner(*a, **k):
                counts[name]["called"] += 1
                try:
                    r = f(*a, **k)
                except NotImplementedError:
                    counts[name]["not-implemented"] += 1
                    raise
                except Exception:
                    counts[name]["raised"] += 1
                    raise
                counts[name]["ran"] += 1
                return r
            return staticmethod(inner)

        setattr(b.BackendInterface, name, wrap())
    can_run = b.BackendInterface.can_run

    def counted_can_run(name, args, kwargs):
        r = can_run(name, args, kwargs)
        if r is not True:
            counts[name]["refused"] += 1
        return r

    b.BackendInterface.can_run = staticmethod(counted_can_run)


def pytest_terminal_summary(terminalreporter):
    terminalreporter.write_line("tessarn backend calls:")
    for name in sorted(counts):
        terminalreporter.write_line(f"  {name}: {dict(counts[name])}")
