# Cross build of the Windows program for 64-bit Windows, the twin of mingw-i686.cmake: the
# test build where the machine cannot run 32-bit code (so neither can Wine's 32-bit side).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# SETLET_CROSS_PREFIX names the folder the cross-built libraries were installed into
# (tools/cross-deps.sh --host x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT SETLET_CROSS_PREFIX)
  set(SETLET_CROSS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix-x86_64")
endif()
get_filename_component(SETLET_CROSS_PREFIX "${SETLET_CROSS_PREFIX}" ABSOLUTE)
set(SETLET_CROSS_PREFIX "${SETLET_CROSS_PREFIX}" CACHE PATH "Cross-built libraries")
# try_compile reads this file again in the same process with a cache of its own: hand the
# prefix on, or its default would land in the environment settings below.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SETLET_CROSS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${SETLET_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks at the cross prefix only, never at the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${SETLET_CROSS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
