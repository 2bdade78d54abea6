#!/usr/bin/env bash
# Installs, builds and runs every test:
#   0. the include-layer check (scripts/check-layers.sh);
#   1. the whole test tree under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the whole test tree again under ThreadSanitizer;
#   3. the benchmarks built optimised and run once briefly, so that they keep working;
#   4. a load-test smoke run from that optimised tree: the sample host and the load test against each other on
#      127.0.0.1, 50 clients for 5 seconds (a non-zero exit of the load test fails the stage);
#   5. every fuzz target for a bounded time over its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

echo "== include layers"
bash scripts/check-layers.sh

scripts/install-deps.sh

configure() { # <dir> <cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
}

echo "== tests (address, undefined)"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

echo "== tests (thread)"
# The tree configures the libraries and the tests only (no benchmarks, no fuzz targets).
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_SANITIZE=thread
cmake --build build/tsan -j "$jobs"
# ThreadSanitizer keeps its shadow memory at fixed addresses; with the wide mmap randomisation of recent kernels
# (vm.mmap_rnd_bits above 28) a library can be mapped there and every test dies with "unexpected memory mapping".
# The tests therefore run without address-space randomisation (setarch -R, inherited by every test process). Where
# that is refused (a container's seccomp filter may), a root run lowers vm.mmap_rnd_bits to 28 for the stage and
# puts it back afterwards.
tsan_run=()
rnd_bits=/proc/sys/vm/mmap_rnd_bits
rnd_saved=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
  tsan_run=(setarch "$(uname -m)" -R)
elif [ "$(id -u)" -eq 0 ] && [ -w "$rnd_bits" ] && [ "$(cat "$rnd_bits")" -gt 28 ]; then
  rnd_saved=$(cat "$rnd_bits")
  trap 'echo "$rnd_saved" >"$rnd_bits"' EXIT
  echo 28 >"$rnd_bits"
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  "${tsan_run[@]}" ctest --test-dir build/tsan -j "$jobs" --output-on-failure
if [ -n "$rnd_saved" ]; then
  echo "$rnd_saved" >"$rnd_bits"
  trap - EXIT
fi

echo "== benchmarks (smoke run)"
configure build/bench -DCMAKE_BUILD_TYPE=Release -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_BENCH=ON
cmake --build build/bench -j "$jobs"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null
done

echo "== load-test smoke run"
scripts/loadtest-pair.sh build/bench/tools --clients 50 --duration 5
scripts/loadtest-pair.sh build/bench/tools --transport udp --clients 50 --duration 5

echo "== fuzz targets"
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARNWELL_SANITIZE=address,undefined -DTARNWELL_BUILD_TESTS=OFF -DTARNWELL_BUILD_FUZZ=ON
cmake --build build/fuzz -j "$jobs"
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); name=${name#fuzz_}
  mkdir -p "build/fuzz/corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$f" -max_total_time="${TARNWELL_FUZZ_SECONDS:-20}" -print_final_stats=0 "build/fuzz/corpus/$name" "${seeds[@]}" \
    2>"build/fuzz/$name.log" || { tail -n 60 "build/fuzz/$name.log"; exit 1; }
done

echo "all test stages passed"
