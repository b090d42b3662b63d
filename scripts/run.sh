#!/usr/bin/env bash
# Builds the program (nothing else) and runs it in build/run, where the simulator producer lives.
# Extra arguments go to the program (googletest flags, e.g. --gtest_filter=...).

# Started by another shell (sh scripts/...), hand over to bash, which the rest of this file needs.
if [ -z "${BASH_VERSION:-}" ]; then
  command -v bash >/dev/null 2>&1 || { echo "error: $0 needs bash; install bash and run: bash $0" >&2; exit 1; }
  exec bash "$0" "$@"
fi
set -euo pipefail
# The checkout, also when this script is run through a symbolic link to it.
root="$(cd "$(dirname "$(readlink -f -- "${BASH_SOURCE[0]}")")/.." && pwd)"
. "$root/scripts/common.sh"
build_dir="$root/build"
run_dir="$build_dir/run"

# The program alone: no benchmark library, no formatter.
"$root/scripts/install-deps.sh" build || fail "the packages the build needs could not be installed (the message is above)."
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
