#include <cstdio>
#include <span>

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
    return hello::runProgram({argv, static_cast<std::size_t>(argc)});
}
