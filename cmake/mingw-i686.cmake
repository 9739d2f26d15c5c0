# Cross build of the Windows program: 32-bit, Debian's mingw-w64 compiler (posix threads),
# everything linked statically so setlet.exe runs on a bare Windows machine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# SETLET_CROSS_PREFIX names the folder the cross-built libraries were installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT SETLET_CROSS_PREFIX)
  set(SETLET_CROSS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix")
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
