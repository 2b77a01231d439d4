// The call trace's tests: where it starts and ends, and how its frames are named.

#include "call_trace.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "case_name.hpp"
#include "harness/report_check.hpp"

namespace hello {
namespace {

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

struct Frame {
    const char* name;
    const char* function;
    const char* file;
    int line;
    const char* expected;
};

class FrameName : public testing::TestWithParam<Frame> {};

TEST_P(FrameName, IsWrittenSo) {
    const Frame& frame = GetParam();
    EXPECT_EQ(frameLine(frame.function, frame.file, frame.line), frame.expected);
}

// Every frame qualified, but one in an anonymous namespace by its own name:
// the debug information holds no more of one inlined or of internal linkage,
// and the symbol table's name must not make the same frame read otherwise.
INSTANTIATE_TEST_SUITE_P(
    Lines, FrameName,
    testing::Values(
        Frame{"Located", "hello::writeGreeting(_IO_FILE*)", "src/greeting.cpp", 16,
              "hello::writeGreeting(_IO_FILE*) at src/greeting.cpp(16)"},
        Frame{"WithoutFile", "hello::writeGreeting(_IO_FILE*)", nullptr, 16,
              "hello::writeGreeting(_IO_FILE*)"},
        Frame{"WithoutLine", "main", "src/main.cpp", 0, "main"},
        Frame{"AnonymousFromSymbols",
              "hello::(anonymous namespace)::runProgram(std::span<char* const, 18446744073709551615ul>)",
              "src/main.cpp", 13, "runProgram at src/main.cpp(13)"},
        Frame{"AnonymousFromDebugInformation", "runProgram", "src/main.cpp", 13,
              "runProgram at src/main.cpp(13)"},
        Frame{"AnonymousClassMember", "(anonymous namespace)::Box::open(int)", nullptr, 0, "Box::open"},
        // Names and paths from damaged debug information reach a terminal
        // shown, not acted on.
        Frame{"ControlCharacters", "evil\x1b]0;owned\x07()", "src/\x1b[2Jx.cpp", 3,
              "evil\\x1b]0;owned\\x07() at src/\\x1b[2Jx.cpp(3)"}),
    test::CaseName{});

// Only an error's constructors are the capture's, wherever inlined; other
// functions that merely mention exceptions are the program's.
TEST(CallTrace, TellsTheErrorsConstructorsFromOtherFrames) {
    for (const char* const constructor :
         {"hello::Exception::Exception(std::basic_string_view<char, std::char_traits<char> >, "
          "std::source_location, "
          "void const*)",
          "hello::ErrnoException::ErrnoException(std::basic_string_view<char, std::char_traits<char> >, int, "
          "std::source_location, void const*)",
          "hello::test::DiskException::DiskException"}) {
        EXPECT_TRUE(isCaptureFrame(constructor)) << constructor;
    }
    for (const char* const frame : {"hello::writeGreeting(_IO_FILE*)", "hello::ExceptionTable::lookup()",
                                    "hello::makeException()", "Exception::report", "main", "runProgram"}) {
        EXPECT_FALSE(isCaptureFrame(frame)) << frame;
    }
}

// A trace as an error's constructor takes one: from the function that makes
// the error, which returns where `end` says, when `end` is given.
[[gnu::noinline]] CallTrace traceTakenHere(const void* end) {
    markTraceEnd(end);
    CallTrace trace;
    captureTrace(trace, __builtin_return_address(0));
    markTraceEnd(nullptr);
    return trace;
}

TEST(CallTrace, StartsAtTheFunctionThatTookIt) {
    CallTrace const trace = traceTakenHere(nullptr);
    std::string lines;
    ASSERT_TRUE(describeTrace(trace, lines));
    std::string const file = "tests/call_trace_test.cpp";
    EXPECT_TRUE(lines.starts_with("\n" + std::string{test::traceRule} + "\ntraceTakenHere at " + file + "(" +
                                  std::to_string(test::lineOf(file, "captureTrace(trace, __builtin")) +
                                  ")\n"))
        << lines;
}

// Where main returns to ends the trace: here the test's own body stands for
// main, and the trace holds the function that took it and the body alone.
TEST(CallTrace, EndsBeforeWhereMainReturns) {
    CallTrace const trace = traceTakenHere(__builtin_return_address(0));
    EXPECT_EQ(trace.count, 2U);
}

// Where the maker's return address is not on the stack, the capture cannot
// tell its own frames from the maker's: no trace at all.
TEST(CallTrace, IsEmptyWhereTheMakerIsNotOnTheStack) {
    CallTrace trace;
    captureTrace(trace, nullptr);
    EXPECT_EQ(trace.count, 0U);
    std::string lines;
    EXPECT_FALSE(describeTrace(trace, lines));
    EXPECT_EQ(lines, "");
}

TEST(CallTrace, UnnamedFrameIsTheModuleAndTheOffsetIntoIt) {
    EXPECT_EQ(moduleAndOffset("hello", 0x1a2b), "hello+0x1a2b");
    EXPECT_EQ(moduleAndOffset("h\xc3\xa9llo.exe", 0), "h\xc3\xa9llo.exe+0x0");
    EXPECT_EQ(moduleAndOffset("he\rllo", 0x10), "he\\x0dllo+0x10");
}

struct Shown {
    const char* name;
    std::string_view text;
    std::string_view expected;
};

class ShownSafely : public testing::TestWithParam<Shown> {};

TEST_P(ShownSafely, AsATerminalMayTakeIt) {
    EXPECT_EQ(shownSafely(GetParam().text), GetParam().expected);
}

// Text of any script passes as it is; what a terminal would act on, or could
// take for the start of a sequence it acts on, is shown by its bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShownSafely,
    testing::Values(Shown{"Plain", "hello::writeGreeting(_IO_FILE*)", "hello::writeGreeting(_IO_FILE*)"},
                    Shown{"OtherScripts", "h\xc3\xa9\xe6\x97\xa5\xf0\x9f\x99\x82",
                          "h\xc3\xa9\xe6\x97\xa5\xf0\x9f\x99\x82"},
                    Shown{"Backslash", "C:\\src\\x.cpp", "C:\\src\\x.cpp"},
                    Shown{"C0AndDelete", std::string_view{"a\0b\tc\x7f", 6}, "a\\x00b\\x09c\\x7f"},
                    Shown{"C1Control",
                          "a\xc2\x9b"
                          "2J",
                          "a\\xc2\\x9b2J"},
                    Shown{"LoneByte",
                          "a\x9b"
                          "2J",
                          "a\\x9b2J"},
                    Shown{"CutShort", "a\xe6\x97", "a\\xe6\\x97"},
                    Shown{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
                    Shown{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    Shown{"PastTheLastCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}),
    test::CaseName{});

}  // namespace
}  // namespace hello
