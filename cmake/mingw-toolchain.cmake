# What the Windows toolchain files share: Debian's mingw-w64 compilers for
# the CMAKE_SYSTEM_PROCESSOR that the including file (mingw-i686.cmake,
# mingw-x86_64.cmake) sets.
#
# The win32 thread model, not posix: the program runs one thread, and the
# posix model would link winpthreads into every executable, with its imports,
# its TLS callback and its licence.
set(CMAKE_SYSTEM_NAME Windows)
set(hello_mingw_triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${hello_mingw_triplet}-gcc-win32)
set(CMAKE_CXX_COMPILER ${hello_mingw_triplet}-g++-win32)
set(CMAKE_RC_COMPILER ${hello_mingw_triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${hello_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
