// The run's failed call: its error number, kept in one place.

#include "failure.hpp"

namespace hello {

namespace {

// A plain integer, not a function's static: the program has one thread.
int failure = 0;

}  // namespace

void recordFailure(int errorNumber) noexcept {
    failure = errorNumber;
}

int recordedFailure() noexcept {
    return failure;
}

}  // namespace hello
