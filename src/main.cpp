// The entry point: the greeting run inside the process frame.

#include <cstdio>
#include <span>

#include "call_trace.hpp"
#include "frame.hpp"
#include "greeting.hpp"

namespace hello {
namespace {

// The program takes no options: whatever the command line holds is accepted
// and left alone.
int runProgram(std::span<char* const> /*arguments*/) {
    return runFramed(writeGreeting, stdout, stderr);
}

}  // namespace
}  // namespace hello

int main(int argc, char* argv[]) {
    // What main returns to is the C library's start-up: an error's trace
    // ends before it.
    hello::markTraceEnd(__builtin_return_address(0));
    return hello::runProgram({argv, static_cast<std::size_t>(argc)});
}
