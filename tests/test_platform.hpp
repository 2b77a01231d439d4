#pragma once

// What the tests need of the platform they run on, with one file per
// platform: streams on devices of the tests' own, the stream lock, the shape
// of a call trace.

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hello::test {

// A stream on a device of the tests' own: the device refuses the first
// `refusals` writes, then takes `capacity` bytes, then refuses every further
// write with `error`, as a full disk or a gone reader would; closing it fails
// with `closeError` where that is not 0, as a file system that writes back
// at close does. What reached it can be read back, also after the code under
// test has closed the stream.
class TestStream {
public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    struct Device {
        std::size_t capacity = unlimited;
        int error = 0;
        int bufferMode = _IONBF;  // _IONBF, _IOLBF or _IOFBF, as setvbuf takes
        // Sets errno to 0 on every write it accepts, as any later call that
        // succeeds may.
        bool clearsErrno = false;
        std::size_t refusals = 0;
        int closeError = 0;
    };

    // Whether the platform's C library lets the tests make such a device.
    static bool canMake(const Device& device);

    explicit TestStream(const Device& device);
    ~TestStream();
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;
    TestStream(TestStream&&) = delete;
    TestStream& operator=(TestStream&&) = delete;

    [[nodiscard]] std::FILE* get() const noexcept { return stream_; }
    // A copy: the Windows stream reads what was written back from its file.
    // cppcheck-suppress returnByReference
    [[nodiscard]] std::string written() const;

    // Says that the code under test has closed the stream (runFramed closes
    // the stream it writes to): it is not closed again.
    void closedElsewhere() noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::FILE* stream_ = nullptr;
};

// Skips the running test where the platform cannot make the device. A macro:
// GTEST_SKIP returns from the test itself.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage)
#define HELLO_NEEDS_DEVICE(device)                                                  \
    if (!::hello::test::TestStream::canMake(device)) {                              \
        GTEST_SKIP() << "this platform's C library cannot make such a test device"; \
    }

// Runs `check` in a process of its own (on Windows, a thread) whose stack
// limit leaves about `bytes` below the caller, and returns what it returned;
// nothing where the platform cannot lower a stack's limit (or an emulator
// would take it for its own), or the process ended otherwise.
std::optional<bool> withStackLeft(std::size_t bytes, bool (*check)());

// What the code under test showed where standard error could not take it
// (the message boxes on Windows, caught) since the last call; empty where
// the platform has no such place.
std::string takeShownElsewhere();

// Whether the C library writes a fully buffered stream's buffer out at a
// line end (Wine's msvcrt does), rather than only when it is full or flushed.
bool writesBufferAtLineEnd();

// Whether a thread other than the caller can take the stream's lock now.
bool lockIsFree(std::FILE* stream);

}  // namespace hello::test
