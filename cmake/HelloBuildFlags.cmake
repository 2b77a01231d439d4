# hello_build_flags: what every target of the project compiles and links with.
add_library(hello_build_flags INTERFACE)
target_compile_features(hello_build_flags INTERFACE cxx_std_20)

target_compile_options(hello_build_flags INTERFACE
    -Wall -Wextra -Wpedantic -Werror
    -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wcast-align
    -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wformat=2
    -Wimplicit-fallthrough -Wundef
    # Line tables in every build: the error report's call trace names files
    # and lines from them.
    -g
    # Paths in the program (its error reports, its debug information) are
    # paths inside the source tree, never those of the machine that built it.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=
    # Hardening that costs nothing on the one path this program takes.
    -fstack-protector-strong -fstack-clash-protection
    $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
    target_compile_options(hello_build_flags INTERFACE -fcf-protection)
endif()

set_property(TARGET hello_build_flags APPEND PROPERTY INTERFACE_LINK_OPTIONS
    $<$<PLATFORM_ID:Linux>:LINKER:-z,relro,-z,now,-z,noexecstack,-z,pack-relative-relocs,--gc-sections>)

if(HELLO_SANITIZE)
    target_compile_options(hello_build_flags INTERFACE
        -fsanitize=${HELLO_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(hello_build_flags INTERFACE -fsanitize=${HELLO_SANITIZE})
endif()
