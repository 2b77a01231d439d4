#pragma once

// The program's errors, each with the call trace at the moment it was raised.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <source_location>
#include <string_view>

#include "call_trace.hpp"

namespace hello {

// The program's error: where it was raised, what went wrong, and the call
// trace at that moment. Everything is held in the object itself, so making
// one takes no memory beyond the object, which the C++ runtime can still
// find in its emergency pool when the heap has run out, and copying one
// cannot throw. The last argument of each constructor is where the function
// that makes the error returns to: the trace starts at that function.
class Exception : public std::exception {
public:
    // Room for a message; a longer one is cut at that length.
    static constexpr std::size_t messageCapacity = 255;

    explicit Exception(std::string_view message, std::source_location where = std::source_location::current(),
                       const void* makerReturn = __builtin_return_address(0)) noexcept;

    [[nodiscard]] const char* what() const noexcept override { return message_.data(); }
    [[nodiscard]] const char* file() const noexcept { return where_.file_name(); }
    [[nodiscard]] std::uint_least32_t line() const noexcept { return where_.line(); }
    [[nodiscard]] const CallTrace& trace() const noexcept { return trace_; }

protected:
    // Appends to the message, as far as there is room.
    void append(std::string_view text) noexcept;

private:
    std::array<char, messageCapacity + 1> message_{};
    std::size_t length_ = 0;
    std::source_location where_;
    CallTrace trace_;
};

// A failed call of the stream library: the message ends in the library's own
// text for the error number, so the report names the real cause. The call
// that failed records the number as the run's failure (failure.hpp) before
// it makes one.
class ErrnoException : public Exception {
public:
    ErrnoException(std::string_view text, int errorNumber,
                   std::source_location where = std::source_location::current(),
                   const void* makerReturn = __builtin_return_address(0)) noexcept;

    [[nodiscard]] int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

}  // namespace hello
