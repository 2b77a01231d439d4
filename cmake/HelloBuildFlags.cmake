# How every target is built: the compiler's release, the hardening, the warnings, the static PIE, the date.

include(${CMAKE_CURRENT_LIST_DIR}/HelloSourceDate.cmake)

# The compiler's GCC release: the one whose libbacktrace is preferred, and
# whose runtime the static program's copyright file names.
string(REGEX MATCH "^[0-9]+" HELLO_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")

# hello_hardening: how the program's code is compiled and linked, whatever
# its language; what the start-up benchmark's C references use too.
add_library(hello_hardening INTERFACE)
# Position-independent code in everything built with it, libraries too: the
# program is a PIE, static or not, and lands at a random address.
set_target_properties(hello_hardening PROPERTIES INTERFACE_POSITION_INDEPENDENT_CODE ON)
target_compile_options(hello_hardening INTERFACE
    # Line tables in every build: the error report's call trace names files
    # and lines from them.
    -g
    # Paths in the program (its error reports, its debug information) are
    # paths inside the source tree, never those of the machine that built it.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
# The same sources give the same bytes in any build directory. The compiler
# takes the last map that matches, so the build tree's maps come after the
# source tree's: a build tree usually lies inside the source tree
# (build/release), and its name must leave no trace. The compiler runs in the
# project's build directory under Ninja and in the target's own under
# Makefiles; both become ".".
if(NOT PROJECT_BINARY_DIR STREQUAL PROJECT_SOURCE_DIR)
    target_compile_options(hello_hardening INTERFACE
        -ffile-prefix-map=${PROJECT_BINARY_DIR}=.
        -ffile-prefix-map=$<TARGET_PROPERTY:BINARY_DIR>=.)
endif()

# hello_stack_capture: what the code a call trace passes through needs of
# its compiler. On 32-bit Windows the system's stack capture follows the
# frame-pointer chain, which those frames must keep; on 64-bit Windows it
# unwinds by the image's unwind tables, which every function has.
add_library(hello_stack_capture INTERFACE)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(hello_stack_capture INTERFACE -fno-omit-frame-pointer)
endif()
target_link_libraries(hello_hardening INTERFACE hello_stack_capture)

if(WIN32)
    # Self-contained (the C++ runtime and libgcc linked in, so only system
    # DLLs are imported), loaded at a random address (ASLR; on 64-bit
    # Windows anywhere in the address space), its data not executable (DEP).
    # Terminal-server aware: without the mark, Windows on a terminal server
    # would give the program per-user copies of the Windows folder's INI
    # files, which it never reads. The time stamp in the header is the
    # build's date, HELLO_SOURCE_DATE_EPOCH (hello_link_as_program): a build
    # at another moment gives the same bytes.
    # The stack protector and fortified calls are left out here: mingw-w64
    # takes them from libssp, which would add ADVAPI32 to the imports.
    target_link_options(hello_hardening INTERFACE
        -static LINKER:--dynamicbase,--nxcompat,--tsaware,--insert-timestamp)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # No structured exception handlers: C++ exceptions unwind by DWARF
        # tables (the dw2 model) and nothing in the image registers a handler
        # of its own, so the loader may refuse any that claims to be in it.
        # (64-bit Windows has no handler chain to mark: its exceptions, C++
        # ones included, unwind by the image's tables.)
        target_link_options(hello_hardening INTERFACE LINKER:--no-seh)
    else()
        target_link_options(hello_hardening INTERFACE LINKER:--high-entropy-va)
    endif()
else()
    # Where the environment's flags choose a fortify level, that one stands:
    # a second definition would only warn.
    if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
        set(hello_fortify_given ON)
    endif()
    target_compile_options(hello_hardening INTERFACE
        -fstack-protector-strong -fstack-clash-protection
        $<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:${hello_fortify_given}>>>:-D_FORTIFY_SOURCE=2>)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
        # Our code gets CET's markers; the program is marked for IBT and
        # shadow stacks only when every object linked in is, which Debian
        # 12's static C library is not.
        target_compile_options(hello_hardening INTERFACE -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
        # Return addresses signed (PAC), and landing pads for indirect branches
        # (BTI). The signing works function by function; the landing pads are
        # enforced only when every object linked in has them, which Debian
        # 12's static C and C++ libraries do not.
        target_compile_options(hello_hardening INTERFACE -mbranch-protection=standard)
    endif()
    # Full RELRO; relative relocations packed (DT_RELR), which a static PIE
    # applies to itself at every start; sections nothing uses dropped.
    # binutils 2.40 packs them on x86 only; elsewhere it warns and ignores it.
    # Not in a dynamic program: its packed relocations need a C library of
    # 2.36 or later, which dpkg-shlibdeps cannot see (no symbol asks for it),
    # so its package's Depends would admit older ones that cannot load it.
    target_link_options(hello_hardening INTERFACE
        LINKER:-z,relro,-z,now,-z,noexecstack,--gc-sections
        $<$<AND:$<BOOL:${HELLO_STATIC_PIE}>,$<NOT:$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},aarch64>>>:LINKER:-z,pack-relative-relocs>)
endif()

if(HELLO_SANITIZE)
    target_compile_options(hello_hardening INTERFACE
        -fsanitize=${HELLO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(hello_hardening INTERFACE -fsanitize=${HELLO_SANITIZE})
endif()

# hello_warnings: the warnings our own code is held to, C and C++.
add_library(hello_warnings INTERFACE)
target_compile_options(hello_warnings INTERFACE
    -Wall -Wextra -Wpedantic $<$<BOOL:${HELLO_WERROR}>:-Werror>
    -Wconversion -Wsign-conversion -Wshadow -Wcast-align -Wnull-dereference
    -Wformat=2 -Wimplicit-fallthrough -Wundef
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)

# hello_build_flags: the above, for the project's C++.
add_library(hello_build_flags INTERFACE)
target_compile_features(hello_build_flags INTERFACE cxx_std_20)
target_link_libraries(hello_build_flags INTERFACE hello_hardening hello_warnings)

# Links `target` as the program is linked, for hello itself and for the
# references that must be linked exactly as it is (the benchmark's, the fault
# sweep's): with the hardening; on Linux as a static PIE, so start-up does
# no dynamic loading and the image still lands at a random address; on
# Windows with the build's date in the environment, since the PE linker
# takes a time stamp from SOURCE_DATE_EPOCH only, whatever the environment
# of the build holds.
function(hello_link_as_program target)
    target_link_libraries(${target} PRIVATE hello_hardening)
    if(HELLO_STATIC_PIE AND NOT WIN32)
        target_link_options(${target} PRIVATE -static-pie)
    endif()
    if(WIN32)
        set(launcher "${CMAKE_COMMAND};-E;env;SOURCE_DATE_EPOCH=${HELLO_SOURCE_DATE_EPOCH}")
        set_target_properties(${target} PROPERTIES
            C_LINKER_LAUNCHER "${launcher}" CXX_LINKER_LAUNCHER "${launcher}")
    endif()
endfunction()
