# Run by CPack after the .deb is built: adds its Built-Using field, which
# CPack cannot write. The program holds
# code of other Debian packages (libbacktrace from GCC's source; the static
# one the C library and GCC's runtime libraries too); Debian asks a package
# that incorporates them to name the exact source versions it was built
# from. The configure step found them (HelloPackaging.cmake), from the files
# the build uses.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR CPACK_HELLO_BUILT_USING STREQUAL "")
    return()
endif()

set(fields "Built-Using: ${CPACK_HELLO_BUILT_USING}\n")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/built-using")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    string(REPLACE "\nDescription:" "\n${fields}Description:" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND find "${tree}" -exec touch -h -d "@${CPACK_HELLO_SOURCE_DATE_EPOCH}" {} +
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
    message(STATUS "CPack: - ${deb}: ${fields}")
endforeach()
