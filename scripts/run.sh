#!/usr/bin/env bash
# Builds the program (nothing else) and runs it in build/run, where the simulator producer lives.
# Extra arguments go to the program (googletest flags, e.g. --gtest_filter=...).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/common.sh"
build_dir="$root/build"
run_dir="$build_dir/run"

"$root/scripts/install-deps.sh" || fail "the packages the build needs could not be installed (the message is above)."
configure "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTT_BUILD_PROGRAM=ON -DPTT_SANITIZE=OFF >/dev/null
build "$build_dir" performanceTestTool
require_programs "$build_dir" performanceTestTool
[ -f "$run_dir/Mirel.cti" ] || fail "the build did not produce the simulator producer $run_dir/Mirel.cti."

cd "$run_dir"
status=0
"$build_dir/bin/performanceTestTool" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "error: performanceTestTool ended with status $status (googletest's summary is above);" \
       "the reports of the tests that ran are below $run_dir." >&2
  exit "$status"
fi
echo "Reports were written below $run_dir"
