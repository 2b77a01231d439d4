# Where `cmake --install` puts the program, and the packages CPack makes of
# that: a .deb and a .tar.gz on Linux, a .zip on Windows.
include(GNUInstallDirs)

if(WIN32)
    install(TARGETS hello RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
else()
    install(TARGETS hello RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES man/hello.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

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
    # A static executable depends on nothing.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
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
    get_directory_property(gcc_source DIRECTORY src DEFINITION HELLO_GCC_SOURCE_TARBALL)
    set(CPACK_HELLO_BUILT_FROM ${gcc_source})
    if(HELLO_STATIC_PIE)
        foreach(archive libc.a libstdc++.a libgcc.a libgcc_eh.a)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${archive}
                OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            file(REAL_PATH "${path}" path)
            list(APPEND CPACK_HELLO_BUILT_FROM ${path})
        endforeach()
    endif()
    set(CPACK_HELLO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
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
