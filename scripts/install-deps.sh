#!/usr/bin/env bash
# Installs the Debian packages of the sets named as arguments, only those that are missing:
#   build       the compiler, CMake and the libraries the program and the unit tests need
#   benchmarks  Google Benchmark, for the benchmark programs
#   format      clang-format, for formatting the sources
# Without arguments, every set. Each script names only the sets it uses, so one that formats
# nothing runs offline without clang-format.

# Started by another shell (sh scripts/...), hand over to bash, which the rest of this file needs.
if [ -z "${BASH_VERSION:-}" ]; then
  command -v bash >/dev/null 2>&1 || { echo "error: $0 needs bash; install bash and run: bash $0" >&2; exit 1; }
  exec bash "$0" "$@"
fi
set -euo pipefail

fail() {
  echo "error: $*" >&2
  exit 1
}

packages=()
add_set() {
  case "$1" in
    build) packages+=(cmake g++ make pkg-config libfmt-dev libgtest-dev libgmock-dev libtomlplusplus-dev
                      libpci-dev pciutils) ;;
    benchmarks) packages+=(libbenchmark-dev) ;;
    format) packages+=(clang-format) ;;
    *) fail "unknown package set '$1' (known: build, benchmarks, format)" ;;
  esac
}

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build benchmarks format)
for name in "${sets[@]}"; do
  add_set "$name"
done

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "$p"
    fi
  done
}

command -v dpkg-query >/dev/null && command -v apt-get >/dev/null ||
  fail "this is not a Debian system; install these packages or their equivalents yourself: ${packages[*]}"

mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installing ${missing[*]} needs root: run this script as root or install sudo."
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update || fail "apt-get update failed (its message is above)."
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
  fail "apt-get could not install ${missing[*]} (its message is above)."

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] || fail "still not installed after apt-get: ${missing[*]}"
