#!/usr/bin/env bash
# Builds the program and runs it in build/run, where the simulator producer lives.
# Extra arguments go to the program (googletest flags, e.g. --gtest_filter=...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)"
cd "$root/build/run"
status=0
"$root/build/bin/performanceTestTool" "$@" || status=$?
echo "Reports were written below $root/build/run"
exit $status
