#pragma once

// The stack budget: what each step of an error's way to standard error needs of the stack, in one table.

#include <cstddef>

namespace hello {

// The steps that ask, in the order they are left out as the stack runs short
// (each where it does not fit, rather than the process killed): first the
// trace, then the readable names (the error's type, some 25 characters),
// then the report, and last the lines written to standard error.
enum class StackStep {
    ReadDebugInformation,  // naming the trace's frames
    Demangle,              // a readable name, by the character
    Unwind,                // taking a trace, raising an error, rethrowing one
    Write,                 // a line to standard error
};

// Whether the stack left holds what `step` needs; `characters` counts the
// name a step that works by the character is given.
[[nodiscard]] bool enoughStackFor(StackStep step, std::size_t characters = 0) noexcept;

}  // namespace hello
