# Where `cmake --install` puts the program, and the packages CPack makes of
# that: a .deb and a .tar.gz on Linux, a .zip on Windows.

if(WIN32)
    install(TARGETS hello RUNTIME DESTINATION .)
    # The archive's guide is written for a Windows user, as README.txt with
    # CR LF line ends, which every Windows editor shows as lines. README.md
    # stays out: it is the Linux program's and the builder's (cmake,
    # apt-get), and the source release carries it with docs/windows.md.
    math(EXPR HELLO_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
        @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt LICENSE DESTINATION .)
    # What the code linked into hello.exe asks to be carried with it in
    # binary form, beside our own licence: libbacktrace's BSD licence (from
    # the source it is built from), the mingw-w64 runtime's start-up code
    # and C library glue (Debian's record of its licences), and GCC's runtime
    # library exception, under which libstdc++ and libgcc are linked in.
    # Each notice is carried as its source has it, byte for byte: read
    # whole and cut by position, never split into a CMake list, which
    # would break its lines at every semicolon. libbacktrace's is the
    # opening comment of its header, without the comment's first line
    # (the file's name) and its closing "*/", its lines as they stand.
    get_target_property(hello_gcc_tree hello_libbacktrace HELLO_GCC_SOURCE_DIR)
    file(READ ${hello_gcc_tree}/libbacktrace/backtrace.h hello_backtrace_header)
    string(FIND "${hello_backtrace_header}" "\n" hello_licence_start)
    string(FIND "${hello_backtrace_header}" "*/" hello_licence_end)
    math(EXPR hello_licence_start "${hello_licence_start} + 1")
    math(EXPR hello_licence_length "${hello_licence_end} - ${hello_licence_start}")
    string(SUBSTRING "${hello_backtrace_header}" ${hello_licence_start} ${hello_licence_length} hello_backtrace_licence)
    string(REGEX REPLACE "[ \n]+$" "" hello_backtrace_licence "${hello_backtrace_licence}")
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
    # hello_rendered_page(NAME OUT): the manual page of the program
    # installed as NAME, written to OUT: its title, name and examples say
    # the name it is run by, and so do the frames of a trace that is given
    # by offsets, which the program names by its own file.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/hello.1)
    function(hello_rendered_page name out)
        file(READ ${PROJECT_SOURCE_DIR}/man/hello.1 page)
        string(TOUPPER ${name} title)
        string(REPLACE "\n.Dt HELLO 1\n" "\n.Dt ${title} 1\n" page "${page}")
        string(REPLACE "\n.Nm hello\n" "\n.Nm ${name}\n" page "${page}")
        string(REPLACE "$ hello " "$ ${name} " page "${page}")
        string(REPLACE " hello+0x" " ${name}+0x" page "${page}")
        file(WRITE ${out} "${page}")
    endfunction()

    # A distribution that has another program named hello installs this one
    # under a name of its own, its manual page and documentation too: every
    # Debian package does (HELLO_DEBIAN_NAME, below).
    set(HELLO_PROGRAM_NAME hello CACHE STRING "Name of the installed program, of its manual page and documentation")
    set(CMAKE_INSTALL_DOCDIR share/doc/${HELLO_PROGRAM_NAME} CACHE PATH "Documentation (DOCDIR)")
    include(GNUInstallDirs)
    install(PROGRAMS $<TARGET_FILE:hello> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${HELLO_PROGRAM_NAME})
    hello_rendered_page(${HELLO_PROGRAM_NAME} ${PROJECT_BINARY_DIR}/man/${HELLO_PROGRAM_NAME}.1)
    install(FILES ${PROJECT_BINARY_DIR}/man/${HELLO_PROGRAM_NAME}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # The copyright file, chosen here once for every binary form (the
    # install tree, its .tar.gz, every .deb): the program holds
    # libbacktrace's code, and the static one the C library's and GCC's
    # runtime's too, whose licences ask to travel with every copy. Each
    # component's paragraph names the release that went in, with the years
    # of that release's own notice: they differ from one Debian release to
    # the next. It carries our own licence as well.
    function(hello_notice_year out file)
        file(STRINGS ${file} notice REGEX "Copyright \\(C\\) [0-9-]+ Free" LIMIT_COUNT 1)
        if(NOT notice MATCHES "[^0-9]([0-9]+) Free")
            message(FATAL_ERROR "${file}: no copyright notice of the Free Software Foundation")
        endif()
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    endfunction()
    get_target_property(hello_gcc_tarball hello_libbacktrace HELLO_GCC_SOURCE_TARBALL)
    string(REGEX REPLACE ".*/gcc-([0-9]+)/[^/]*$" "\\1" HELLO_BACKTRACE_GCC_MAJOR "${hello_gcc_tarball}")
    get_target_property(hello_gcc_tree hello_libbacktrace HELLO_GCC_SOURCE_DIR)
    hello_notice_year(HELLO_BACKTRACE_YEAR ${hello_gcc_tree}/libbacktrace/backtrace.h)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/copyright.in hello_notice)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/copyright.in)
    if(HELLO_STATIC_PIE)
        # The headers of the very C and C++ libraries the compiler links.
        find_file(hello_libc_header features.h PATHS ${CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES} NO_DEFAULT_PATH NO_CACHE)
        find_file(hello_libstdcxx_header bits/c++config.h PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}
            NO_DEFAULT_PATH NO_CACHE)
        hello_notice_year(HELLO_LIBC_YEAR ${hello_libc_header})
        hello_notice_year(HELLO_LIBSTDCXX_YEAR ${hello_libstdcxx_header})
        string(REPLACE "@STATIC_ONLY@\n" "" hello_notice "${hello_notice}")
    else()
        # The paragraphs of what only a static program holds go, licences
        # included.
        string(REGEX REPLACE "@STATIC_ONLY@\n[^\n]+(\n[^\n]+)*\n\n?" "" hello_notice "${hello_notice}")
    endif()
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT "${hello_notice}" @ONLY)
    install(FILES README.md NEWS ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
hello_check_version(packaging/debian-source/debian/changelog "^hello-careful \\(([^)-]+)-[^)]+\\) ")
hello_check_version(man/hello.1 "^\\.Os hello ([^ ]+)")
hello_check_version(src/hello.manifest "<assemblyIdentity .* version=\"([0-9.]+)\\.0\"")

# What Debian knows of the package is written once, in the source package's
# own files, and every .deb made here reads it from there: the package's
# name (which is its program's name too), its description, and the
# release's changelog entry, whose date is the release's (NEWS must give
# the same day).
set(hello_debian ${PROJECT_SOURCE_DIR}/packaging/debian-source/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hello_debian}/control)
file(READ ${hello_debian}/control hello_control)
if(NOT hello_control MATCHES "\nPackage: ([^\n]+)\n")
    message(FATAL_ERROR "${hello_debian}/control names no binary package")
endif()
set(HELLO_DEBIAN_NAME ${CMAKE_MATCH_1})
if(NOT hello_control MATCHES "\nDescription: ([^\n]+)\n(( [^\n]*\n)+)")
    message(FATAL_ERROR "${hello_debian}/control has no Description")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
# Its lines without the one space before each, " ." an empty line.
string(REGEX REPLACE "(^|\n) " "\\1" hello_description "${CMAKE_MATCH_2}")
string(REGEX REPLACE "(^|\n)\\.(\n)" "\\1\\2" hello_description "${hello_description}")
string(STRIP "${hello_description}" CPACK_PACKAGE_DESCRIPTION)
file(READ ${hello_debian}/changelog hello_changelog)
# The latest entry: up to its trailer line (" -- Name <mail>  date").
string(FIND "${hello_changelog}" "\n -- " hello_trailer)
math(EXPR hello_trailer "${hello_trailer} + 1")
string(SUBSTRING "${hello_changelog}" ${hello_trailer} -1 hello_trailer_line)
string(FIND "${hello_trailer_line}" "\n" hello_entry_end)
math(EXPR hello_entry_end "${hello_trailer} + ${hello_entry_end} + 1")
string(SUBSTRING "${hello_changelog}" 0 ${hello_entry_end} hello_changelog_entry)
# Its day, hello_release_day, is read with its date (cmake/HelloSourceDate.cmake).
file(STRINGS NEWS hello_news_release REGEX "^hello ${PROJECT_VERSION} " LIMIT_COUNT 1)
if(NOT hello_news_release MATCHES "\\(${hello_release_day}\\)$")
    message(FATAL_ERROR "NEWS dates ${PROJECT_VERSION} otherwise (\"${hello_news_release}\") than "
                        "the Debian changelog (${hello_release_day})")
endif()

set(CPACK_PACKAGE_NAME hello)
set(CPACK_PACKAGE_VENDOR "The hello authors")
set(CPACK_PACKAGE_CONTACT "The hello authors <hello@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME "hello-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")
# Every archive's entries are dated by the build's one date, which CPack and
# the scripts it runs are handed whatever their own environment says.
set(CPACK_HELLO_SOURCE_DATE_EPOCH "${HELLO_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/source-date.cmake)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB TGZ)
    # The .deb has the layout of the source package's: the program, its
    # page and its documentation are named as the package is (the install
    # tree's are renamed in the staged tree), and, being installable beside
    # GNU hello, it has no Conflicts.
    set(CPACK_DEBIAN_PACKAGE_NAME ${HELLO_DEBIAN_NAME})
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
    set(CPACK_HELLO_INSTALLED_NAME ${HELLO_PROGRAM_NAME})
    hello_rendered_page(${HELLO_DEBIAN_NAME} ${PROJECT_BINARY_DIR}/debian/${HELLO_DEBIAN_NAME}.1)
    set(CPACK_HELLO_DEBIAN_PAGE ${PROJECT_BINARY_DIR}/debian/${HELLO_DEBIAN_NAME}.1)
    # The changelog of a package at the upstream version: the source
    # package's entry for this release, at that version.
    string(REGEX REPLACE "^([^ ]+) \\([^)]+\\)" "\\1 (${PROJECT_VERSION})" hello_changelog "${hello_changelog_entry}")
    file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog "${hello_changelog}")
    set(CPACK_HELLO_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
    set(CPACK_HELLO_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
    # What Debian asks of the layout (compressed changelog and manual page,
    # a stripped program) is arranged in the staged tree before it is
    # packed; the debug information then goes into a package of its own.
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian-layout.cmake)
    set(CPACK_POST_BUILD_SCRIPTS
        ${PROJECT_SOURCE_DIR}/packaging/debian-built-using.cmake
        ${PROJECT_SOURCE_DIR}/packaging/debian-dbgsym.cmake)

    # What the program is built from besides our sources, by the source
    # packages dpkg knows them from: GCC's source that libbacktrace comes
    # from and, in the static program, the C library and GCC's runtime
    # libraries that the compiler links in, whose licences ask for their
    # sources to be kept beside the program's (Built-Using). Recorded in the
    # build tree for the source package too (its debian/rules reads
    # debian/built-using), so that every package names what this configure
    # found.
    function(hello_source_packages out)
        set(sources "")
        find_program(HELLO_DPKG_QUERY dpkg-query)
        foreach(file IN LISTS ARGN)
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
            if(HELLO_DPKG_QUERY)
                execute_process(COMMAND ${HELLO_DPKG_QUERY} --search "${file}" OUTPUT_VARIABLE owner
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
            endif()
            # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
            if(NOT HELLO_DPKG_QUERY OR NOT status EQUAL 0 OR NOT owner MATCHES "^[^:, ]+(:[^:, ]+)?")
                message(WARNING "no Debian package holds ${file}: the .deb's Built-Using cannot name it")
                continue()
            endif()
            execute_process(
                COMMAND ${HELLO_DPKG_QUERY} --show "--showformat=\${source:Package} (= \${source:Version})" "${CMAKE_MATCH_0}"
                OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            list(APPEND sources "${source}")
        endforeach()
        list(REMOVE_DUPLICATES sources)
        list(SORT sources)
        list(JOIN sources ", " sources)
        set(${out} "${sources}" PARENT_SCOPE)
    endfunction()
    set(hello_linked_archives "")
    if(HELLO_STATIC_PIE)
        foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            file(REAL_PATH "${path}" path)
            list(APPEND hello_linked_archives ${path})
        endforeach()
    endif()
    hello_source_packages(CPACK_HELLO_BUILT_USING ${hello_gcc_tarball} ${hello_linked_archives})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/built-using CONTENT "${CPACK_HELLO_BUILT_USING}\n" @ONLY)
    # And the GCC source chosen, for the checks that hold Built-Using to it.
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/gcc-source-tarball CONTENT "${hello_gcc_tarball}\n" @ONLY)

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
