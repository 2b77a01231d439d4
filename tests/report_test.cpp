#include "report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "exception.hpp"
#include "failing_allocator.hpp"
#include "frame.hpp"
#include "test_platform.hpp"
#include "test_source.hpp"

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
    TestStream const out{{.bufferMode = _IOFBF}};
    EXPECT_EQ(runFramed(raiseChain, out.get(), err.get()), 1);
    std::string const file = "tests/report_test.cpp";
    std::string const entries[] = {"\nhello::Exception@" + file + "(" +
                                       std::to_string(test::lineOf(file, "Exception{\"Cannot start\"}")) +
                                       "): Cannot start\n----------------\n",
                                   "\nstd::runtime_error: While loading\n",
                                   "\nhello::ErrnoException@" + file + "(" +
                                       std::to_string(test::lineOf(file, "ErrnoException{\"Cannot open\"")) +
                                       "): Cannot open (Permission denied)\n----------------\n"};
    const std::string& report = err.written();
    EXPECT_TRUE(report.starts_with(entries[0])) << report;
    std::size_t const second = report.find(entries[1]);
    std::size_t const third = report.find(entries[2]);
    EXPECT_NE(second, std::string::npos) << report;
    EXPECT_NE(third, std::string::npos) << report;
    EXPECT_LT(second, third) << report;
}

struct Oddity {};

struct Foreign {
    const char* name;
    Routine routine;
    const char* expectedEntry;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Foreign& value, std::ostream* stream) {
    *stream << value.name;
}

class ReportForeign : public testing::TestWithParam<Foreign> {};

// Whatever was thrown is caught, named by its type and reported; only the
// program's own errors know where they were raised.
TEST_P(ReportForeign, NamesWhatWasThrown) {
    TestStream const err{{}};
    TestStream const out{{.bufferMode = _IOFBF}};
    const Foreign& foreign = GetParam();
    EXPECT_EQ(runFramed(foreign.routine, out.get(), err.get()), 1);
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
    [](const testing::TestParamInfo<Foreign>& param) { return std::string{param.param.name}; });

// The memory runs out as the error is raised: the error that leaves the
// routine is std::bad_alloc, and its report cannot be built either. The
// report is dropped, nothing escapes the frame, and the status is 1.
int raiseWithoutMemory(std::FILE* /*out*/) {
    test::allocationsFail = true;
    throw ErrnoException{"Enforcement failed", ENOSPC};
}

TEST(Report, ThatCannotBeBuiltIsDropped) {
    TestStream const err{{}};
    TestStream const out{{.bufferMode = _IOFBF}};
    int const status = runFramed(raiseWithoutMemory, out.get(), err.get());
    test::allocationsFail = false;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.written(), "\n") << "only the probe went out";
}

TEST(Report, TitleIsTheCaughtErrorsType) {
    std::exception_ptr error;
    try {
        throw ErrnoException{"Enforcement failed", ENOSPC};
    } catch (...) {
        error = std::current_exception();
    }
    Report const report = describeError(error);
    EXPECT_EQ(report.title, "hello::ErrnoException");
    EXPECT_TRUE(report.text.starts_with("hello::ErrnoException@tests/report_test.cpp(")) << report.text;
}

}  // namespace
}  // namespace hello
