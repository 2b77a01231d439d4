// The report as a Windows console gets it: its bytes in the console's code page.

#include <gtest/gtest.h>

#include <string>

#include "case_name.hpp"
#include "windows_text.hpp"

namespace hello::platform {
namespace {

// A report about a file whose name is not ASCII, as its bytes arrive in
// UTF-8 from the program.
constexpr char report[] =
    "hello::ErrnoException@src/greeting.cpp(16): Gr\xC3\xB6\xC3\x9F"
    "e \xE2\x80\x94 ok\n";

struct CodePage {
    const char* name;
    unsigned codePage;
    std::string expected;
};

void PrintTo(const CodePage& value, std::ostream* stream) {
    *stream << value.name;
}

class ConsoleBytes : public testing::TestWithParam<CodePage> {};

TEST_P(ConsoleBytes, AreTheReportInTheConsolesCodePage) {
    EXPECT_EQ(consoleBytes(report, GetParam().codePage), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ConsoleBytes,
                         testing::Values(
                             // The OEM code page of a western console: o-umlaut 0x94, sharp s 0xE1;
                             // the dash is not in it and becomes its nearest, a hyphen.
                             CodePage{"Oem850", 850,
                                      "hello::ErrnoException@src/greeting.cpp(16): Gr\x94\xE1"
                                      "e - ok\r\n"},
                             // Greek has none of the three: the default character stands in.
                             CodePage{"Oem737", 737,
                                      "hello::ErrnoException@src/greeting.cpp(16): Gr??e ? ok\r\n"},
                             CodePage{"Ansi1252", 1252,
                                      "hello::ErrnoException@src/greeting.cpp(16): Gr\xF6\xDF"
                                      "e \x97 ok\r\n"},
                             CodePage{"Utf8", 65001,
                                      "hello::ErrnoException@src/greeting.cpp(16): Gr\xC3\xB6\xC3\x9F"
                                      "e \xE2\x80\x94 ok\r\n"}),
                         test::CaseName{});

}  // namespace
}  // namespace hello::platform
