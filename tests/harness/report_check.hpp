#pragma once

// What a report on standard error looks like, known in one place: its
// first line names the error's type, where it was raised and its message; a
// trace section follows, a line per frame, "function at file(line)"; frames
// are matched by the function's qualified name and its file(line), not by
// its whole signature, which changes with any parameter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hello::test {

inline constexpr std::string_view traceRule{"----------------"};

// A trace line read back: "hello::runFramed(int (*)(_IO_FILE*), _IO_FILE*,
// _IO_FILE*) at src/frame.cpp(N)" is the function hello::runFramed at
// src/frame.cpp, line N (where it calls the routine); "main" is main, its
// place unknown. A frame that could not be named ("hello+0x1c2f") has only
// its text.
struct TraceLine {
    std::string function;  // the qualified name, without the parameters
    std::string file;
    unsigned line = 0;
    std::string text;
};

TraceLine parseTraceLine(std::string_view text);

// A frame the trace must hold; line 0 matches any line of the file.
struct ExpectedFrame {
    std::string function;
    std::string file;
    unsigned line = 0;
};

// A report's first line: "hello::ErrnoException@src/greeting.cpp(N):
// Enforcement failed (No space left on device)", N the line of the throw.
struct ReportHead {
    std::string type;
    std::string file;  // where it was raised
    unsigned line = 0;
    std::string message;
};

std::optional<ReportHead> parseReportHead(std::string_view text);
std::string headLine(const ReportHead& head);

struct ExpectedReport {
    ReportHead head;
    std::vector<ExpectedFrame> frames;  // the trace's first frames, innermost first
    // Frames that may follow them, in this order: none, or a run of them
    // that ends with the last (main, where runFramed was not tail-called).
    std::vector<ExpectedFrame> outer;
    bool traceMayBeLeftOut = false;  // as where the trace cannot be read
};

// Each way the report's lines (the probe's empty line and the flush message
// left out) differ from `expected`, in words; empty when they match.
std::vector<std::string> reportProblems(const std::vector<std::string>& lines,
                                        const ExpectedReport& expected);

}  // namespace hello::test

namespace hello::test {

// Whether `actual` is the text `expected`, line for line with their line
// ends, a trace line matching one of the same function and file(line)
// whatever their parameters; with `prefix`, whether it begins so (the last
// expected line then only begins the actual one). The first difference, in
// words, or an empty string.
std::string textDifference(std::string_view expected, std::string_view actual, bool prefix);

}  // namespace hello::test
