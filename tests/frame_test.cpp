// The process frame's tests: what the streams hold and the exit status after each way a run ends.

#include "frame.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "exception.hpp"
#include "failure.hpp"
#include "greeting.hpp"
#include "harness/report_check.hpp"
#include "platform.hpp"
#include "test_platform.hpp"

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
        // Recorded where it failed, as the greeting does.
        recordFailure(error);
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
    // Where set: standard error holds the probe and the report of the
    // routine's error with this text before expectedErr.
    const char* reported = nullptr;
    // The case is about a write that the final flush makes: it cannot run
    // where the C library already wrote the buffer at the line end.
    bool failsAtTheFlush = false;
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

class FrameOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(FrameOutcome, EndsWithTheseStreamsAndStatus) {
    const Outcome& expected = GetParam();
    HELLO_NEEDS_DEVICE(expected.out);
    HELLO_NEEDS_DEVICE(expected.err);
    if (expected.failsAtTheFlush && test::writesBufferAtLineEnd()) {
        GTEST_SKIP() << "this C library writes a full buffer's line out at the line end, inside the routine";
    }
    static_cast<void>(test::takeShownElsewhere());
    Finished const run = runOn(expected.routine, expected.out, expected.err);
    EXPECT_EQ(run.out, expected.expectedOut);
    EXPECT_EQ(run.status, expected.expectedStatus);
    std::string const elsewhere = test::takeShownElsewhere();
    if (!elsewhere.empty()) {
        // Where the platform shows what standard error refused elsewhere (a
        // message box), the report goes there too, the flush message last.
        EXPECT_TRUE((run.err + elsewhere).ends_with(expected.expectedErr)) << run.err << elsewhere;
        return;
    }
    if (expected.reported == nullptr) {
        EXPECT_EQ(run.err, expected.expectedErr);
        return;
    }
    ASSERT_TRUE(run.err.ends_with(expected.expectedErr)) << run.err;
    test::StandardError const err = test::parseStandardError(run.err);
    ASSERT_TRUE(err.problem.empty() && err.probe && err.report.size() == 1) << err.problem << run.err;
    // The trace runs on through the test's own frames down to main; the
    // greeting's part of it is its first two.
    test::ReportEntry report = err.report.front();
    ASSERT_GE(report.frames.size(), 3U) << run.err;
    EXPECT_EQ(test::parseTraceLine(report.frames.back()).function, "main") << run.err;
    report.frames.resize(2);
    std::vector<std::string> const problems =
        test::reportProblems(report, test::greetingReport(expected.reported, test::Outer::None));
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FrameOutcome,
    testing::Values(Outcome{"Normal", writeGreeting, {.bufferMode = _IOFBF}, "Hello World!\n", "", 0},
                    Outcome{"OnlyTheLineEndRefused",
                            writeGreeting,
                            {.capacity = greetingText.size(), .error = EPIPE},
                            "Hello World!",
                            test::flushMessage("Broken pipe"),
                            1},
                    // The data went out; the file system refuses it only at
                    // close, as NFS and FUSE file systems may.
                    Outcome{"OnlyTheCloseRefused",
                            writeGreeting,
                            {.bufferMode = _IOFBF, .closeError = EIO},
                            "Hello World!\n",
                            test::flushMessage("Input/output error"),
                            1},
                    // Both refuse: one message, naming the flush's error.
                    Outcome{"FlushAndCloseRefused",
                            writeGreeting,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF, .closeError = EIO},
                            "",
                            test::flushMessage("No space left on device"),
                            1},
                    Outcome{"StaleErrnoThenTheFlushRefused",
                            greetWithStaleErrno,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF},
                            "",
                            test::flushMessage("No space left on device"),
                            1,
                            {},
                            nullptr,
                            true},
                    Outcome{"OnlyTheFlushRefused",
                            writeGreeting,
                            {.capacity = 0, .error = ENOSPC, .bufferMode = _IOFBF},
                            "",
                            test::flushMessage("No space left on device"),
                            1},
                    // Nothing tells which error it was; the message must not say
                    // "Success".
                    Outcome{"ErrorNumberClearedAfterTheFailure",
                            failThenClearErrno,
                            {.capacity = 0, .error = EBADF},
                            "",
                            test::flushMessage("Input/output error"),
                            1},
                    // The block write comes up short: the report, then the
                    // flush message.
                    Outcome{"ShortBlockWriteIsReportedThenTheFlush",
                            writeGreeting,
                            {.capacity = 0, .error = EBADF},
                            "",
                            test::flushMessage("Bad file descriptor"),
                            1,
                            {},
                            "Bad file descriptor"},
                    // This standard error sets errno to 0 with every write
                    // the report makes.
                    Outcome{"FlushNamesTheWriteErrorThoughTheReportChangedErrno",
                            writeGreeting,
                            {.capacity = 0, .error = EPIPE},
                            "",
                            test::flushMessage("Broken pipe"),
                            1,
                            {.clearsErrno = true},
                            "Broken pipe"},
                    // Later writes would pass, but the line end may not
                    // follow the refused text.
                    Outcome{"NoLineEndFollowsARefusedBlockThatLaterWritesWouldTake",
                            writeGreeting,
                            {.error = EIO, .refusals = 1},
                            "",
                            test::flushMessage("Input/output error"),
                            1,
                            {},
                            "Input/output error"},
                    // Standard error refuses the probe, so only the flush
                    // message follows, naming the error the write raised.
                    Outcome{"RaisedWithTheWritesNumberAfterErrnoChanged",
                            failThenRaiseWithTheWritesNumber,
                            {.capacity = 0, .error = ENOSPC},
                            "",
                            test::flushMessage("No space left on device"),
                            1,
                            {.error = EIO, .refusals = 1}}),
    test::CaseName{});

struct StandardErrorCase {
    const char* name;
    TestStream::Device err;
    std::string expectedErr;
};

class FrameStandardError : public testing::TestWithParam<StandardErrorCase> {};

// The greeting's write refused, and standard error refusing some of what
// follows. Where the platform has nowhere else to put it, the report is not
// written (nor built) after a refused probe, and once a write of it was
// refused, nothing more goes to standard error, which would garble what
// arrived; the status tells.
TEST_P(FrameStandardError, HoldsWhatArrivedAndNothingGarbled) {
    if (platform::canShowInMessageBox()) {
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
        StandardErrorCase{
            "RefusesTheProbeOnly", {.error = EIO, .refusals = 1}, test::flushMessage("Bad file descriptor")},
        StandardErrorCase{"RefusesAll", {.capacity = 0, .error = EBADF}, ""},
        // The probe and the report's first byte arrive; the flush message
        // does not follow the torn report.
        StandardErrorCase{"TakesTwoBytesThenIsFull", {.capacity = 2, .error = ENOSPC}, "\nh"}),
    test::CaseName{});

}  // namespace
}  // namespace hello
