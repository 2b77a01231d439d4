// Readable names from mangled ones, by the C++ runtime's demangler where the stack left allows it.

#include "demangle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform.hpp"

namespace hello {

namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }  // NOLINT(*-no-malloc)
};

}  // namespace

std::string demangled(const char* name) {
    // The demangler recurses as deep as the name nests, and keeps tables of
    // the name's parts on the stack: measured, up to some 350 bytes for each
    // character of a deeply nested name. Where less is left, the name is
    // shown as it is rather than the process killed.
    std::size_t const stackToStart = std::size_t{4} * 1024 + platform::stackToBindOnFirstUse();
    constexpr std::size_t stackForEachCharacter = 384;
    std::size_t const left = platform::stackLeft();
    if (left < stackToStart || (left - stackToStart) / stackForEachCharacter < std::strlen(name)) {
        return name;
    }
    int status = 0;
    std::unique_ptr<char, FreeDeleter> const readable{abi::__cxa_demangle(name, nullptr, nullptr, &status)};
    return status == 0 && readable ? std::string{readable.get()} : std::string{name};
}

std::string thrownTypeName(const char* name) {
    std::string readable = demangled(name);
    // libstdc++'s wrapper: std::_Nested_exception<T> derives from T and from
    // std::nested_exception.
    constexpr std::string_view wrapper{"std::_Nested_exception<"};
    if (readable.starts_with(wrapper) && readable.ends_with('>')) {
        readable = readable.substr(wrapper.size(), readable.size() - wrapper.size() - 1);
    }
    return readable;
}

}  // namespace hello
