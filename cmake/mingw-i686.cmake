# Cross-compiles the 32-bit Windows console program with Debian's mingw-w64
# (package g++-mingw-w64-i686-win32).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
