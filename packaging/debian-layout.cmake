# Run by CPack on the staged tree before each package is packed. For the
# .deb: the program stripped; the documentation under the package's own
# name, with Debian's copyright file (which carries the licence) and
# changelog; lintian's notes on what it cannot know; the manual page
# compressed; every file dated SOURCE_DATE_EPOCH where that is set, so that
# two builds of the same sources pack the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(doc "${root}/usr/share/doc/${CPACK_DEBIAN_PACKAGE_NAME}")

if(EXISTS "${root}/usr/share/doc/hello")
    file(RENAME "${root}/usr/share/doc/hello" "${doc}")
    file(REMOVE "${doc}/LICENSE")
    file(COPY_FILE "${CPACK_HELLO_COPYRIGHT}" "${doc}/copyright")
    file(COPY_FILE "${CPACK_HELLO_DEBIAN_DIR}/changelog" "${doc}/changelog")
    # -n: no name or time stamp of the file inside the compressed one.
    execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endif()
# Stripped as Debian strips: the debug information, the symbol table and the
# notes of the tools go; the build-id stays, for the debug package.
execute_process(
    COMMAND "${CPACK_HELLO_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${root}/usr/bin/hello"
    COMMAND_ERROR_IS_FATAL ANY)

# The notes are about the static program; a dynamic one needs none.
if(CPACK_HELLO_STATIC_PIE)
    file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
    file(COPY_FILE "${CPACK_HELLO_DEBIAN_DIR}/lintian-overrides"
        "${root}/usr/share/lintian/overrides/${CPACK_DEBIAN_PACKAGE_NAME}")
endif()
if(EXISTS "${root}/usr/share/man/man1/hello.1")
    execute_process(COMMAND gzip -9nf "${root}/usr/share/man/man1/hello.1" COMMAND_ERROR_IS_FATAL ANY)
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND find "${root}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
        COMMAND_ERROR_IS_FATAL ANY)
endif()
