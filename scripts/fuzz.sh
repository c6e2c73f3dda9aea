#!/usr/bin/env bash
# Builds the libFuzzer target for the log and snapshot readers (clang, in build/fuzz) and runs it
# for SECONDS (0: until stopped), with any further arguments passed on to libFuzzer:
#   bash scripts/fuzz.sh 60
#   bash scripts/fuzz.sh 3600 -max_len=65536
# It fuzzes a working corpus in build/fuzz/corpus (the seeds of fuzz/corpus copied in; what a run
# finds stays there for the next run), so the checked-in seeds are never modified. A crash, a
# sanitizer report or a single allocation above 64 MiB fails the run and leaves the input in
# build/fuzz/artifacts/. Needs the packages and venv of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [libFuzzer options]}
shift

.venv/bin/cmake -S . -B build/fuzz -G Ninja -DCMAKE_MAKE_PROGRAM="$PWD/.venv/bin/ninja" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARN_BUILD_FUZZ=ON \
  -DTESSARN_BUILD_PYTHON=OFF -DTESSARN_BUILD_TESTS=OFF -DTESSARN_BUILD_BENCHES=OFF >/dev/null
.venv/bin/ninja -C build/fuzz -j2 wal_fuzz

mkdir -p build/fuzz/corpus build/fuzz/artifacts
cp fuzz/corpus/* build/fuzz/corpus/
log=build/fuzz/wal_fuzz.log
echo "Fuzzing the log readers for ${seconds}s (output in $log)"
if ! build/fuzz/fuzz/wal_fuzz build/fuzz/corpus -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=64 -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 "$@" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "wal_fuzz failed; the input is in build/fuzz/artifacts/ (replay: build/fuzz/fuzz/wal_fuzz FILE)" >&2
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$log"
