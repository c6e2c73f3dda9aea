#!/usr/bin/env bash
# Builds (when needed) and runs the execution-engine micro-benchmarks, then prints one table:
# rows/s on one core for each operator and for the hand-written loop beside it, and their ratio.
#
#   bench/run_exec_bench.sh [build-dir]      (default build/dev; NINJA=... picks the ninja binary)
set -euo pipefail

build=${1:-build/dev}
ninja=${NINJA:-$(command -v ninja || echo .venv/bin/ninja)}
targets=(exec_bench exec_bench_blocking exec_bench_sort)

if [[ ! -f "$build/build.ninja" ]]; then
  echo "no build.ninja in $build: configure it first (see README.md, Development builds)" >&2
  exit 1
fi
"$ninja" -C "$build" -j2 "${targets[@]}" >/dev/null

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for t in "${targets[@]}"; do
  echo "running $t ..." >&2
  if ! "$build/$t" >>"$out"; then
    cat "$out" >&2
    exit 1
  fi
done

# Each program prints its own lines; pick the figures out of them.
awk '
  function row(name, engine, hand, ratio) { printf "%-30s %12s %12s %8s\n", name, engine, hand, ratio }
  BEGIN { row("benchmark", "engine M/s", "hand M/s", "ratio") }
  / rows in, .* engine .* hand loop / {
    for (i = 1; i <= NF; i++) {
      if ($i == "engine") e = $(i + 1)
      if ($i == "loop") h = $(i + 1)
      if ($i == "ratio") r = $(i + 1)
    }
    row($1, e, h, r)
  }
  / operator .* hand loop .* ratio / {
    name = substr($0, 1, index($0, " operator ") - 1)
    sub(/ +$/, "", name)
    for (i = 1; i <= NF; i++) {
      if ($i == "operator" && $(i + 2) == "M") e = $(i + 1)
      if ($i == "loop") h = $(i + 1)
      if ($i == "ratio") r = $(i + 1)
    }
    row(name, e, h, r)
  }
  /^SortOperator/ { se = $(NF - 2) }
  /^tight loop:/ { sh = $(NF - 2) }
  /^operator \/ tight loop:/ { row("sort 1M rows by Int64 key", se, sh, $5) }
' "$out"
