#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
#   tools/setup.sh           the Linux build
#   tools/setup.sh windows   also the Windows cross build and its tests under Wine: the i386
#                            architecture, deb-src lists (tools/cross-deps.sh builds the
#                            libraries from Debian's sources), mingw-w64 (posix threads), Wine
# Safe to run again: packages and settings already present are left alone.
set -euo pipefail

mode=${1:-linux}
case $mode in
  linux | windows) ;;
  *)
    echo "usage: tools/setup.sh [windows]" >&2
    exit 2
    ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  libclang-rt-14-dev libfuzzer-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libtinyxml2-dev libminizip-dev zlib1g-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev sqlite3 libffi-dev libmspack-dev
  tcl osslsigncode openssl python3 time
)

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
need_update=0

# True when this machine runs 32-bit x86 programs (some virtual machines have no 32-bit mode).
# Asks the kernel directly with a minimal ELF32 program that exits with status 42.
can_run_32bit() {
  local probe status=0
  probe=$(mktemp)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00'`
        `'\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00'`
        `'\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08'`
        `'\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'`
        `'\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >"$probe" # mov ebx,42; exit
  chmod +x "$probe"
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ]
}

enable_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  echo "setup: adding the i386 architecture" >&2
  $sudo dpkg --add-architecture i386
  need_update=1
}

# Source lists next to the binary ones for Debian's own archive, in the deb822 file of a
# current Debian 12 and in a classic sources.list.
enable_deb_src() {
  local sources=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list
  if [ -f "$sources" ] && grep -q '^Types:' "$sources" && grep '^Types:' "$sources" | grep -qv deb-src; then
    echo "setup: enabling source packages in $sources" >&2
    $sudo sed -i '/^Types:/{/deb-src/!s/$/ deb-src/}' "$sources"
    need_update=1
  fi
  if [ -f "$list" ]; then
    local added
    added=$(awk '$1 == "deb" { rest = substr($0, 4); want[rest] = 1 }
                 $1 == "deb-src" { have[substr($0, 8)] = 1 }
                 END { for (r in want) if (!(r in have)) print "deb-src" r }' "$list")
    if [ -n "$added" ]; then
      echo "setup: enabling source packages in $list" >&2
      printf '%s\n' "$added" | $sudo tee -a "$list" >/dev/null
      need_update=1
    fi
  fi
}

if [ "$mode" = windows ]; then
  enable_deb_src
  packages+=(g++-mingw-w64-i686-posix mingw-w64-tools wine dpkg-dev)
  if can_run_32bit; then
    enable_i386
    packages+=(wine32:i386)
  else
    # No 32-bit mode, so no 32-bit Wine either: the tests run a 64-bit build under wine64.
    echo "setup: this machine runs no 32-bit programs; Windows tests will use a 64-bit build" >&2
    packages+=(wine64 g++-mingw-w64-x86-64-posix)
  fi
fi

# One dpkg query for the whole list keeps a run with nothing to do quick.
installed=" $(dpkg-query -W -f='${Package}:${Architecture}=${db:Status-Status} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ $p == *:* ]] || p+=":*" # a plain name may be installed for any architecture (or all)
  # shellcheck disable=SC2053 # the pattern match is meant
  [[ $installed == *" "$p=installed" "* ]] || missing+=("${p%:\*}")
done
[ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
