/*
 * Tells by a function's name alone whether a frame belongs to the capture, and turns the other
 * frames into report text, with no state kept between calls.
 */
#include "trace_names.hpp"

#include <array>
#include <charconv>

#include "platform.hpp"

namespace hello {

bool isCaptureFrame(std::string_view function) {
    if (function.starts_with("hello::platform::")) {
        return true;
    }
    // Cut before the parameters, whose types may hold "::" too:
    // "hello::Exception::Exception(std::string)" gives the scope "hello::Exception" and the name
    // "Exception", and a scope that ends with the name marks a constructor.
    std::string_view const qualified = function.substr(0, function.find('('));
    std::size_t const last = qualified.rfind("::");
    if (last == std::string_view::npos) {
        return false;
    }
    std::string_view const name = qualified.substr(last + 2);
    std::string_view const scope = qualified.substr(0, last);
    return name.ends_with("Exception") && scope.ends_with(name);
}

std::string frameLine(std::string function, const char* file, int line) {
    if (file != nullptr && line > 0) {
        function += " at ";
        function += file;
        function += '(';
        function += std::to_string(line);
        function += ')';
    }
    return function;
}

std::string hexAddress(std::uintptr_t address) {
    // The prefix and two digits for each byte, so to_chars cannot run out of room. It writes no
    // leading zeros and no terminator: 255 gives "0xff".
    std::array<char, 2 + 2 * sizeof address> digits{'0', 'x'};
    auto* const end = std::to_chars(digits.begin() + 2, digits.end(), address, 16).ptr;
    return {digits.begin(), end};
}

bool enoughStackToReadDebugInformation() noexcept {
    // Some KiB beyond what the rest of the program ever uses.
    constexpr std::size_t stackToReadDebugInformation = std::size_t{32} * 1024;
    return platform::stackLeft() >= stackToReadDebugInformation;
}

}  // namespace hello
