#!/usr/bin/env bash
# Checks that the sources are formatted in the house style, builds the unit tests, the program and
# the benchmark programs with warnings as errors and runs every test through CTest (each benchmark
# program briefly, with --short), then runs the unit tests again in a build with AddressSanitizer
# and UndefinedBehaviorSanitizer and in one with ThreadSanitizer. The first failure ends the
# script with a non-zero status.

# Started by another shell (sh scripts/...), hand over to bash, which the rest of this file needs.
if [ -z "${BASH_VERSION:-}" ]; then
  command -v bash >/dev/null 2>&1 || { echo "error: $0 needs bash; install bash and run: bash $0" >&2; exit 1; }
  exec bash "$0" "$@"
fi
set -euo pipefail
# The checkout, also when this script is run through a symbolic link to it.
root="$(cd "$(dirname "$(readlink -f -- "${BASH_SOURCE[0]}")")/.." && pwd)"
. "$root/scripts/common.sh"

# run_tests DIR PROGRAM...: the programs are built and CTest runs each of them. Each unit test
# is an entry of its own, so CTest's summary names every test that failed or timed out. The
# entries mostly wait for simulated cameras, so more of them run at once than there are CPUs.
run_tests() {
  local dir="$1"
  shift
  build "$dir" "$@"
  require_programs "$dir" "$@"
  require_test_entries "$dir" "$@"
  if [[ " $* " == *" performanceTestTool "* ]]; then
    require_entries_without_input "$dir" performanceTestTool
  fi
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --parallel "$test_jobs" ||
    fail "tests failed in $dir (CTest's summary above names them)."
}

"$root/scripts/install-deps.sh" build benchmarks format ||
  fail "the packages the build needs could not be installed (the message is above)."

echo "== The house style (.clang-format)"
check_format "$root"

# The benchmark programs, one per source file of bench/ as the build makes them.
benchmark_programs() {
  local src
  for src in "$root"/bench/*.cpp; do
    basename "$src" .cpp
  done
}

echo "== Unit tests, the program's suites and short runs of the benchmark programs"
configure "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTT_BUILD_PROGRAM=ON -DPTT_SANITIZE=OFF \
  -DPTT_WARNINGS_AS_ERRORS=ON
mapfile -t benchmarks < <(benchmark_programs)
run_tests "$root/build" unitTests performanceTestTool "${benchmarks[@]}"

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DPTT_SANITIZE=ON -DPTT_BUILD_PROGRAM=OFF \
  -DPTT_WARNINGS_AS_ERRORS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests "$root/build-sanitize" unitTests

# Optimised a little, as ThreadSanitizer slows the tests' threads down several times over.
echo "== Unit tests under ThreadSanitizer"
configure "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DPTT_SANITIZE=OFF -DPTT_BUILD_PROGRAM=OFF \
  -DPTT_WARNINGS_AS_ERRORS=ON -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
# The first report ends the run with a failure.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 run_tests "$root/build-tsan" unitTests

echo "All tests passed."
