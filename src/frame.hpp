#pragma once

// The process frame: the program's work run once, every way it ends turned into an exit status.

#include <cstdio>

namespace hello {

// The program's own work: writes to `out`, returns a status, raises on failure.
using Routine = int (*)(std::FILE* out);

// Runs `routine` once inside a trap for every kind of error, reports a caught
// error on `err`, flushes and closes `out` and tests both, and returns the
// exit status: the routine's result, or 1 after an error, a failed flush or
// a failed close. `out` is closed when it returns.
int runFramed(Routine routine, std::FILE* out, std::FILE* err) noexcept;

}  // namespace hello
