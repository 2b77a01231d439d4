// The report's tests: the chain it walks, the names it gives, and what it leaves out.

#include "report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "case_name.hpp"
#include "exception.hpp"
#include "failing_allocator.hpp"
#include "frame.hpp"
#include "greeting.hpp"
#include "harness/report_check.hpp"
#include "test_platform.hpp"

namespace hello {
namespace {

using test::TestStream;

int raiseChain(std::FILE* /*out*/) {
    try {
        try {
            throw ErrnoException{"Cannot open", EACCES};
        } catch (...) {
            std::throw_with_nested(std::runtime_error{"While loading"});
        }
    } catch (...) {
        std::throw_with_nested(Exception{"Cannot start"});
    }
}

TEST(Report, WalksTheChainOutermostFirst) {
    TestStream const err{{}};
    TestStream out{{.bufferMode = _IOFBF}};
    EXPECT_EQ(runFramed(raiseChain, out.get(), err.get()), 1);
    out.closedElsewhere();
    std::string const file = "tests/report_test.cpp";
    test::StandardError const report = test::parseStandardError(err.written());
    ASSERT_TRUE(report.problem.empty() && report.probe) << report.problem << err.written();
    ASSERT_EQ(report.report.size(), 3U) << err.written();
    EXPECT_EQ(report.report[0].head, "hello::Exception@" + file + "(" +
                                         std::to_string(test::lineOf(file, "Exception{\"Cannot start\"}")) +
                                         "): Cannot start");
    EXPECT_TRUE(report.report[0].traced);
    // Raised outside the program, it has no place and no trace.
    EXPECT_EQ(report.report[1].head, "std::runtime_error: While loading");
    EXPECT_FALSE(report.report[1].traced);
    EXPECT_EQ(report.report[2].head,
              "hello::ErrnoException@" + file + "(" +
                  std::to_string(test::lineOf(file, "ErrnoException{\"Cannot open\"")) +
                  "): Cannot open (Permission denied)");
    EXPECT_TRUE(report.report[2].traced);
}

struct Oddity {};

struct Foreign {
    const char* name;
    Routine routine;
    const char* expectedEntry;
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

class ReportForeign : public testing::TestWithParam<Foreign> {};

// Whatever was thrown is caught, named by its type and reported; only the
// program's own errors know where they were raised.
TEST_P(ReportForeign, NamesWhatWasThrown) {
    TestStream const err{{}};
    TestStream out{{.bufferMode = _IOFBF}};
    const Foreign& foreign = GetParam();
    EXPECT_EQ(runFramed(foreign.routine, out.get(), err.get()), 1);
    out.closedElsewhere();
    EXPECT_EQ(err.written(), std::string{"\n"} + foreign.expectedEntry + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportForeign,
    testing::Values(Foreign{"StandardError", [](std::FILE*) -> int { throw std::out_of_range{"index 7"}; },
                            "std::out_of_range: index 7"},
                    Foreign{"OutOfMemory", [](std::FILE*) -> int { throw std::bad_alloc{}; },
                            "std::bad_alloc: std::bad_alloc"},
                    Foreign{"NotAnException", [](std::FILE*) -> int { throw 42; }, "int"},
                    Foreign{"UserType", [](std::FILE*) -> int { throw Oddity{}; },
                            "hello::(anonymous namespace)::Oddity"},
                    Foreign{"EmptyMessage", [](std::FILE*) -> int { throw std::runtime_error{""}; },
                            "std::runtime_error"}),
    test::CaseName{});

// The memory runs out just before the greeting's write is refused: the
// error is still raised (it needs no memory but its own object, which the
// runtime's emergency pool holds), its report cannot be built and is
// dropped, nothing escapes the frame, the status is 1, and the flush message
// names the write's error, not the allocator's.
int greetWithoutMemory(std::FILE* out) {
    test::allocationsFail = true;
    return writeGreeting(out);
}

TEST(Report, ThatCannotBeBuiltIsDropped) {
    TestStream::Device const refusing{.capacity = 0, .error = ENOSPC};
    HELLO_NEEDS_DEVICE(refusing);
    TestStream const err{{}};
    TestStream out{refusing};
    int const status = runFramed(greetWithoutMemory, out.get(), err.get());
    test::allocationsFail = false;
    out.closedElsewhere();
    EXPECT_EQ(status, 1);
    std::string probeAndMessage{"\n"};
    probeAndMessage += test::flushMessage("No space left on device");
    EXPECT_EQ(err.written(), probeAndMessage)
        << "only the probe and the flush message went out";
}

TEST(Report, LongMessageIsCutToWhatTheErrorHolds) {
    std::string const longText(3 * Exception::messageCapacity, 'x');
    ErrnoException const error{longText, ENOSPC};
    EXPECT_EQ(std::string{error.what()}, longText.substr(0, Exception::messageCapacity));
}

int raiseForeignAroundOurs(std::FILE* /*out*/) {
    try {
        throw ErrnoException{"Cannot write", ENOSPC};
    } catch (...) {
        std::throw_with_nested(std::runtime_error{"While greeting"});
    }
}

int raiseOurs(std::FILE* /*out*/) {
    throw ErrnoException{"Enforcement failed", ENOSPC};
}

struct Titled {
    const char* name;
    Routine routine;
    const char* expectedTitle;
};

class ReportTitle : public testing::TestWithParam<Titled> {};

// The title (the message box's on Windows) names the error that was caught,
// the outermost of a chain, never one nested in it.
TEST_P(ReportTitle, IsTheCaughtErrorsType) {
    std::exception_ptr error;
    try {
        GetParam().routine(nullptr);
    } catch (...) {
        error = std::current_exception();
    }
    Report const report = describeError(error);
    EXPECT_EQ(report.title, GetParam().expectedTitle);
    EXPECT_TRUE(report.text.starts_with(std::string{GetParam().expectedTitle} + "@") ||
                report.text.starts_with(std::string{GetParam().expectedTitle} + ": "))
        << report.text;
}

INSTANTIATE_TEST_SUITE_P(Chains, ReportTitle,
                         testing::Values(Titled{"OneError", raiseOurs, "hello::ErrnoException"},
                                         Titled{"ThreeNested", raiseChain, "hello::Exception"},
                                         Titled{"ForeignAroundOurs", raiseForeignAroundOurs,
                                                "std::runtime_error"}),
                         test::CaseName{});

}  // namespace
}  // namespace hello
