#!/usr/bin/env bash
# Installs what Tessarn needs on a fresh Debian machine (as root): the C++ libraries from Debian, a
# project venv, and the `tessarn` module built into that venv. Without arguments it installs only
# what building and running the module needs (the demo); `--tests` adds the test and fuzzing tools
# and also builds the C++ tests. The CMake build directory (build/py) is kept, so later runs
# rebuild only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
with_tests=0
if [ "${1:-}" = "--tests" ]; then with_tests=1; fi

packages=(g++ cmake pkg-config libre2-dev libabsl-dev zlib1g-dev python3-venv)
if [ $with_tests = 1 ]; then packages+=(clang libgtest-dev); fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# cmake and the venv module may come from outside Debian (pyenv); only install what is truly absent.
if command -v cmake >/dev/null 2>&1; then missing=("${missing[@]/cmake}"); fi
if python3 -c "import venv, ensurepip" >/dev/null 2>&1; then missing=("${missing[@]/python3-venv}"); fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# libFuzzer (for scripts/fuzz.sh) is in clang's runtime package, which clang only recommends.
if [ $with_tests = 1 ]; then
  fuzz_check=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$fuzz_check/f.cc"
  if ! clang++ -fsanitize=fuzzer "$fuzz_check/f.cc" -o "$fuzz_check/f" >/dev/null 2>&1; then
    runtime="libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
    echo "Installing Debian package: $runtime"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$runtime" >/dev/null
  fi
  rm -rf "$fuzz_check"
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
.venv/bin/pip install -q --disable-pip-version-check "pybind11>=3.1,<3.2" scikit-build-core cmake ninja
if [ $with_tests = 1 ]; then
  .venv/bin/pip install -q --disable-pip-version-check pytest pytest-asyncio networkx numpy scipy pandas pyarrow mypy
  # Kùzu is the peer of the differential query tests; they are skipped if it cannot be installed.
  .venv/bin/pip install -q --disable-pip-version-check kuzu || echo "kuzu not installed: differential query tests will be skipped"
fi

# One build serves both: the extension module installed into the venv, and (with --tests) the C++
# tests in build/py.
build_tests=OFF
if [ $with_tests = 1 ]; then build_tests=ON; fi
.venv/bin/pip install -q --disable-pip-version-check --no-build-isolation \
  -C build-dir=build/py -C cmake.define.TESSARN_BUILD_TESTS=$build_tests .
