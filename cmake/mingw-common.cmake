# What both Windows toolchain files share: Debian's mingw-w64 compilers of the posix-threads
# flavour for SETLET_CROSS_TRIPLE, and every search confined to the cross-built libraries in
# SETLET_CROSS_PREFIX (default SETLET_CROSS_DEFAULT_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)

set(_triple ${SETLET_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT SETLET_CROSS_PREFIX)
  set(SETLET_CROSS_PREFIX "${SETLET_CROSS_DEFAULT_PREFIX}")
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
