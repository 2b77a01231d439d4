# Run by CPack on the staged tree before each package is packed. For the
# .deb: the layout of the source package's .deb (the program, its manual
# page and its documentation named as the package is), the program
# stripped, Debian's changelog, lintian's notes on what it cannot know, the
# documents and the manual page compressed. For every archive: each file
# dated by the build's one date, so that two builds of the same sources pack
# the same bytes.
set(root "${CPACK_TEMPORARY_DIRECTORY}")

if(CPACK_GENERATOR STREQUAL "DEB")
    set(name "${CPACK_DEBIAN_PACKAGE_NAME}")
    set(installed "${CPACK_HELLO_INSTALLED_NAME}")
    if(NOT installed STREQUAL name)
        file(RENAME "${root}/usr/bin/${installed}" "${root}/usr/bin/${name}")
        file(REMOVE "${root}/usr/share/man/man1/${installed}.1")
        file(COPY_FILE "${CPACK_HELLO_DEBIAN_PAGE}" "${root}/usr/share/man/man1/${name}.1")
        file(RENAME "${root}/usr/share/doc/${installed}" "${root}/usr/share/doc/${name}")
    endif()
    set(doc "${root}/usr/share/doc/${name}")
    file(COPY_FILE "${CPACK_HELLO_CHANGELOG}" "${doc}/changelog")
    # Compressed as debhelper compresses (policy 12.3): the manual page, the
    # changelog and NEWS, and any other document over 4 KiB but the copyright
    # file. -n: no name or time stamp of the file inside the compressed one.
    file(GLOB documents "${doc}/*")
    set(compressed "${root}/usr/share/man/man1/${name}.1")
    foreach(document IN LISTS documents)
        file(SIZE "${document}" size)
        if(NOT document MATCHES "/copyright$" AND (document MATCHES "/(changelog|NEWS)[^/]*$" OR size GREATER 4096))
            list(APPEND compressed "${document}")
        endif()
    endforeach()
    execute_process(COMMAND gzip -9nf ${compressed} COMMAND_ERROR_IS_FATAL ANY)
    # Stripped as Debian strips: the debug information, the symbol table and
    # the notes of the tools go; the build-id stays, for the debug package.
    execute_process(
        COMMAND "${CPACK_HELLO_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note
            "${root}/usr/bin/${name}"
        COMMAND_ERROR_IS_FATAL ANY)
    # The notes are about the static program; a dynamic one needs none.
    if(CPACK_HELLO_STATIC_PIE)
        file(READ "${CPACK_HELLO_LINTIAN_OVERRIDES}" overrides)
        string(REPLACE "@PACKAGE@" "${name}" overrides "${overrides}")
        file(WRITE "${root}/usr/share/lintian/overrides/${name}" "${overrides}")
    endif()
endif()

execute_process(
    COMMAND find "${root}" -exec touch -h -d "@${CPACK_HELLO_SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
