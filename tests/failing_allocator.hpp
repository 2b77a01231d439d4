#pragma once

// Memory that runs out when a test asks, for what the program does without any.

#include <atomic>

namespace hello::test {

// While set, the test binary's operator new throws std::bad_alloc and leaves
// errno at ENOMEM, as malloc does: memory that runs out for real, wherever
// the program asks for it with new.
extern std::atomic<bool> allocationsFail;

}  // namespace hello::test
