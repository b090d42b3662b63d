#!/usr/bin/env bash
# The format check of scripts/test.sh over a scratch checkout with the project's .clang-format:
# it passes formatted sources and fails on one formatted otherwise.
set -euo pipefail
root="$1"
. "$root/scripts/common.sh"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
cp "$root/.clang-format" "$scratch/"
printf 'int formatted = 1;\n' >"$scratch/src/Formatted.cpp"
printf 'int  badly=1 ;\n' >"$scratch/src/Unformatted.h"
# The check reads what git tracks where there is git, so the scratch checkout tracks its files.
track() {
  if command -v git >/dev/null 2>&1; then
    git -C "$scratch" init -q && git -C "$scratch" add -- "$@"
  fi
}

track src/Formatted.cpp
( check_format "$scratch" ) || { echo "a formatted source failed the check" >&2; exit 1; }
track src/Unformatted.h
if ( check_format "$scratch" ) >"$scratch/messages" 2>&1; then
  echo "a badly formatted source passed the check" >&2
  exit 1
fi
grep -q '^src/Unformatted.h:' "$scratch/messages" ||
  { echo "the check failed without naming the badly formatted source:" >&2; cat "$scratch/messages" >&2; exit 1; }
echo "the check passes formatted sources and fails on a badly formatted one"
