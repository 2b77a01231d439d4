# Cross-compiles the 64-bit Arm Linux program with Debian's cross compiler
# (package g++-aarch64-linux-gnu), and runs what the build makes (the tests,
# and the program they start) under qemu-user (package qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Named by its full path: the process tests exec it themselves, and no
# binfmt_misc registration is there to hand an Arm executable to it. The test
# executables are dynamic; -L gives the emulator the cross C library's root,
# where their loader and shared libraries are.
find_program(HELLO_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HELLO_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
