// Readable names from mangled ones, by the C++ runtime's demangler where the stack left allows it.

#include "demangle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "stack_budget.hpp"

namespace hello {

namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }  // NOLINT(*-no-malloc)
};

}  // namespace

std::string demangled(const char* name) {
    // Where the stack left does not hold what the demangler needs for a name
    // this long, the name is shown as it is rather than the process killed.
    if (!enoughStackFor(StackStep::Demangle, std::strlen(name))) {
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
