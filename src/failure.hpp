#pragma once

// The run's failed call: the error number of the last call the program failed on, kept for the frame.

namespace hello {

// Recorded where the call failed, before an error is made of it: making one
// takes memory, and where there is none the C++ runtime gives up
// (std::terminate) with only this left to tell which error it was. The
// frame names this number in the flush message.
void recordFailure(int errorNumber) noexcept;
[[nodiscard]] int recordedFailure() noexcept;

}  // namespace hello
