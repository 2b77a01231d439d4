// The greeting: the text and its line end, written under the stream's lock.

#include "greeting.hpp"

#include <cerrno>

#include "exception.hpp"
#include "failure.hpp"
#include "platform.hpp"
#include "stack_budget.hpp"

namespace hello {

int writeGreeting(std::FILE* out) {
    // Held for both writes so the text and its line end stay adjacent, and
    // released by the guard also when the short write below raises.
    platform::StreamLock const lock{out};
    if (std::fwrite(greetingText.data(), 1, greetingText.size(), out) != greetingText.size()) {
        int const error = errno;
        recordFailure(error);
        // Too near the stack's limit to raise, the failure is left to the
        // stream's error indicator, which fails the final flush.
        if (!enoughStackFor(StackStep::Unwind)) {
            return 0;
        }
        throw ErrnoException{"Enforcement failed", error};
    }
    // Not examined: a failed put leaves the stream's error indicator set, and
    // the final flush of the process reports it.
    static_cast<void>(std::fputc('\n', out));
    return 0;
}

}  // namespace hello
