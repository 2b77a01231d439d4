#include "demangle.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace hello {

namespace {

struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }  // NOLINT(*-no-malloc)
};

}  // namespace

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, FreeDeleter> const readable{abi::__cxa_demangle(name, nullptr, nullptr, &status)};
    return status == 0 && readable ? std::string{readable.get()} : std::string{name};
}

}  // namespace hello
