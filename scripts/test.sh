#!/usr/bin/env bash
# Runs every test: the C++ tests (ctest), the same tests built with the address and undefined
# behaviour sanitizers (build/asan, tests only), the Python tests (pytest), the type stubs against
# the installed module (stubtest) and against typed user code (mypy --strict), then a minute of
# fuzzing the log and snapshot readers (build/fuzz, clang).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
PATH="$PWD/.venv/bin:$PATH" ctest --test-dir build/py --output-on-failure -j2
.venv/bin/cmake -S . -B build/asan -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja" \
  -DCMAKE_BUILD_TYPE=Debug -DTESSARN_SANITIZE=ON -DTESSARN_BUILD_PYTHON=OFF \
  -DTESSARN_BUILD_TESTS=ON -DTESSARN_BUILD_BENCHES=OFF >/dev/null
.venv/bin/ninja -C build/asan -j2 tessarn_tests
PATH="$PWD/.venv/bin:$PATH" ctest --test-dir build/asan --output-on-failure -j2
.venv/bin/python -m pytest -q tests/python
.venv/bin/python -m mypy.stubtest tessarn --mypy-config-file pyproject.toml --allowlist tests/stubtest_allowlist.txt
.venv/bin/python -m mypy --strict python/tessarn/__init__.pyi tests/typing/usage.py
bash scripts/fuzz.sh 60
