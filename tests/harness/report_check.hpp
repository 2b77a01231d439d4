#pragma once

// Standard error as every suite reads it, known in one place: the probe (an
// empty line), the report, the flush message; and the report of the
// greeting's refused write as the program's sources say it must read. A
// report's first line names the error's type, where it was raised and its
// message; a trace section follows, a rule, then a line per frame,
// "function at file(line)"; frames are matched by the function's qualified
// name and its file(line), not by its whole signature, which changes with
// any parameter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hello::test {

inline constexpr std::string_view traceRule{"----------------"};
inline constexpr std::string_view flushHead{"Failed to flush stdout: "};

// The flush message as the program writes it, naming `reason`.
inline std::string flushMessage(std::string_view reason) {
    std::string message{flushHead};
    message += reason;
    message += '\n';
    return message;
}

// The line of a source file of the project that holds `text`: reports name
// the lines errors are raised on, and these move as the sources change. A
// text that is no longer there throws std::runtime_error (GoogleTest reports
// it as the test's failure), instead of expecting line 0.
unsigned lineOf(std::string_view file, std::string_view text);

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

// A frame that the reader could not name, by the module's file name and the
// offset into its image: "hello+0x1a2b"; its offset ("0x1a2b"), or nothing.
std::optional<std::string> frameOffset(std::string_view frame);

// Whether two qualified names name one function: a function in an
// anonymous namespace goes by its own name in a report
// ("hello::(anonymous namespace)::runProgram" is runProgram), however the
// debug information or the symbol table gives it.
bool sameFunction(std::string_view one, std::string_view other);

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

// One error of a report: its first line and, where it has one, its trace.
struct ReportEntry {
    std::string head;
    bool traced = false;              // the rule followed the first line
    std::vector<std::string> frames;  // the lines after the rule
};

// Standard error read into its sections, in the order the program writes
// them: the probe, the report (an entry for each error of the chain,
// outermost first), the flush message.
struct StandardError {
    bool probe = false;
    std::vector<ReportEntry> report;
    std::optional<std::string> flushReason;  // what the flush message names
    std::string problem;                     // in words, where it holds none of these so
};

struct Reading {
    // Lines end in CR LF (a Windows console's or text-mode file's) instead
    // of LF.
    bool crlf = false;
    // A write to standard error was refused or taken only in part, so its
    // last line may stop short: that part line is left out.
    bool cut = false;
};

StandardError parseStandardError(std::string_view err, Reading reading = {});

// A frame the trace must hold; line 0 matches any line of the file.
struct ExpectedFrame {
    std::string function;
    std::string file;
    unsigned line = 0;
};

// How the frames may be named besides by function and file(line).
struct Naming {
    bool bySymbols = false;  // the function alone, from the symbol table
    bool byOffsets = false;  // the module and the offset into its image
    bool mangled = false;    // the demangler had no memory: names as the linker has them
};

struct ExpectedReport {
    ReportHead head;
    std::vector<ExpectedFrame> frames;  // the trace's first frames, innermost first
    // Frames that may follow them, in this order: none, or a run of them
    // that ends with the last (main, where runFramed was not tail-called).
    std::vector<ExpectedFrame> outer;
    bool outerRequired = false;      // all of them, where the platform never tail-calls runFramed
    bool traceMayBeLeftOut = false;  // as where the trace cannot be read
    bool mayStopShort = false;       // its write was cut short
    Naming naming;
};

// Whether the entry points of the platform tail-call runFramed (the outer
// frames then missing), or never do, or either may be.
enum class Outer { Optional, Required, None };

// The report of the greeting's block write refused with the error whose
// text is `reason`: raised in writeGreeting on its throw's line, which
// runFramed called, down to main.
ExpectedReport greetingReport(std::string_view reason, Outer outer = Outer::Optional);

// The report's text as the program writes it, each line ended by `lineEnd`,
// frames by function and file(line): the outer frames where they are
// required.
std::string reportText(const ExpectedReport& expected, std::string_view lineEnd = "\n");

// Each way the report's entry differs from `expected`, in words; empty when
// they match.
std::vector<std::string> reportProblems(const ReportEntry& actual, const ExpectedReport& expected);

// Each way the frames that a list of functions and places names (as
// addr2line -f gives them, two lines a frame: "function" and
// "file:line[ (discriminator N)]", mangled or not) differ from the
// expected report's frames.
std::vector<std::string> mappedProblems(std::string_view addr2line, const ExpectedReport& expected);

// What standard error must hold: byte for byte `text`, or where `report` is
// set, the probe, that report and a flush message naming `flushReason`.
struct ExpectedErr {
    std::string text;
    std::optional<ExpectedReport> report;
    std::string flushReason;
};

// Each way standard error differs from `expected`, in words.
std::vector<std::string> errProblems(std::string_view err, const ExpectedErr& expected, Reading reading = {});

// Whether `actual` is the text `expected`, line for line with their line
// ends, a trace line matching one of the same function and file(line)
// whatever their parameters; with `prefix`, whether it begins so (the last
// expected line then only begins the actual one). The first difference, in
// words, or an empty string.
std::string textDifference(std::string_view expected, std::string_view actual, bool prefix);

}  // namespace hello::test
