# hello_libbacktrace: the reader that names the frames of an error report's
# call trace, built from GCC's own libbacktrace as Debian ships it in its
# gcc-N-source packages, with our configuration in third_party/libbacktrace.
# Built here rather than taken prebuilt so that every target (Linux on any
# architecture, Windows) gets the same reader with a configuration of ours:
# it reads the program's own image and nothing else (see elf/config.h and
# pe/config.h there).

# Any GCC's libbacktrace builds with that configuration; the one of the
# compiler's own release is preferred, so that the program and its licence
# texts name one GCC, else the newest installed.
set(HELLO_GCC_SOURCE_TARBALL "" CACHE FILEPATH
    "GCC's source tarball from a Debian gcc-N-source package (found under /usr/src/gcc-N when empty)")
if(NOT HELLO_GCC_SOURCE_TARBALL)
    file(GLOB hello_gcc_tarballs /usr/src/gcc-${HELLO_GCC_MAJOR}/gcc-*.tar.xz)
    if(NOT hello_gcc_tarballs)
        file(GLOB hello_gcc_tarballs /usr/src/gcc-*/gcc-*.tar.xz)
    endif()
    list(FILTER hello_gcc_tarballs INCLUDE REGEX "/gcc-[0-9]+/gcc-[0-9.]+(-dfsg)?\\.tar\\.xz$")
    list(SORT hello_gcc_tarballs COMPARE NATURAL)
    if(hello_gcc_tarballs)
        list(POP_BACK hello_gcc_tarballs HELLO_GCC_SOURCE_TARBALL)
    endif()
endif()
if(NOT EXISTS "${HELLO_GCC_SOURCE_TARBALL}")
    message(FATAL_ERROR "GCC's source tarball not found: install Debian's gcc-${HELLO_GCC_MAJOR}-source "
                        "package (any gcc-N-source will do) or set HELLO_GCC_SOURCE_TARBALL")
endif()

# Extracted once per build tree: only libbacktrace, the few headers of GCC's
# include/ it uses, and the runtime library exception, whose text the
# Windows package carries for the libstdc++ and libgcc linked into the
# program. The tarball is large and xz reads it through, so this takes some
# seconds, at the first configure only.
set(hello_gcc_source_dir ${PROJECT_BINARY_DIR}/gcc-source)
set(hello_gcc_stamp ${hello_gcc_source_dir}/extracted-from.txt)
set(hello_gcc_members "gcc-*/libbacktrace/*" "gcc-*/include/*" "gcc-*/COPYING.RUNTIME")
if(EXISTS ${hello_gcc_stamp})
    file(READ ${hello_gcc_stamp} hello_gcc_extracted_from)
endif()
if(NOT "${hello_gcc_extracted_from}" STREQUAL "${HELLO_GCC_SOURCE_TARBALL} ${hello_gcc_members}")
    message(STATUS "Extracting libbacktrace from ${HELLO_GCC_SOURCE_TARBALL}")
    file(REMOVE_RECURSE ${hello_gcc_source_dir})
    file(ARCHIVE_EXTRACT INPUT ${HELLO_GCC_SOURCE_TARBALL} DESTINATION ${hello_gcc_source_dir}
        PATTERNS ${hello_gcc_members})
    file(WRITE ${hello_gcc_stamp} "${HELLO_GCC_SOURCE_TARBALL} ${hello_gcc_members}")
endif()
file(GLOB hello_libbacktrace_dir LIST_DIRECTORIES true ${hello_gcc_source_dir}/gcc-*/libbacktrace)
if(NOT IS_DIRECTORY "${hello_libbacktrace_dir}")
    message(FATAL_ERROR "no libbacktrace in ${HELLO_GCC_SOURCE_TARBALL}")
endif()
cmake_path(GET hello_libbacktrace_dir PARENT_PATH hello_gcc_dir)

# GCC's files for reading DWARF out of the platform's object format; in
# place of the rest, files of ours (program_image_only.c and reader_memory.c
# beside each config.h):
# - the file access in place of posix.c, which opens only what the
#   program's trace may be read from;
# - the file views in place of mmapio.c (ELF) and read.c (PE): read into
#   memory where mmapio.c maps the files, since a mapped page that cannot be
#   had (a file cut short, a read that fails with EIO, a file rewritten
#   while it is read) kills the process by SIGBUS; a read returns an error,
#   and the trace goes without that file. read.c frees a failed view past
#   the allocator and reads every piece of a short read to the view's start;
# - the allocator in place of mmap.c (ELF) and alloc.c (PE), which holds no
#   more than a bound at once, whatever the files claim: on ELF mapped
#   pages, which leave the C library's heap alone; on PE, which has no
#   mmap, malloc, and a vector whose shrinking realloc fails keeps its block.
set(hello_libbacktrace_sources atomic.c dwarf.c fileline.c sort.c state.c)
if(WIN32)
    list(APPEND hello_libbacktrace_sources pecoff.c)
    set(hello_libbacktrace_config ${PROJECT_SOURCE_DIR}/third_party/libbacktrace/pe)
else()
    list(APPEND hello_libbacktrace_sources elf.c)
    set(hello_libbacktrace_config ${PROJECT_SOURCE_DIR}/third_party/libbacktrace/elf)
endif()
set(hello_libbacktrace_own ${hello_libbacktrace_config}/program_image_only.c
    ${hello_libbacktrace_config}/reader_memory.c)
list(TRANSFORM hello_libbacktrace_sources PREPEND ${hello_libbacktrace_dir}/)

add_library(hello_libbacktrace STATIC ${hello_libbacktrace_sources} ${hello_libbacktrace_own})
target_include_directories(hello_libbacktrace
    PRIVATE ${hello_libbacktrace_config} ${hello_libbacktrace_dir} ${hello_gcc_dir}/include
    INTERFACE ${hello_libbacktrace_dir})
target_include_directories(hello_libbacktrace SYSTEM INTERFACE ${hello_libbacktrace_config})
target_compile_definitions(hello_libbacktrace PRIVATE
    BACKTRACE_ELF_SIZE=$<IF:$<EQUAL:${CMAKE_SIZEOF_VOID_P},8>,64,32>)
target_compile_options(hello_libbacktrace PRIVATE -funwind-tables)
# Its paths in the debug information are those of GCC's source tree. Set on
# the files: the compiler takes the last map that matches, and a file's own
# options come after its target's, so this one wins over the build tree's
# maps that hello_hardening brings.
set_source_files_properties(${hello_libbacktrace_sources} PROPERTIES
    COMPILE_OPTIONS -ffile-prefix-map=${hello_gcc_dir}/=gcc/)
target_link_libraries(hello_libbacktrace PRIVATE hello_hardening)
set_target_properties(hello_libbacktrace PROPERTIES C_STANDARD 99)
# Which GCC source the port is built from and where it is extracted, for
# what else takes files from it (the licence texts the packages carry,
# tools/check-packaging): read from the target, and written into the build
# tree for scripts.
set_target_properties(hello_libbacktrace PROPERTIES
    HELLO_GCC_SOURCE_DIR ${hello_gcc_dir}
    HELLO_GCC_SOURCE_TARBALL ${HELLO_GCC_SOURCE_TARBALL})
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/gcc-source-dir.txt
    CONTENT "${hello_gcc_dir}\n")
