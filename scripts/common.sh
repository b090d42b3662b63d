# Shared by the scripts (sourced, not run): failures that stop with a message, the check of a
# build folder, configuring, building and the checks that what is run was really built.
# The sourcing script sets root (the checkout) first.

fail() {
  echo "error: $*" >&2
  exit 1
}

# Build jobs: one per CPU, or PTT_JOBS (a positive whole number) on a machine shared with others.
# The tests mostly wait for simulated cameras, so four times as many of them run at once.
jobs="${PTT_JOBS:-$(nproc)}"
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || fail "PTT_JOBS must be a positive whole number (the build's job count), not '$jobs'."
test_jobs=$((4 * jobs))

# CMake refuses a build folder made from another checkout or moved since it was configured, and
# its message suggests no remedy. Name the folder to delete; it may hold a user's work, so it is
# not deleted here.
check_build_dir() {
  local dir="$1" cache="$1/CMakeCache.txt" source made_in
  [ -f "$cache" ] || return 0
  source="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")"
  made_in="$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")"
  if [ -n "$source" ] && [ "$(realpath -m -- "$source")" != "$(realpath -- "$root")" ]; then
    fail "the build folder $dir was configured from the source folder $source, not from $root." \
         "Delete the folder $dir and run again."
  fi
  if [ -n "$made_in" ] && [ "$(realpath -m -- "$made_in")" != "$(realpath -- "$dir")" ]; then
    fail "the build folder $dir was configured as $made_in and has been moved or copied since." \
         "Delete the folder $dir and run again."
  fi
}

# configure DIR OPTION...: every option the caller needs is passed each time, so a folder
# configured otherwise before is set right again.
configure() {
  local dir="$1"
  shift
  check_build_dir "$dir"
  cmake -S "$root" -B "$dir" "$@" || fail "configuring $dir failed (CMake's message is above)."
}

# build DIR TARGET...
build() {
  local dir="$1"
  shift
  cmake --build "$dir" -j"$jobs" --target "$@" || fail "building $* in $dir failed (the message is above)."
}

# require_programs DIR NAME...: the programs that are about to run exist in DIR/bin.
require_programs() {
  local dir="$1" name
  shift
  for name in "$@"; do
    [ -x "$dir/bin/$name" ] || fail "the build did not produce $dir/bin/$name."
  done
}

# require_test_entries DIR NAME...: CTest of DIR runs each program NAME in at least one entry.
# Entries are matched by the program they run, not counted or named: the unit tests and the
# program's tests are registered one entry each (the program's through a launcher, so the
# program's path stands among the command's arguments), the benchmark programs one entry each,
# and a program registered by nobody fails (so does one whose tests were never listed: its entry
# runs a placeholder, not the program).
require_test_entries() {
  local dir="$1" listing name command count
  shift
  listing="$(ctest --test-dir "$dir" -N -V)" || fail "CTest cannot list the tests of $dir."
  for name in "$@"; do
    count=0
    while IFS= read -r command; do
      case "$command" in
        *"/bin/$name" | *"/bin/$name "* | *"/bin/$name\""*) count=$((count + 1)) ;;
      esac
    done < <(sed -n 's/^[0-9]*: Test command: //p' <<<"$listing")
    if [ "$count" -eq 0 ]; then
      fail "CTest in $dir has no entry that runs $name, so its tests would be skipped." \
           "Its CMake option may be off: configure $dir again with the options of this script."
    fi
    echo "CTest entries that run $name: $count"
  done
}

# require_entries_without_input DIR NAME: each CTest entry of DIR that runs the program NAME runs
# one of its tests, alone, with a timeout of its own and /dev/null as standard input (a key typed
# during the run would otherwise meet a prompt nobody sees); the launcher really gives it no input.
require_entries_without_input() {
  local dir="$1" name="$2" listing launcher="$root/test/runWithoutInput.sh"
  listing="$(mktemp)"
  ctest --test-dir "$dir" --show-only=json-v1 >"$listing" || { rm -f "$listing"; fail "CTest cannot list the tests of $dir."; }
  cmake -D LISTING="$listing" -D PROGRAM="$name" -D LAUNCHER="$(basename "$launcher")" \
    -P "$root/scripts/checkProgramEntries.cmake" || { rm -f "$listing"; fail "the CTest entries of $name in $dir are not as they must be (above)."; }
  rm -f "$listing"
  # A here-string, not a pipe: the launched shell reads nothing, and a writer into a pipe it never
  # read could die of SIGPIPE first, which pipefail would report as a failure of the check.
  /bin/sh "$launcher" /bin/sh -c 'if read -r line; then exit 1; fi' <<<'k' ||
    fail "$launcher hands its standard input on; the tests of $name would see keys typed meanwhile."
}

# source_files DIR: the C++ sources that the checkout DIR tracks, or every one below its src/,
# test/ and bench/ where there is no git; separated by NUL characters.
source_files() {
  local dir="$1"
  if command -v git >/dev/null 2>&1 && git -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$dir" ls-files -z -- '*.cpp' '*.h'
  else
    (cd "$dir" && find src test bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null)
  fi
}

# check_format DIR: every source of DIR is formatted as its .clang-format says.
check_format() {
  local dir="$1"
  command -v clang-format >/dev/null 2>&1 || fail "clang-format is missing: scripts/install-deps.sh format installs it."
  (cd "$dir" && source_files "$dir" | xargs -0 -r clang-format --dry-run --Werror) ||
    fail "the sources named above differ from the house style in $dir/.clang-format; format them with:" \
         "git ls-files '*.cpp' '*.h' | xargs clang-format -i"
}
