#!/usr/bin/env bash
# Runs NetworkX's own tests for the functions the "tessarn" backend registers, in NetworkX's
# backend-testing mode: every dispatchable call converts its graphs to TessarnGraph and runs the
# backend, or NetworkX's version where the backend refuses the arguments
# (NETWORKX_FALLBACK_TO_NX). Prints pytest's counts and, per registered function, how often the
# backend ran. scripts/test.sh does not run it.
#
#   bash bench/run_networkx_tests.sh [python]     (default: .venv/bin/python)
#
# Needs the package installed with its entry points (pip install .), networkx>=3.4 and scipy.
# Last run (networkx 3.6.1): 831 passed, 2 skipped, 0 failed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
python="${1:-$here/.venv/bin/python}"
# Outside the source tree, so that the installed package is the one imported; --import-mode=append
# keeps NetworkX's conftest from putting site-packages ahead of PYTHONPATH.
cd "$(mktemp -d)"
PYTHONPATH="$here/bench${PYTHONPATH:+:$PYTHONPATH}" NETWORKX_TEST_BACKEND=tessarn NETWORKX_FALLBACK_TO_NX=True \
  "$python" -m pytest -q -p no:cacheprovider -p nx_backend_calls --import-mode=append --pyargs \
  networkx.algorithms.link_analysis \
  networkx.algorithms.centrality \
  networkx.algorithms.components \
  networkx.algorithms.shortest_paths \
  networkx.algorithms.flow \
  networkx.algorithms.traversal \
  networkx.algorithms.tests.test_core \
  networkx.algorithms.tests.test_bridges \
  networkx.algorithms.tests.test_dag
