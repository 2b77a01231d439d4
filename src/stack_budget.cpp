// The stack budget: the measured needs of each step of the report path, and the one question each asks.

#include "stack_budget.hpp"

#include <array>

#include "platform.hpp"

namespace hello {

namespace {

struct Need {
    std::size_t bytes;
    // Whether the step calls into the C++ runtime, which a dynamically linked
    // program binds at its first use, on the caller's stack.
    bool binds;
    std::size_t eachCharacter;
};

constexpr std::size_t kibibyte = 1024;

// In StackStep's order: each needs more than the one after it.
constexpr std::array<Need, 4> needs{{
    // The reader recurses as deep as the debug information's entries nest,
    // some KiB beyond what the rest of the program ever uses.
    {32 * kibibyte, false, 0},
    // The demangler recurses as deep as the name nests, and keeps tables of
    // the name's parts on the stack: measured, up to some 350 bytes for each
    // character of a deeply nested name.
    {4 * kibibyte, true, 384},
    // Measured: under 2 KiB for a throw, a little less for a trace.
    {4 * kibibyte, true, 0},
    // Measured: some 250 bytes for a write of the stream library, 400 for the
    // text of an error number (it looks for a translation), 250 for the line.
    {2 * kibibyte, false, 0},
}};

// The dynamic loader's symbol lookup, with the processor's extended state
// saved: what a dynamically linked program died in at its first unwind near
// the limit.
constexpr std::size_t stackToBind = 8 * kibibyte;

}  // namespace

bool enoughStackFor(StackStep step, std::size_t characters) noexcept {
    Need const& need = needs.at(static_cast<std::size_t>(step));
    std::size_t const start = need.bytes + (need.binds && platform::bindsOnFirstUse() ? stackToBind : 0);
    std::size_t const left = platform::stackLeft();
    if (left < start) {
        return false;
    }
    return need.eachCharacter == 0 || (left - start) / need.eachCharacter >= characters;
}

}  // namespace hello
