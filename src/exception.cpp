// The program's errors: their message, where they were raised, their trace.

#include "exception.hpp"

#include <algorithm>
#include <cstring>

#include "stack_budget.hpp"

namespace hello {

Exception::Exception(std::string_view message, std::source_location where, const void* makerReturn) noexcept
    : where_{where} {
    append(message);
    // Only the return addresses are taken here; naming them waits for a
    // report, so an error that is handled costs no symbol lookup.
    if (enoughStackFor(StackStep::Unwind)) {
        captureTrace(trace_, makerReturn);
    }
}

void Exception::append(std::string_view text) noexcept {
    std::size_t const taken = std::min(text.size(), messageCapacity - length_);
    std::copy_n(text.data(), taken, message_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += taken;
    message_.at(length_) = '\0';
}

ErrnoException::ErrnoException(std::string_view text, int errorNumber, std::source_location where,
                               const void* makerReturn) noexcept
    : Exception{text, where, makerReturn}, errorNumber_{errorNumber} {
    append(" (");
    append(std::strerror(errorNumber));
    append(")");
}

}  // namespace hello
