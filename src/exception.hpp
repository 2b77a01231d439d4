#pragma once

#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform.hpp"

namespace hello {

// The program's error: where it was raised, what went wrong, and the call
// trace at that moment. runtime_error keeps the message, so copying an
// Exception (as throwing may) cannot itself throw.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message,
                       std::source_location where = std::source_location::current());

    [[nodiscard]] const char* file() const noexcept { return where_.file_name(); }
    [[nodiscard]] std::uint_least32_t line() const noexcept { return where_.line(); }
    [[nodiscard]] const platform::CallTrace& trace() const noexcept { return trace_; }

private:
    std::source_location where_;
    platform::CallTrace trace_;
};

// A failed call of the stream library: the message ends in the library's own
// text for the error number, so the report names the real cause.
class ErrnoException : public Exception {
public:
    ErrnoException(std::string_view text, int errorNumber,
                   std::source_location where = std::source_location::current());

    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

}  // namespace hello
