# Where `cmake --install` puts the program, and the packages CPack makes of
# that: a .deb and a .tar.gz on Linux, a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
    install(TARGETS hello RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
    # What the code linked into hello.exe asks to be carried with it in
    # binary form, beside our own licence: libbacktrace's BSD licence (from
    # the source it is built from), the mingw-w64 runtime's start-up code
    # and C library glue (Debian's record of its licences), and GCC's runtime
    # library exception, under which libstdc++ and libgcc are linked in.
    get_target_property(hello_gcc_tree hello_libbacktrace HELLO_GCC_SOURCE_DIR)
    file(STRINGS ${hello_gcc_tree}/libbacktrace/backtrace.h hello_backtrace_licence)
    list(FIND hello_backtrace_licence "#ifndef BACKTRACE_H" hello_licence_end)
    list(SUBLIST hello_backtrace_licence 1 ${hello_licence_end} hello_backtrace_licence)
    list(JOIN hello_backtrace_licence "\n" hello_backtrace_licence)
    string(REPLACE "  */" "" hello_backtrace_licence "${hello_backtrace_licence}")
    file(READ /usr/share/doc/mingw-w64-common/copyright hello_mingw_licence)
    file(READ ${hello_gcc_tree}/COPYING.RUNTIME hello_gcc_runtime_licence)
    cmake_path(GET hello_gcc_tree FILENAME hello_gcc_release)
    string(CONCAT hello_notices
        "hello.exe is statically linked with code that comes with the notices\n"
        "below, which it asks to be carried with the program.\n\n"
        "== libbacktrace (${hello_gcc_release}), which names the frames of an error report\n\n"
        "${hello_backtrace_licence}\n\n"
        "== The mingw-w64 runtime: the program's start-up code and C library glue\n\n"
        "${hello_mingw_licence}\n"
        "== libstdc++ and libgcc (${hello_gcc_release}), under the GCC Runtime Library Exception\n\n"
        "${hello_gcc_runtime_licence}")
    file(WRITE ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt "${hello_notices}")
    install(FILES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
else()
    # A distribution that has another program named hello installs this one
    # under a name of its own (Debian: hello-careful), its manual page too.
    set(HELLO_PROGRAM_NAME hello CACHE STRING "Name of the installed program and of its manual page")
    if(HELLO_PROGRAM_NAME STREQUAL "hello")
        install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES man/hello.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        install(PROGRAMS $<TARGET_FILE:hello> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${HELLO_PROGRAM_NAME})
        # The page's title, name and examples say the name it is run by.
        file(READ ${PROJECT_SOURCE_DIR}/man/hello.1 hello_page)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/hello.1)
        string(TOUPPER ${HELLO_PROGRAM_NAME} hello_title)
        string(REPLACE "\n.Dt HELLO 1\n" "\n.Dt ${hello_title} 1\n" hello_page "${hello_page}")
        string(REPLACE "\n.Nm hello\n" "\n.Nm ${HELLO_PROGRAM_NAME}\n" hello_page "${hello_page}")
        string(REPLACE "$ hello " "$ ${HELLO_PROGRAM_NAME} " hello_page "${hello_page}")
        file(WRITE ${PROJECT_BINARY_DIR}/${HELLO_PROGRAM_NAME}.1 "${hello_page}")
        install(FILES ${PROJECT_BINARY_DIR}/${HELLO_PROGRAM_NAME}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    # The static program's copyright file names the GCC whose runtime the
    # compiler links in and the one whose libbacktrace was built, with the
    # years of that release's notice: they differ from one Debian release to
    # the next.
    get_target_property(hello_gcc_tarball hello_libbacktrace HELLO_GCC_SOURCE_TARBALL)
    if(hello_gcc_tarball MATCHES "/gcc-([0-9]+)/[^/]*$")
        set(HELLO_BACKTRACE_GCC_MAJOR ${CMAKE_MATCH_1})
    endif()
    get_target_property(hello_gcc_tree hello_libbacktrace HELLO_GCC_SOURCE_DIR)
    file(STRINGS ${hello_gcc_tree}/libbacktrace/backtrace.h hello_gcc_notice
        REGEX "Copyright \\(C\\) [0-9-]+ Free" LIMIT_COUNT 1)
    string(REGEX REPLACE ".*[^0-9]([0-9]+) Free.*" "\\1" HELLO_GCC_YEAR "${hello_gcc_notice}")
    set(hello_static_copyright ${PROJECT_BINARY_DIR}/static/copyright)
    configure_file(packaging/debian/copyright ${hello_static_copyright} @ONLY)
    # The program holds libbacktrace's code (the static one the C library's
    # and GCC's runtime's too), whose licences ask to travel with every copy:
    # the copyright file of the matching Debian package names them all.
    if(HELLO_STATIC_PIE)
        set(hello_copyright ${hello_static_copyright})
    else()
        set(hello_copyright packaging/debian-source/debian/copyright)
    endif()
    install(FILES README.md LICENSE ${hello_copyright} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The version is project()'s; the files that must repeat it are checked
# against it, so that no release ships two.
function(hello_check_version file pattern)
    file(STRINGS ${PROJECT_SOURCE_DIR}/${file} line REGEX "${pattern}" LIMIT_COUNT 1)
    string(REGEX REPLACE ".*${pattern}.*" "\\1" version "${line}")
    if(NOT version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "${file} is at version \"${version}\", the project at ${PROJECT_VERSION}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${file})
endfunction()
hello_check_version(NEWS "^hello ([^ ]+) ")
hello_check_version(packaging/debian/changelog "^hello-careful \\(([^)]+)\\) ")
hello_check_version(packaging/debian-source/debian/changelog "^hello-careful \\(([^)-]+)-[^)]+\\) ")
hello_check_version(man/hello.1 "^\\.Os hello ([^ ]+)")
hello_check_version(src/hello.manifest "<assemblyIdentity .* version=\"([0-9.]+)\\.0\"")

set(CPACK_PACKAGE_NAME hello)
set(CPACK_PACKAGE_VENDOR "The hello authors")
set(CPACK_PACKAGE_CONTACT "The hello authors <hello@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write Hello World! and report any failure to write it")
set(CPACK_PACKAGE_DESCRIPTION
    "hello writes one line, Hello World!, to standard output and exits 0. Where\n"
    "most programs of its kind fail silently, it notices every failure that the\n"
    "C library reports at the process boundary (a closed descriptor, a full\n"
    "disk, a broken pipe) and turns it into a clear report on standard error\n"
    "and exit status 1.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "hello-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    # CPack dates the .zip's entries by SOURCE_DATE_EPOCH in its own
    # environment: the build's date, as configured, is put there first.
    set(CPACK_HELLO_SOURCE_DATE_EPOCH "${HELLO_SOURCE_DATE_EPOCH}")
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/source-date.cmake)
else()
    set(CPACK_GENERATOR DEB TGZ)
    # Debian has a package of its own named hello that installs /usr/bin/hello
    # too: this one has a name of its own and says it cannot be installed
    # beside that one.
    set(CPACK_DEBIAN_PACKAGE_NAME hello-careful)
    set(CPACK_DEBIAN_PACKAGE_CONFLICTS hello)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    if(HELLO_STATIC_PIE)
        # A static executable depends on nothing.
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
    else()
        # One linked dynamically depends on its libraries' packages, at the
        # versions whose symbols it uses, as dpkg-shlibdeps finds them.
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
    set(CPACK_HELLO_STATIC_PIE ${HELLO_STATIC_PIE})
    # What Debian asks of the layout (copyright, changelog, compressed manual
    # page, a stripped program) is arranged in the staged tree before it is
    # packed; the debug information then goes into a package of its own.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian-layout.cmake)
    set(CPACK_POST_BUILD_SCRIPTS
        ${PROJECT_SOURCE_DIR}/packaging/debian-built-using.cmake
        ${PROJECT_SOURCE_DIR}/packaging/debian-dbgsym.cmake)
    # What the program is built from besides our sources, for the .deb's
    # Built-Using: GCC's source that libbacktrace comes from and, in the
    # static program, the C library and GCC's runtime libraries that the
    # compiler links in.
    set(CPACK_HELLO_BUILT_FROM ${hello_gcc_tarball})
    if(HELLO_STATIC_PIE)
        foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            file(REAL_PATH "${path}" path)
            list(APPEND CPACK_HELLO_BUILT_FROM ${path})
        endforeach()
    endif()
    set(CPACK_HELLO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(CPACK_HELLO_COPYRIGHT ${hello_static_copyright})
    set(CPACK_HELLO_EXECUTABLE ${PROJECT_BINARY_DIR}/hello)
    # A cross build packs for its target, with the target's binutils: the
    # machine's own know nothing of another processor's ELF files.
    if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_CROSSCOMPILING)
        message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    set(CPACK_HELLO_STRIP ${CMAKE_STRIP})
    set(CPACK_HELLO_OBJCOPY ${CMAKE_OBJCOPY})
    set(CPACK_HELLO_READELF ${CMAKE_READELF})
endif()

include(CPack)
