# Cross build of the Windows program for 64-bit Windows, the twin of mingw-i686.cmake: the
# test build where the machine cannot run 32-bit code (so neither can Wine's 32-bit side).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# SETLET_CROSS_PREFIX names the folder the cross-built libraries were installed into
# (tools/cross-deps.sh --host x86_64-w64-mingw32).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SETLET_CROSS_TRIPLE x86_64-w64-mingw32)
set(SETLET_CROSS_DEFAULT_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win-deps/prefix-x86_64")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
