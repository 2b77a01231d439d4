# Run by CPack after the .deb is built: makes its debug-symbols package, as
# Debian's own tools would. The installed program is stripped; this package
# holds its debug information under /usr/lib/debug/.build-id/, where the
# error report's call trace (libbacktrace) and gdb look it up by build-id.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

set(package "${CPACK_DEBIAN_PACKAGE_NAME}")
set(version "${CPACK_PACKAGE_VERSION}")
set(executable "${CPACK_HELLO_EXECUTABLE}")

# The program's own architecture, as CPack gave it to the .deb.
set(architecture "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
if(NOT architecture)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND "${CPACK_HELLO_READELF}" -n "${executable}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${executable} has no build-id")
endif()
set(build_id "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
set(debug_file "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")

set(tree "${CPACK_TOPLEVEL_DIRECTORY}/${package}-dbgsym")
file(REMOVE_RECURSE "${tree}")
cmake_path(GET debug_file PARENT_PATH debug_dir)
file(MAKE_DIRECTORY "${tree}/DEBIAN" "${tree}/${debug_dir}" "${tree}/usr/share/doc")
execute_process(
    COMMAND "${CPACK_HELLO_OBJCOPY}" --only-keep-debug --compress-debug-sections "${executable}" "${tree}/${debug_file}"
    COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${tree}/${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Its documentation is the program's: the package depends on it.
file(CREATE_LINK "${package}" "${tree}/usr/share/doc/${package}-dbgsym" SYMBOLIC)

file(SIZE "${tree}/${debug_file}" size)
math(EXPR installed_kib "(${size} + 1023) / 1024")
file(WRITE "${tree}/DEBIAN/control"
    "Package: ${package}-dbgsym\n"
    "Version: ${version}\n"
    "Architecture: ${architecture}\n"
    "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
    "Installed-Size: ${installed_kib}\n"
    "Depends: ${package} (= ${version})\n"
    "Section: debug\n"
    "Priority: optional\n"
    "Description: debug symbols for ${package}\n"
    "Auto-Built-Package: debug-symbols\n"
    "Build-Ids: ${build_id}\n")
file(MD5 "${tree}/${debug_file}" md5)
file(WRITE "${tree}/DEBIAN/md5sums" "${md5}  ${debug_file}\n")

execute_process(COMMAND find "${tree}" -exec touch -h -d "@${CPACK_HELLO_SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
# dpkg-deb dates the archive members by SOURCE_DATE_EPOCH, which CPack's
# environment has from packaging/source-date.cmake.
execute_process(
    COMMAND dpkg-deb --root-owner-group --build "${tree}"
        "${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.ddeb"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "CPack: - package: ${CPACK_PACKAGE_DIRECTORY}/${package}-dbgsym_${version}_${architecture}.ddeb generated.")
