#include "exception.hpp"

#include <cstring>

namespace hello {

Exception::Exception(const std::string& message, std::source_location where)
    : std::runtime_error{message}, where_{where} {
    // Only the return addresses are taken here; naming them waits for a
    // report, so an error that is handled costs no symbol lookup.
    platform::captureTrace(trace_);
}

namespace {

std::string withErrorText(std::string_view text, int errorNumber) {
    std::string message{text};
    message += " (";
    message += std::strerror(errorNumber);
    message += ')';
    return message;
}

}  // namespace

ErrnoException::ErrnoException(std::string_view text, int errorNumber, std::source_location where)
    : Exception{withErrorText(text, errorNumber), where}, errorNumber_{errorNumber} {}

}  // namespace hello
