#!/usr/bin/env bash
# Cross-builds the libraries the Windows program links, statically, with Debian's
# posix-threads mingw-w64 compilers, from Debian's own source packages:
#   tools/cross-deps.sh [--host TRIPLE] [PREFIX]
# TRIPLE is i686-w64-mingw32 (the product, default; PREFIX defaults to build-win-deps/prefix)
# or x86_64-w64-mingw32 (PREFIX defaults to build-win-deps/prefix-x86_64).
# Sources are fetched with `apt-get source` into build-win-deps/src (needs the deb-src lists
# and dpkg-dev: `tools/setup.sh windows`). Only the libraries are built: no tests, tools or
# documentation of those projects. Each library leaves a stamp in PREFIX/.stamps holding the
# Debian source version it was built from and this recipe's revision, so a second run only
# checks the stamps. Consumers use the toolchain file cmake/mingw-<arch>.cmake with
# SETLET_CROSS_PREFIX=PREFIX; plain find_package(ZLIB|CURL|GTest|Threads) and
# pkg_check_modules(jsoncpp|tinyxml2|minizip|libffi) then find everything here.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=$repo/build-win-deps
host=i686-w64-mingw32
if [ "${1:-}" = --host ]; then
  host=${2:?--host needs a target triple}
  shift 2
fi
case $host in
  i686-w64-mingw32) default_prefix=$work/prefix toolchain=$repo/cmake/mingw-i686.cmake ;;
  x86_64-w64-mingw32) default_prefix=$work/prefix-x86_64 toolchain=$repo/cmake/mingw-x86_64.cmake ;;
  *)
    echo "cross-deps: unknown host '$host' (i686-w64-mingw32 or x86_64-w64-mingw32)" >&2
    exit 2
    ;;
esac
prefix=${1:-$default_prefix}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
src_root=$work/src
build_root=$work/build/$host
stamps=$prefix/.stamps
logs=$work/logs/$host

# Bump when a recipe below changes, so every library is built again.
recipe_revision=1

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
jobs=$(nproc 2>/dev/null || echo 2)

say() { printf 'cross-deps: %s\n' "$*" >&2; }
die() {
  say "FAILED: $*"
  exit 1
}

# Runs a build step with its output in the library's log; shows the log's end on failure.
run_logged() { # library, command...
  local lib=$1 log=$logs/$1.log
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "$lib: '$*' failed (full log: $log)"
  fi
}

check_tools() {
  local missing=()
  for tool in "$CC" "$CXX" "$AR" "$RANLIB" cmake ninja make apt-get dpkg-source; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || die "missing ${missing[*]}: run tools/setup.sh windows first"
}

# apt rebuilds its whole package cache on every call where the binary cache is switched off
# (as in Debian's container images), some seconds each time: it keeps one here instead, which
# it renews by itself when the package lists change.
apt_options=(-o "Dir::Cache::pkgcache=$work/apt-cache/pkgcache.bin"
  -o "Dir::Cache::srcpkgcache=$work/apt-cache/srcpkgcache.bin")
mkdir -p "$work/apt-cache"

# Source versions the configured deb-src lists offer, per package, newest first; apt is asked
# once, for every package, and only when a stamp needs it.
declare -A offered_versions
versions_loaded=0
load_versions() {
  [ "$versions_loaded" -eq 1 ] && return 0
  versions_loaded=1
  local pkg version
  while read -r pkg version; do
    offered_versions[$pkg]="${offered_versions[$pkg]:-} $version"
  done < <(apt-cache "${apt_options[@]}" madison "${packages[@]}" 2>/dev/null |
    awk -F'|' '$3 ~ /Sources/ {gsub(/ /, "", $1); gsub(/ /, "", $2); print $1, $2}' | sort -u)
}

source_versions() { # package
  load_versions
  # dpkg's own ordering, not sort -V: epochs and ~ have rules of their own.
  local sorted=() v i
  for v in ${offered_versions[$1]:-}; do
    i=${#sorted[@]}
    sorted+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[$((i - 1))]}" lt "$v"; do
      sorted[i]=${sorted[$((i - 1))]}
      i=$((i - 1))
    done
    sorted[i]=$v
  done
  [ ${#sorted[@]} -eq 0 ] || printf '%s\n' "${sorted[@]}"
}

# Fetches and unpacks a source package into src/PACKAGE, newest version first; an index entry
# whose files the mirror no longer serves falls back to the next version. Files downloaded
# before are kept and reused by apt-get. Prints the unpacked folder.
fetch_source() { # library, package
  local lib=$1 pkg=$2 dir=$src_root/$2 v
  mkdir -p "$dir"
  for v in $(source_versions "$pkg"); do
    find "$dir" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
    if (cd "$dir" && apt-get "${apt_options[@]}" source -qq "$pkg=$v") >>"$logs/$lib.log" 2>&1; then
      find "$dir" -mindepth 1 -maxdepth 1 -type d | sed -n 1p
      return 0
    fi
    say "$lib: $pkg $v could not be fetched, trying an older version"
  done
  tail -n 20 "$logs/$lib.log" >&2
  die "$lib: no source of '$pkg' could be fetched (deb-src lists missing? run tools/setup.sh windows)"
}

# The stamp names the newest source version on offer when the library was built (the one
# asked for first) and the version actually built, with the recipe revision.
stamp_text() { # offered-version
  printf 'offered=%s revision=%s\n' "$1" "$recipe_revision"
}

# Builds LIBRARY from Debian source PACKAGE with the function build_LIBRARY unless its stamp
# says the same source and recipe were built already.
# A stamp of this recipe no older than the package lists: they offer nothing new, and apt
# need not be asked.
stamp_fresh() { # library
  local stamp=$stamps/$1
  [ -f "$stamp" ] && head -n 1 "$stamp" | grep -q " revision=$recipe_revision\$" &&
    [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Sources*' -newer "$stamp" -print -quit)" ]
}

build_library() { # library, package
  local lib=$1 pkg=$2 offered stamp=$stamps/$1
  if stamp_fresh "$lib"; then
    say "$lib: up to date ($(sed -n 2p "$stamp"))"
    return 0
  fi
  load_versions
  offered=$(source_versions "$pkg" | sed -n 1p)
  [ -n "$offered" ] || die "$lib: apt knows no source package '$pkg' (deb-src lists missing? run tools/setup.sh windows)"
  if [ -f "$stamp" ] && head -n 1 "$stamp" | grep -qxF "$(stamp_text "$offered")"; then
    touch "$stamp"
    say "$lib: up to date ($(sed -n 2p "$stamp"))"
    return 0
  fi
  mkdir -p "$logs" "$stamps"
  : >"$logs/$lib.log"
  local start=$SECONDS srcdir version
  srcdir=$(fetch_source "$lib" "$pkg")
  version=$(dpkg-parsechangelog -l "$srcdir/debian/changelog" -S Version 2>/dev/null || echo unknown)
  say "$lib: building $pkg $version"
  rm -rf "${build_root:?}/$lib"
  mkdir -p "$build_root/$lib"
  "build_$lib" "$srcdir" "$build_root/$lib"
  { stamp_text "$offered"; printf 'built=%s %s\n' "$pkg" "$version"; } >"$stamp"
  say "$lib: done in $((SECONDS - start)) s"
}

cmake_build() { # library, source, build folder, cmake options...
  local lib=$1 srcdir=$2 dir=$3
  shift 3
  run_logged "$lib" cmake -S "$srcdir" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSETLET_CROSS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  run_logged "$lib" cmake --build "$dir" -j "$jobs"
  run_logged "$lib" cmake --install "$dir"
}

# pkg-config files list a library's own dependencies under Libs, not Libs.private, so that
# pkg_check_modules (which never asks for --static) links a static archive completely.
pc_set() { # file, field, value
  sed -i "s|^$2:.*|$2: $3|" "$1"
  grep -q "^$2: " "$1" || printf '%s: %s\n' "$2" "$3" >>"$1"
}

build_zlib() { # source, build folder
  # Debian's repacked zlib source has no win32/ folder, so neither win32/Makefile.gcc nor the
  # CMake build (it wants win32/zlib1.rc) works: the configure script knows mingw.
  local srcdir=$1
  (
    cd "$srcdir"
    run_logged zlib env CHOST=$host CFLAGS="-O2" ./configure --static --prefix="$prefix" --libdir="$prefix/lib"
    run_logged zlib make -j "$jobs" libz.a
    run_logged zlib make install
  )
  [ -f "$prefix/lib/libz.a" ] && [ -f "$prefix/lib/pkgconfig/zlib.pc" ] || die "zlib: nothing installed"
}

build_minizip() { # source, build folder
  # The library is five C files: compiled here directly rather than through automake.
  local srcdir=$1 dir=$2 f
  local files=(ioapi mztools unzip zip iowin32)
  for f in "${files[@]}"; do
    run_logged minizip "$CC" -O2 -Wall -I"$prefix/include" -c "$srcdir/$f.c" -o "$dir/$f.o"
  done
  local objects=()
  for f in "${files[@]}"; do objects+=("$dir/$f.o"); done
  run_logged minizip "$AR" rcs "$dir/libminizip.a" "${objects[@]}"
  install -d "$prefix/include/minizip" "$prefix/lib/pkgconfig"
  install -m 644 "$dir/libminizip.a" "$prefix/lib"
  for f in crypt ioapi mztools unzip zip iowin32; do
    install -m 644 "$srcdir/$f.h" "$prefix/include/minizip"
  done
  # Headers under include/minizip, as Debian's libminizip-dev installs them.
  cat >"$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: Minizip zip file manipulation library
Version: $(sed -n 's/^AC_INIT(\[minizip\], \[\([^]]*\)\].*/\1/p' "$srcdir/configure.ac" | head -n 1)
Requires: zlib
Libs: -L\${libdir} -lminizip
Cflags: -I\${includedir}
EOF
}

build_jsoncpp() { # source, build folder
  cmake_build jsoncpp "$1" "$2" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
  [ -f "$prefix/lib/pkgconfig/jsoncpp.pc" ] || die "jsoncpp: no jsoncpp.pc installed"
}

build_tinyxml2() { # source, build folder
  cmake_build tinyxml2 "$1" "$2" -Dtinyxml2_BUILD_TESTING=OFF
  [ -f "$prefix/lib/pkgconfig/tinyxml2.pc" ] || die "tinyxml2: no tinyxml2.pc installed"
}

build_libffi() { # source, build folder
  local srcdir=$1 dir=$2
  (
    cd "$dir"
    run_logged libffi "$srcdir/configure" --host=$host --prefix="$prefix" --libdir="$prefix/lib" \
      --disable-shared --enable-static --disable-docs --disable-multi-os-directory \
      CFLAGS="-O2"
    run_logged libffi make -j "$jobs"
    run_logged libffi make install
  )
  local pc=$prefix/lib/pkgconfig/libffi.pc
  [ -f "$pc" ] || die "libffi: no libffi.pc installed"
  # Upstream's file names no library folder; the consumer's linker must find libffi.a here.
  pc_set "$pc" Libs "-L\${libdir} -lffi"
}

build_curl() { # source, build folder
  # Debian's series ends in two patches that rename the library for its GnuTLS and NSS
  # flavours; they touch only automake files, which the CMake build does not read.
  cmake_build curl "$1" "$2" -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
  fix_curl_pc
}

# A static libcurl wants CURL_STATICLIB in every consumer and the Windows libraries it calls
# at link time. Its CMake package carries both; its .pc file has neither the define nor, under
# Libs, the libraries (Libs.private lists them, mixed with the compiler's own start-up ones).
fix_curl_pc() {
  local targets=$prefix/lib/cmake/CURL/CURLTargets.cmake pc=$prefix/lib/pkgconfig/libcurl.pc deps
  [ -f "$pc" ] && [ -f "$targets" ] || die "curl: no libcurl.pc or CMake package installed"
  grep -q 'INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB"' "$targets" ||
    die "curl: its CMake package does not define CURL_STATICLIB for consumers"
  deps=$(sed -n 's/.*INTERFACE_LINK_LIBRARIES "\(.*\)"/\1/p' "$targets" | grep -o 'LINK_ONLY:[^>]*' |
    sed 's/^LINK_ONLY://; s/^ZLIB::ZLIB$/z/; s/^/-l/' | tr '\n' ' ')
  pc_set "$pc" Cflags "-I\${includedir} -DCURL_STATICLIB"
  pc_set "$pc" Libs "-L\${libdir} -lcurl ${deps% }"
  pc_set "$pc" Libs.private ""
}

build_googletest() { # source, build folder
  cmake_build googletest "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF \
    -Dgtest_build_samples=OFF -Dgmock_build_tests=OFF
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] || die "googletest: no GTest CMake package installed"
}

# Library and Debian source package; zlib comes first: minizip and curl build against it.
libraries=(zlib:zlib minizip:minizip jsoncpp:libjsoncpp tinyxml2:tinyxml2 libffi:libffi curl:curl
  googletest:googletest)
packages=("${libraries[@]#*:}")

check_tools
say "building for $host into $prefix"
started=$SECONDS
# zlib first, then the others side by side: much of each build is a configure step that
# compiles its probes one at a time, so two cores are used best by several builds at once.
for entry in "${libraries[@]}"; do
  stamp_fresh "${entry%%:*}" || load_versions # once, before the builds fork
done
build_library zlib zlib
pids=() names=()
for entry in "${libraries[@]:1}"; do
  build_library "${entry%%:*}" "${entry#*:}" &
  pids+=($!) names+=("${entry%%:*}")
done
failed=()
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
[ ${#failed[@]} -eq 0 ] || die "${failed[*]} failed (logs in $logs)"
say "all libraries ready in $((SECONDS - started)) s"
