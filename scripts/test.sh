#!/usr/bin/env bash
# Builds everything and runs every test through CTest, then runs the unit tests again in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer and in one with ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh"

echo "== Build and test"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DPTT_SANITIZE=ON -DPTT_BUILD_PROGRAM=OFF
cmake --build "$root/build-sanitize" -j"$jobs" --target unitTests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-sanitize" --output-on-failure

# Optimised a little, as ThreadSanitizer slows the tests' threads down several times over.
echo "== Unit tests under ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DPTT_BUILD_PROGRAM=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$root/build-tsan" -j"$jobs" --target unitTests
# The first report ends the run with a failure.
TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1 \
  ctest --test-dir "$root/build-tsan" --output-on-failure
