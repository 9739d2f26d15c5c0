# Cross build of the Windows program: 32-bit, Debian's mingw-w64 compiler (posix threads),
# everything linked statically so setlet.exe runs on a bare Windows machine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# SETLET_CROSS_PREFIX names the folder the cross-built libraries were installed into.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SETLET_CROSS_TRIPLE i686-w64-mingw32)
set(SETLET_CROSS_DEFAULT_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
