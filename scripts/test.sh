#!/usr/bin/env bash
# Runs every test: the C++ tests (ctest), then the Python tests (pytest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
PATH="$PWD/.venv/bin:$PATH" ctest --test-dir build/py --output-on-failure -j2
.venv/bin/python -m pytest -q tests/python
