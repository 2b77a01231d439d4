#include "frame.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "exception.hpp"
#include "greeting.hpp"
#include "platform.hpp"
#include "test_platform.hpp"
#include "test_source.hpp"

namespace hello {
namespace {

using test::TestStream;

struct Finished {
    std::string out;
    std::string err;
    int status;
};

Finished runOn(Routine routine, TestStream::Device out, TestStream::Device err = {}) {
    TestStream outStream{out};
    TestStream const errStream{err};
    int const status = runFramed(routine, outStream.get(), errStream.get());
    outStream.closedElsewhere();
    return {outStream.written(), errStream.written(), status};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes to a device that refuses it, then clears errno the way any later
// call that succeeds may, and returns as if all went well.
int failThenClearErrno(std::FILE* out) {
    static_cast<void>(std::fputs("lost", out));
    errno = 0;
    return 0;
}

// Writes the greeting, then leaves errno as some unrelated call that failed
// on the way would: the flush must name its own error, not this one.
int greetWithStaleErrno(std::FILE* out) {
    int const status = writeGreeting(out);
    errno = ENOTTY;
    return status;
}

// Fails a write, then leaves errno as the allocator would on the way to
// raising, and raises with the write's own error number: the flush must name
// that one.
int failThenRaiseWithTheWritesNumber(std::FILE* out) {
    if (std::fputs("lost", out) == EOF) {
        int const error = errno;
        errno = ENOMEM;
        throw ErrnoException{"Write refused", error};
    }
    return 0;
}

struct Outcome {
    const char* name;
    Routine routine;
    TestStream::Device out;
    std::string expectedOut;
    std::string expectedErr;
    int expectedStatus;
    TestStream::Device err = {};
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Outcome& value, std::ostream* stream) {
    *stream << value.name;
}

class FrameOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(FrameOutcome, EndsWithTheseStreamsAndStatus) {
    const Outcome& expected = GetParam();
    HELLO_NEEDS_DEVICE(expected.out);
    HELLO_NEEDS_DEVICE(expected.err);
    Finished const run = runOn(expected.routine, expected.out, expected.err);
    EXPECT_EQ(run.out, expected.expectedOut);
    EXPECT_EQ(run.err, expected.expectedErr);
    EXPECT_EQ(run.status, expected.expectedStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FrameOutcome,
    testing::Values(Outcome{"Normal", writeGreeting, {.bufferMode = _IOFBF}, "Hello World!\n", "", 0},
                    Outcome{"OnlyTheLineEndRefused",
                            writeGreeting,
                            {.capacity = greetingText.size(), .error = EPIPE},
                            "Hello World!",
                            "Failed to flush stdout: Broken pipe\n",
                            1},
                    // The data went out; the file system refuses it only at
                    // close, as NFS and FUSE file systems may.
                    Outcome{"OnlyTheCloseRefused",
                            writeGreeting,
                            {.bufferMode = _IOFBF, .closeError = EIO},
                            "Hello World!\n",
                            "Failed to flush stdout: Input/output error\n",
                            1},
                    // Both refuse: one message, naming the flush's error.
                    Outcome{"FlushAndCloseRefused",
                            writeGreeting,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF, .closeError = EIO},
                            "",
                            "Failed to flush stdout: No space left on device\n",
                            1},
                    Outcome{"StaleErrnoThenTheFlushRefused",
                            greetWithStaleErrno,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF},
                            "",
                            "Failed to flush stdout: No space left on device\n",
                            1},
                    Outcome{"OnlyTheFlushRefused",
                            writeGreeting,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF},
                            "",
                            "Failed to flush stdout: No space left on device\n",
                            1},
                    // Nothing tells which error it was; the message must not say
                    // "Success".
                    Outcome{"ErrorNumberClearedAfterTheFailure",
                            failThenClearErrno,
                            {.capacity = 0, .error = EBADF},
                            "",
                            "Failed to flush stdout: Input/output error\n",
                            1},
                    // Standard error refuses the probe, so only the flush
                    // message follows, naming the error the write raised.
                    Outcome{"RaisedWithTheWritesNumberAfterErrnoChanged",
                            failThenRaiseWithTheWritesNumber,
                            {.capacity = 0, .error = ENOSPC},
                            "",
                            "Failed to flush stdout: No space left on device\n",
                            1,
                            {.error = EIO, .refusals = 1}}),
    [](const testing::TestParamInfo<Outcome>& param) { return std::string{param.param.name}; });

TEST(FrameReport, ShortBlockWriteIsReportedThenTheFlush) {
    Finished const run = runOn(writeGreeting, {.capacity = 0, .error = EBADF});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");

    unsigned const raisedAt = test::lineOf("src/greeting.cpp", "throw ErrnoException");
    unsigned const calledAt = test::lineOf("src/frame.cpp", "status = routine(out);");
    std::vector<std::string> const lines = linesOf(run.err);
    ASSERT_GE(lines.size(), 7U) << run.err;
    EXPECT_EQ(lines[0], "") << "the probe character opens the report";
    EXPECT_EQ(lines[1], "hello::ErrnoException@src/greeting.cpp(" + std::to_string(raisedAt) +
                            "): Enforcement failed (Bad file descriptor)");
    EXPECT_EQ(lines[2], "----------------");
    test::expectGreetingTrace({lines.begin() + 3, lines.end() - 1}, raisedAt, calledAt);
    EXPECT_EQ(lines.back(), "Failed to flush stdout: Bad file descriptor");
}

TEST(FrameReport, FlushNamesTheWriteErrorThoughTheReportChangedErrno) {
    // This standard error sets errno to 0 with every write the report makes.
    TestStream::Device const err{.clearsErrno = true};
    HELLO_NEEDS_DEVICE(err);
    Finished const run = runOn(writeGreeting, {.capacity = 0, .error = EPIPE}, err);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("\nFailed to flush stdout: Broken pipe\n")) << run.err;
}

TEST(FrameReport, NoLineEndFollowsARefusedBlockThatLaterWritesWouldTake) {
    TestStream::Device const out{.error = EIO, .refusals = 1};
    HELLO_NEEDS_DEVICE(out);
    Finished const run = runOn(writeGreeting, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "the line end went out after the refused text";
    EXPECT_TRUE(run.err.ends_with("\nFailed to flush stdout: Input/output error\n")) << run.err;
}

struct StandardErrorCase {
    const char* name;
    TestStream::Device err;
    std::string expectedErr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StandardErrorCase& value, std::ostream* stream) {
    *stream << value.name;
}

class FrameStandardError : public testing::TestWithParam<StandardErrorCase> {};

// The greeting's write refused, and standard error refusing some of what
// follows. Where the platform has nowhere else to put it, the report is not
// written (nor built) after a refused probe, and once a write of it was
// refused, nothing more goes to standard error, which would garble what
// arrived; the status tells.
TEST_P(FrameStandardError, HoldsWhatArrivedAndNothingGarbled) {
    if (platform::canShowElsewhere()) {
        GTEST_SKIP() << "here what standard error refuses goes to a message box, which only the tests of "
                        "the built program can find and close";
    }
    const StandardErrorCase& expected = GetParam();
    TestStream::Device const out{.capacity = 0, .error = EBADF};
    HELLO_NEEDS_DEVICE(out);
    HELLO_NEEDS_DEVICE(expected.err);
    Finished const run = runOn(writeGreeting, out, expected.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, expected.expectedErr);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FrameStandardError,
    testing::Values(
        // Refuses the probe but would take later writes: only the flush
        // message, which nothing before it can garble.
        StandardErrorCase{"RefusesTheProbeOnly",
                          {.error = EIO, .refusals = 1},
                          "Failed to flush stdout: Bad file descriptor\n"},
        StandardErrorCase{"RefusesAll", {.capacity = 0, .error = EBADF}, ""},
        // The probe and the report's first byte arrive; the flush message
        // does not follow the torn report.
        StandardErrorCase{"TakesTwoBytesThenIsFull", {.capacity = 2, .error = ENOSPC}, "\nh"}),
    [](const testing::TestParamInfo<StandardErrorCase>& param) { return std::string{param.param.name}; });

}  // namespace
}  // namespace hello
