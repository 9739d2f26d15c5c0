#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
#   tools/setup.sh           the Linux build
#   tools/setup.sh windows   also the Windows cross build and its tests under Wine: deb-src
#                            lists (tools/cross-deps.sh builds the libraries from Debian's
#                            sources), mingw-w64 (posix threads), Wine with its 32-bit side
#                            (the i386 architecture, wine32:i386). Where the kernel runs no
#                            32-bit code it first sets up qemu-user to run it (see below).
# Says what it changes on the system before it does it. Safe to run again: packages and
# settings already present are left alone.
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
export DEBIAN_FRONTEND=noninteractive

# shellcheck source=tools/arch32.sh
source "$(dirname "$0")/arch32.sh"

say() { echo "setup: $*" >&2; }

enable_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  say "adding the i386 architecture to dpkg (dpkg --add-architecture i386)"
  $sudo dpkg --add-architecture i386
  need_update=1
}

# Source lists next to the binary ones for Debian's own archive, in the deb822 file of a
# current Debian 12 and in a classic sources.list.
enable_deb_src() {
  local sources=/etc/apt/sources.list.d/debian.sources list=/etc/apt/sources.list
  if [ -f "$sources" ] && grep -q '^Types:' "$sources" && grep '^Types:' "$sources" | grep -qv deb-src; then
    say "enabling source packages in $sources"
    $sudo sed -i '/^Types:/{/deb-src/!s/$/ deb-src/}' "$sources"
    need_update=1
  fi
  if [ -f "$list" ]; then
    local added
    added=$(awk '$1 == "deb" { rest = substr($0, 4); want[rest] = 1 }
                 $1 == "deb-src" { have[substr($0, 8)] = 1 }
                 END { for (r in want) if (!(r in have)) print "deb-src" r }' "$list")
    if [ -n "$added" ]; then
      say "enabling source packages in $list"
      printf '%s\n' "$added" | $sudo tee -a "$list" >/dev/null
      need_update=1
    fi
  fi
}

# --- An emulator for 32-bit programs, where the kernel runs none ------------------------------
# Wine's 32-bit side is 32-bit Linux code. A kernel without its 32-bit mode refuses it (and
# Wine's WoW64 mode too, which still needs 32-bit code segments); qemu-user runs it once
# registered with binfmt_misc for i386 programs. Debian 12's own qemu (7.2) now and then
# crashes inside Wine, so qemu 9 or later is taken, from the backports suite where needed.
qemu_good_version=1:9

# Prints the path of an installed qemu-i386 of a good version, if there is one.
good_qemu() {
  local path owner version
  for path in /usr/bin/qemu-i386 /usr/bin/qemu-i386-static; do
    [ -x "$path" ] || continue
    owner=$(dpkg-query -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
    version=$(dpkg-query -W -f='${Version}' "$owner" 2>/dev/null || true)
    if [ -n "$version" ] && dpkg --compare-versions "$version" ge "$qemu_good_version"; then
      echo "$path"
      return 0
    fi
  done
  return 0
}

# The package manager is asked to wait up to ten minutes for another install (an unattended
# upgrade, a second set-up) to release its lock instead of failing at once.
apt_get() {
  $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# Installs the packages (name or name/suite) after naming the installed packages this would
# upgrade (an i386 library, for one, takes its amd64 twin to the same version).
install_saying_upgrades() { # package...
  local upgrades
  upgrades=$(apt_get install -s --no-install-recommends "$@" 2>/dev/null |
    awk '$1 == "Inst" && $3 ~ /^\[/ { printf " %s %s", $2, $3 }')
  [ -z "$upgrades" ] || say "installing $* also upgrades these installed packages:$upgrades"
  apt_get install -y -qq --no-install-recommends "$@"
}

install_qemu() {
  local codename candidate suite
  apt_get update -qq
  candidate=$(apt-cache policy qemu-user 2>/dev/null | awk '$1 == "Candidate:" { print $2 }')
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] &&
    dpkg --compare-versions "$candidate" ge "$qemu_good_version"; then
    say "installing qemu-user $candidate (user-mode emulation of 32-bit programs)"
    install_saying_upgrades qemu-user
    return
  fi
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  suite=$codename-backports
  if ! grep -rqs -- "$suite" /etc/apt/sources.list /etc/apt/sources.list.d; then
    # Nothing is installed or upgraded from backports unless asked for by name, so the
    # suite changes nothing else on the machine.
    say "adding Debian's $suite suite to apt ($suite.sources), for qemu-user only"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\n%s\n' \
      "$suite" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $sudo tee "/etc/apt/sources.list.d/$suite.sources" >/dev/null
    apt_get update -qq
  fi
  say "installing qemu-user from $suite (user-mode emulation of 32-bit programs)"
  install_saying_upgrades "qemu-user/$suite"
}

# Registers qemu-i386 for i386 ELF programs as qemu's own binfmt set-up does for foreign
# architectures: O hands it the opened program, C keeps set-id semantics, F opens the
# emulator now, so that it works in other mount namespaces and chroots too. The entry lasts
# until the machine restarts; this script registers it again then.
register_qemu() { # emulator path
  local dir=/proc/sys/fs/binfmt_misc
  if [ ! -e "$dir/register" ]; then
    say "mounting binfmt_misc on $dir"
    $sudo mount -t binfmt_misc binfmt_misc "$dir" || return 1
  fi
  if [ -e "$dir/qemu-i386" ]; then
    say "enabling the binfmt_misc entry qemu-i386 ($(sed -n 's/^interpreter //p' "$dir/qemu-i386"))"
    echo 1 | $sudo tee "$dir/qemu-i386" >/dev/null
    return
  fi
  say "registering $1 with binfmt_misc for i386 programs (entry qemu-i386, until the next restart)"
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:'`
    `'\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$1:OCF" |
    $sudo tee "$dir/register" >/dev/null
}

# Sets up the emulator on a machine that runs no 32-bit code; true when it then does.
set_up_emulator() {
  [ "$(dpkg --print-architecture)" = amd64 ] || return 1
  say "this machine runs no 32-bit programs: setting up qemu-user to run Wine's 32-bit side"
  local qemu
  qemu=$(good_qemu)
  if [ -z "$qemu" ]; then
    install_qemu || return 1
    qemu=$(good_qemu)
    [ -n "$qemu" ] || return 1
  fi
  register_qemu "$qemu" || return 1
  [ "$(arch32_mode)" = emulated ]
}

if [ "$mode" = windows ]; then
  enable_deb_src
  packages+=(g++-mingw-w64-i686-posix mingw-w64-tools wine dpkg-dev)
  arch32=$(arch32_mode)
  if [ "$arch32" = none ]; then
    if set_up_emulator; then
      arch32=emulated
    else
      say "no emulator could be set up for 32-bit programs"
    fi
  fi
  case $arch32 in
    native)
      enable_i386
      packages+=(wine32:i386)
      ;;
    emulated)
      # The emulator is registered before any i386 package is installed: their install
      # scripts are 32-bit programs too. Without Wine's preloader each Wine process spends
      # about a minute in emulated mmap calls before it starts; gcc's 32-bit side builds the
      # library the Windows stage preloads into Wine (tools/wine_trapno.c).
      say "32-bit programs run through the registered emulator $(arch32_emulator)"
      enable_i386
      packages+=(wine32:i386 wine32-preloader:i386 gcc-multilib)
      ;;
    none)
      # No 32-bit Wine: the tests run a 64-bit build under wine64.
      say "this machine runs no 32-bit programs; Windows tests will use a 64-bit build"
      packages+=(wine64 g++-mingw-w64-x86-64-posix)
      ;;
  esac
fi

# One dpkg query for the whole list keeps a run with nothing to do quick. A plain name counts
# when installed for any architecture (or all), name:arch only for that architecture.
declare -A installed=()
while IFS='=' read -r name status; do
  [ "$status" = installed ] || continue
  installed[$name]=1
  installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package}:${Architecture}=${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ] && exit 0

apt_get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
say "installing ${missing[*]}"
install_saying_upgrades "${missing[@]}"
