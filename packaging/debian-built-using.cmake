# Run by CPack after the .deb is built: adds its Built-Using field, which
# CPack cannot write. The program is linked statically, so it holds code of
# other Debian packages (the C library, GCC's runtime libraries, and
# libbacktrace from GCC's source); Debian asks a package that incorporates
# them to name the exact source versions it was built from. They are read
# from dpkg here, at package time, from the files the build really used.
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_HELLO_BUILT_FROM)
    return()
endif()

set(sources "")
foreach(file IN LISTS CPACK_HELLO_BUILT_FROM)
    execute_process(COMMAND dpkg-query --search "${file}" OUTPUT_VARIABLE owner
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
    string(REGEX MATCH "^[^:, ]+(:[^:, ]+)?" package "${owner}")
    execute_process(
        COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version})" "${package}"
        OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND sources "${source}")
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " built_using)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/built-using")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${tree}/DEBIAN/control" control)
    string(REPLACE "\nDescription:" "\nBuilt-Using: ${built_using}\nDescription:" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        execute_process(COMMAND find "${tree}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
    message(STATUS "CPack: - ${deb}: Built-Using: ${built_using}")
endforeach()
