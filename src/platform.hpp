#pragma once

// What the program needs of its platform, with one implementation file per
// platform (platform_linux.cpp; windows_*.cpp). Nothing else in src/
// knows which platform it is built for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace hello::platform {

// Made once, before the program writes anything.
void prepareProcess() noexcept;

// Holds the stream's own lock for as long as the guard lives.
class StreamLock {
public:
    explicit StreamLock(std::FILE* stream) noexcept;
    ~StreamLock();
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    StreamLock(StreamLock&&) = delete;
    StreamLock& operator=(StreamLock&&) = delete;

private:
    std::FILE* stream_;
};

// The raw call trace: return addresses only, innermost first. A fixed array,
// so taking one allocates nothing and cannot fail.
struct CallTrace {
    std::array<std::uintptr_t, 64> frames{};
    std::size_t count = 0;
};

// Records the calls that led to the caller.
void captureTrace(CallTrace& trace) noexcept;

// The bytes of the main thread's stack left below the caller's frame before
// its limit; the largest size there is where the stack has no limit. What
// the report path does beyond the greeting (unwinding, demangling, reading
// debug information) asks first, and is left out where too little is left.
std::size_t stackLeft() noexcept;

// Appends one line per frame, each introduced by "\n", as far as the
// platform can follow the frames. Returns false, having appended nothing,
// when the trace cannot be described.
bool describeTrace(const CallTrace& trace, std::string& lines);

// Writes a finished error report to a standard error that took the probe.
// Returns whether all of it was taken.
bool deliverReport(std::FILE* err, std::string_view text) noexcept;

// Whether the platform has a place to show what standard error cannot take
// (a message box on Windows). Where it has none, such texts are dropped.
bool canShowElsewhere() noexcept;

// Shows `text` in that place, `title` over it; does nothing where there is
// no such place.
void showElsewhere(std::string_view title, std::string_view text) noexcept;

}  // namespace hello::platform
