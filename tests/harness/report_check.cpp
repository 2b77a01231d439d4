// Standard error read into its parts, and checked against what the sources say it must hold.

#include "report_check.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "text.hpp"

namespace hello::test {

namespace {

// Standard error is cut into a probe line, reports and a flush message, and these are compared
// with expectations whose line numbers are looked up in the sources at run time. errProblems leads
// from parseStandardError through reportProblems, which checks a report's head, to traceProblems,
// which checks its frames. mappedProblems rewrites addr2line's output as trace lines first and
// ends in the same traceProblems. Differences come back as sentences, an empty result meaning a
// match. Separately, textDifference compares two whole texts line by line, with parseTraceLine
// deciding whether two frames are the same.
constexpr std::string_view anonymous{"(anonymous namespace)::"};

// The name without the scopes up to an anonymous namespace's.
std::string_view ownName(std::string_view name) {
    // The last anonymous namespace counts, so "hello::(anonymous namespace)::runProgram" becomes
    // "runProgram", while "hello::runFramed" has none and keeps its scopes.
    if (std::size_t const inside = name.rfind(anonymous); inside != std::string_view::npos) {
        name.remove_prefix(inside + anonymous.size());
    }
    return name;
}

// A qualified name's parts as the linker writes them: "hello::writeGreeting"
// is "5hello13writeGreeting".
std::string mangledParts(std::string_view qualified) {
    std::string parts;
    for (std::string_view part : fieldsOf(qualified, ':')) {
        if (part.empty()) {
            continue;
        }
        // The name is replaced before its length is taken, since the length goes in front:
        // "hello::(anonymous namespace)::runProgram" becomes "5hello12_GLOBAL__N_110runProgram".
        if (part == "(anonymous namespace)") {
            part = "_GLOBAL__N_1";
        }
        parts += std::to_string(part.size());
        parts += part;
    }
    return parts;
}

std::string shownFrame(const ExpectedFrame& frame) {
    return frame.function + " at " + frame.file + "(" + (frame.line == 0 ? "N" : std::to_string(frame.line)) +
           ")";
}

bool matches(std::string_view text, const ExpectedFrame& frame, const Naming& naming) {
    // A module and an offset hold neither function nor place to compare, so the naming alone
    // decides, whichever frame was expected.
    if (frameOffset(text)) {
        return naming.byOffsets;
    }
    TraceLine const line = parseTraceLine(text);
    bool const placed = !line.file.empty();
    // The file has to agree even where the expected line is 0. A line without a place gets past
    // this test and is judged by its function below.
    if (placed && (line.file != frame.file || (frame.line != 0 && line.line != frame.line))) {
        return false;
    }
    if (sameFunction(line.function, frame.function)) {
        // A readable name without a place is accepted only where the naming allows names from the
        // symbol table.
        return placed || naming.bySymbols;
    }
    // Mangled, it begins with the function's scopes and name ("main" is not
    // mangled at all).
    bool const scoped = frame.function.find("::") != std::string::npos;
    // "hello::writeGreeting" is looked for as "_ZN5hello13writeGreetingE". Only the beginning is
    // compared because the encoded parameters follow; the E closes the nested name, so a name
    // nested deeper does not match.
    return naming.mangled &&
           line.function.starts_with(scoped ? "_ZN" + mangledParts(frame.function) + "E" : frame.function);
}

// The parameter list a signature ends with (and the clone suffixes after it): the parenthesis that closes it
// and the one that opens it, skipping those inside it ("int (*)(FILE*)")
// and a trailing qualifier ("const").
std::string_view withoutParameters(std::string_view signature) {
    // Named from the symbol table, a function's cold part: "f(int) [clone .cold]".
    while (signature.ends_with(']')) {
        // Each round takes off the last suffix, so "f(int) [clone .part.0] [clone .cold]" needs
        // two. A closing bracket that belongs to no clone suffix ends the loop.
        std::size_t const clone = signature.rfind(" [clone ");
        if (clone == std::string_view::npos) {
            break;
        }
        signature = signature.substr(0, clone);
    }
    constexpr std::string_view qualifier{" const"};
    // The qualifier stands before the clone suffixes, so it is at the end only once they are gone.
    if (signature.ends_with(qualifier)) {
        signature.remove_suffix(qualifier.size());
    }
    if (!signature.ends_with(')')) {
        return signature;
    }
    int depth = 0;
    // Going from the right, depth counts the parentheses still open. For "f(int (*)(FILE*))" it
    // runs 1, 2, 1, 2, 1, 0 and the cut leaves "f". Decrementing inside the condition lets index 0
    // be visited without the unsigned index wrapping first.
    for (std::size_t at = signature.size(); at-- > 0;) {
        if (signature[at] == ')') {
            ++depth;
        } else if (signature[at] == '(' && --depth == 0) {
            // "(anonymous namespace)" at the end is a name, not parameters.
            return signature.substr(at).starts_with("(anonymous namespace)") ? signature
                                                                             : signature.substr(0, at);
        }
    }
    // No opening parenthesis balanced the last one, so nothing is cut off.
    return signature;
}

}  // namespace

// Reads "type@file(line): message", the form headLine writes. The first "): " ends the place, so
// the message may hold another one.
std::optional<ReportHead> parseReportHead(std::string_view text) {
    std::size_t const at = text.find('@');
    std::size_t const end = text.find("): ");
    if (at == std::string_view::npos || end == std::string_view::npos || end < at) {
        return std::nullopt;
    }
    std::string_view const place = text.substr(at + 1, end + 1 - at - 1);
    std::size_t const open = place.rfind('(');
    unsigned line = 0;
    // from_chars stops at the closing parenthesis by itself. It reports an error where no digit
    // follows the opening one or the number does not fit, and the text is then no head.
    if (open == std::string_view::npos ||
        std::from_chars(place.data() + open + 1, place.data() + place.size(), line).ec != std::errc{}) {
        return std::nullopt;
    }
    return ReportHead{std::string{text.substr(0, at)}, std::string{place.substr(0, open)}, line,
                      std::string{text.substr(end + 3)}};
}

std::string headLine(const ReportHead& head) {
    return head.type + "@" + head.file + "(" + std::to_string(head.line) + "): " + head.message;
}

// The whole line is kept in text whatever it holds. An empty file is the sign for the callers that
// no place was read, so file and line are set together or not at all.
TraceLine parseTraceLine(std::string_view text) {
    TraceLine parsed;
    parsed.text = std::string{text};
    std::size_t const at = text.rfind(" at ");
    if (at == std::string_view::npos || !text.ends_with(')')) {
        // A function named without its place (no line information), unless
        // it is a module and an offset.
        if (text.find("+0x") == std::string_view::npos) {
            parsed.function = std::string{withoutParameters(text)};
        }
        return parsed;
    }
    std::string_view const place = text.substr(at + 4);
    std::size_t const open = place.rfind('(');
    if (open == std::string_view::npos) {
        return parsed;
    }
    // Both parentheses are left out: "a.cpp(12)" has 9 characters and open is 5, so 9 - 5 - 2 = 2
    // digits remain. The subtraction cannot wrap, because the text ends in a parenthesis that
    // stands after the opening one.
    std::string_view const number = place.substr(open + 1, place.size() - open - 2);
    unsigned line = 0;
    // Where the number cannot be read, function and file stay empty too, and only text tells what
    // the line was.
    if (std::from_chars(number.data(), number.data() + number.size(), line).ec != std::errc{}) {
        return parsed;
    }
    parsed.function = std::string{withoutParameters(text.substr(0, at))};
    parsed.file = std::string{place.substr(0, open)};
    parsed.line = line;
    return parsed;
}

// Lines count from 1 and the first one that holds the text wins, so the text must not occur
// earlier in the file, not even in a comment.
unsigned lineOf(std::string_view file, std::string_view text) {
    std::vector<std::string> const lines =
        linesOf(readFile(std::string{HELLO_SOURCE_DIR} + "/" + std::string{file}));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines.at(index).find(text) != std::string::npos) {
            return static_cast<unsigned>(index + 1);
        }
    }
    // Returning 0 instead would make matches accept any line of the file.
    throw std::runtime_error{"no line of " + std::string{file} + " holds \"" + std::string{text} + "\""};
}

// Takes a line such as "hello+0x1a2b" and gives "0x1a2b". A space, an empty module name, no
// digits, or anything but lower-case hexadecimal digits after "+0x" makes it something else.
std::optional<std::string> frameOffset(std::string_view frame) {
    std::size_t const plus = frame.find("+0x");
    if (plus == std::string_view::npos || plus == 0 || frame.find(' ') != std::string_view::npos ||
        plus + 3 == frame.size() ||
        frame.find_first_not_of("0123456789abcdef", plus + 3) != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string{frame.substr(plus + 1)};
}

// Scopes count only where no anonymous namespace is named, so a tool that leaves out the scopes
// around one still gives an equal name.
bool sameFunction(std::string_view one, std::string_view other) {
    return ownName(one) == ownName(other);
}

namespace {

// The report's next line: an error's first line, its trace's rule or a frame.
void addReportLine(std::vector<ReportEntry>& report, const std::string& line) {
    // An error's first line names its place and message ("@...(N): ...") or
    // its message (": "), which no frame holds; a line with no trace before
    // it is one too.
    bool const opensError = line.find(": ") != std::string::npos;
    // The last entry's state decides. An entry begins untraced, the rule marks it traced, and
    // later lines become its frames until one holds ": ". An untraced entry followed by anything
    // but the rule is complete, and the line opens the next one. The test for an empty report
    // comes first because back() needs an entry.
    if (report.empty() || (!report.back().traced && line != traceRule) ||
        (report.back().traced && opensError)) {
        report.push_back({line, false, {}});
    } else if (!report.back().traced) {
        report.back().traced = true;
    } else {
        report.back().frames.push_back(line);
    }
}

}  // namespace

namespace {

// Where standard error's line ends are not those `reading` expects, in
// words; empty where they are.
std::string lineEndProblem(std::string_view err, Reading reading) {
    // Where plain line feeds are expected, a final CR LF passes this test, and the loop below
    // refuses its carriage return.
    if (!err.ends_with(reading.crlf ? "\r\n" : "\n")) {
        return "standard error ends in a partial line: " + shown(err);
    }
    // Every CR is a line end's, and every line end has one, or none has.
    std::size_t carriageReturns = 0;
    for (std::size_t at = err.find('\r'); at != std::string_view::npos; at = err.find('\r', at + 1)) {
        if (!reading.crlf || err.substr(at, 2) != "\r\n") {
            return "standard error holds a carriage return not before a line feed: " + shown(err);
        }
        ++carriageReturns;
    }
    // By now each carriage return is known to stand before a line feed, so equal counts mean that
    // each line feed has its own. "a\nb\r\n" has one against two.
    if (reading.crlf &&
        carriageReturns != static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n'))) {
        return "standard error holds a line not ended by CR LF: " + shown(err);
    }
    return {};
}

// A flush message run on after a line that a short write cut off reads as
// neither.
bool runsOn(const std::string& line) {
    // At position 0 the line is a flush message of its own; further in, something stands before
    // it.
    std::size_t const at = line.find(flushHead);
    return at != std::string::npos && at > 0;
}

// The sections of standard error's lines, the flush message's left out.
StandardError sectionsOf(const std::vector<std::string>& lines, std::string_view err) {
    // The lines must not be empty, since front() and back() are called on them. Where a problem is
    // set, the other sections may be incomplete, so callers look at the problem first.
    StandardError sections;
    std::size_t first = 0;
    if (lines.front().empty()) {
        sections.probe = true;
        first = 1;
    }
    // The last line is tested before the loop, whose own test would report it as a message that
    // comes too early.
    if (lines.size() > first && runsOn(lines.back())) {
        sections.problem = "a flush message run on after a cut line: " + shown(err);
        return sections;
    }
    for (std::size_t index = first; index < lines.size(); ++index) {
        std::string const& line = lines.at(index);
        // The caller has already taken a whole flush message off the end, so one met here has
        // lines after it or is run on.
        if (line.starts_with(flushHead) || runsOn(line)) {
            sections.problem = "a flush message before the end of standard error: " + shown(err);
            return sections;
        }
        addReportLine(sections.report, line);
    }
    if (!sections.report.empty() && !sections.probe) {
        sections.problem = "a report without the probe line before it: " + shown(err);
    }
    return sections;
}

}  // namespace

StandardError parseStandardError(std::string_view err, Reading reading) {
    std::string_view const lineEnd = reading.crlf ? "\r\n" : "\n";
    // What follows the last whole line is dropped, so "\nabc" is read as "\n". Without a whole
    // line nothing is left, which counts as empty standard error and not as a problem.
    if (reading.cut && !err.ends_with(lineEnd)) {
        std::size_t const lastEnd = err.rfind(lineEnd);
        err = err.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + lineEnd.size());
    }
    if (err.empty()) {
        return {};
    }
    if (std::string problem = lineEndProblem(err, reading); !problem.empty()) {
        StandardError unread;
        unread.problem = std::move(problem);
        return unread;
    }
    std::vector<std::string> lines = linesOf(err);
    std::string flushReason;
    // The flush message goes before the sections are read, as addReportLine would take it for part
    // of a report.
    bool const flushed = lines.back().starts_with(flushHead);
    if (flushed) {
        flushReason = lines.back().substr(flushHead.size());
        lines.pop_back();
    }
    // Standard error may have held the flush message alone, and sectionsOf cannot take an empty
    // list.
    StandardError sections = lines.empty() ? StandardError{} : sectionsOf(lines, err);
    if (flushed) {
        sections.flushReason = std::move(flushReason);
    }
    return sections;
}

ExpectedReport greetingReport(std::string_view reason, Outer outer) {
    constexpr std::string_view greeting{"src/greeting.cpp"};
    constexpr std::string_view frame{"src/frame.cpp"};
    constexpr std::string_view entry{"src/main.cpp"};
    // The exception is thrown in writeGreeting itself, so one line number serves both the head and
    // the innermost frame.
    unsigned const raisedAt = lineOf(greeting, "throw ErrnoException");
    ExpectedReport report;
    report.head = {"hello::ErrnoException", std::string{greeting}, raisedAt,
                   "Enforcement failed (" + std::string{reason} + ")"};
    report.frames = {{"hello::writeGreeting", std::string{greeting}, raisedAt},
                     {"hello::runFramed", std::string{frame}, lineOf(frame, "status = routine(out);")}};
    if (outer != Outer::None) {
        report.outer = {{"hello::(anonymous namespace)::runProgram", std::string{entry},
                         lineOf(entry, "return runFramed(")},
                        {"main", std::string{entry}, lineOf(entry, "return hello::runProgram(")}};
    }
    // Frames in report.frames must all be there, while those in report.outer may be absent from
    // the trace. Required moves the outer ones over and clears the rest, or they would be looked
    // for a second time.
    if (outer == Outer::Required) {
        report.frames.insert(report.frames.end(), report.outer.begin(), report.outer.end());
        report.outer.clear();
    }
    return report;
}

// Gives the head, the rule and the required frames only: optional outer frames, the probe line and
// a flush message are not part of it.
std::string reportText(const ExpectedReport& expected, std::string_view lineEnd) {
    std::string text = headLine(expected.head);
    text += lineEnd;
    text += traceRule;
    text += lineEnd;
    for (ExpectedFrame const& frame : expected.frames) {
        text += shownFrame(frame);
        text += lineEnd;
    }
    return text;
}

namespace {

// Each way the trace's frames differ from the expected ones.
std::vector<std::string> traceProblems(const std::vector<std::string>& lines,
                                       const ExpectedReport& expected) {
    std::vector<std::string> problems;
    std::size_t next = 0;
    for (ExpectedFrame const& frame : expected.frames) {
        // A trace that ends early gives one problem, for the first frame it lacks, and none where
        // it may stop short.
        if (next >= lines.size()) {
            if (!expected.mayStopShort) {
                problems.push_back("the trace ends before " + shownFrame(frame));
            }
            return problems;
        }
        if (!matches(lines.at(next), frame, expected.naming)) {
            problems.push_back("trace line \"" + lines.at(next) + "\" is not " + shownFrame(frame));
        }
        // The line is used up even after a mismatch, so a single wrong line does not make the
        // frames after it differ as well.
        ++next;
    }
    std::size_t const inner = next;
    // An outer frame that does not match is passed over and its line is kept for the next. With
    // outer frames runProgram and main and the one line main, the first adds 0 and the second adds
    // 1.
    for (auto frame = expected.outer.begin(); frame != expected.outer.end() && next < lines.size(); ++frame) {
        next += matches(lines.at(next), *frame, expected.naming) ? 1U : 0U;
    }
    // The outer frames may be absent altogether, but a trace that has entered them must reach the
    // last: runProgram without main is a problem. That next has moved also proves that neither
    // list is empty for back().
    if (next != inner && next == lines.size() && !expected.mayStopShort &&
        !matches(lines.back(), expected.outer.back(), expected.naming)) {
        problems.push_back("the trace stops at \"" + lines.back() + "\", short of " +
                           shownFrame(expected.outer.back()));
    }
    for (; next < lines.size(); ++next) {
        problems.push_back("trace line \"" + lines.at(next) + "\" is none that may follow");
    }
    return problems;
}

// addr2line's name of a function, demangled where it is not: "ZN..." is
// the 32-bit Windows symbol "_ZN..." without the underscore its ABI adds.
std::string demangled(const std::string& name) {
    for (std::string const& symbol : {name, "_" + name}) {
        int status = -1;
        // __cxa_demangle allocates the text with malloc, so it is released with free, after the
        // return below has copied it into a string.
        std::unique_ptr<char, decltype(&std::free)> const readable{
            abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free};
        if (status == 0 && readable) {
            return readable.get();
        }
    }
    return name;
}

}  // namespace

std::vector<std::string> reportProblems(const ReportEntry& actual, const ExpectedReport& expected) {
    std::vector<std::string> problems;
    std::string const head = headLine(expected.head);
    std::optional<ReportHead> const parsed = parseReportHead(actual.head);
    // Where the demangler had no memory the type goes by the name the C++
    // runtime has for it.
    bool const mangledType = expected.naming.mangled && parsed &&
                             parsed->type == "N" + mangledParts(expected.head.type) + "E" &&
                             parsed->file == expected.head.file && parsed->line == expected.head.line &&
                             parsed->message == expected.head.message;
    // A mangled type has no "_Z" in front: "hello::ErrnoException" appears as
    // "N5hello14ErrnoExceptionE". File, line and message must agree in that case too.
    if (actual.head != head && !mangledType) {
        problems.push_back("the report's first line is " + shown(actual.head) + ", not " + shown(head));
    }
    if (!actual.traced) {
        if (!expected.traceMayBeLeftOut) {
            problems.emplace_back("the report has no trace section");
        }
        return problems;
    }
    std::vector<std::string> trace = traceProblems(actual.frames, expected);
    problems.insert(problems.end(), trace.begin(), trace.end());
    return problems;
}

std::vector<std::string> mappedProblems(std::string_view addr2line, const ExpectedReport& expected) {
    std::vector<std::string> const lines = linesOf(addr2line);
    // addr2line prints two lines for a frame, the function and then its place, so an odd count
    // cannot be paired.
    if (lines.empty() || lines.size() % 2 != 0) {
        return {"addr2line gave no function and place for each frame: " + shown(addr2line)};
    }
    std::string const sourceDir = std::string{HELLO_SOURCE_DIR} + "/";
    std::vector<std::string> frames;
    for (std::size_t index = 0; index < lines.size(); index += 2) {
        std::string const place = lines.at(index + 1).substr(0, lines.at(index + 1).find(" (discriminator "));
        // The last colon separates the line number, which leaves the colon of a drive letter in
        // the file. "src/main.cpp:12 (discriminator 3)" has already been shortened to
        // "src/main.cpp:12".
        std::size_t const colon = place.rfind(':');
        std::string file = place.substr(0, colon);
        std::string const line = colon == std::string::npos ? "0" : place.substr(colon + 1);
        // Expected frames name files relative to the source directory, so either prefix has to go
        // before they are compared.
        if (file.starts_with("./")) {
            file.erase(0, 2);
        } else if (file.starts_with(sourceDir)) {
            file.erase(0, sourceDir.size());
        }
        std::string frame = demangled(lines.at(index));
        frame += " at " + file;
        frame += "(" + line + ")";
        frames.push_back(std::move(frame));
    }
    return traceProblems(frames, expected);
}

std::vector<std::string> errProblems(std::string_view err, const ExpectedErr& expected, Reading reading) {
    // Where no report is due the text must agree byte for byte, and the reading is not used.
    if (!expected.report) {
        return err == expected.text ? std::vector<std::string>{}
                                    : std::vector<std::string>{"standard error holds " + shown(err) +
                                                               ", not " + shown(expected.text)};
    }
    StandardError const parsed = parseStandardError(err, reading);
    if (!parsed.problem.empty()) {
        return {parsed.problem};
    }
    std::vector<std::string> problems;
    // parseStandardError refuses a report without its probe line, so this is met only where no
    // report was found, as with empty standard error.
    if (!parsed.probe) {
        problems.emplace_back("no probe line before the report");
    }
    if (parsed.flushReason != expected.flushReason) {
        problems.push_back("the flush message names " + shown(parsed.flushReason.value_or("nothing")) +
                           ", not " + shown(expected.flushReason));
    }
    // Without exactly one report there is no certain one to compare, and front() would fail on
    // none.
    if (parsed.report.size() != 1) {
        problems.push_back(std::to_string(parsed.report.size()) + " errors reported, where one was due");
        return problems;
    }
    std::vector<std::string> report = reportProblems(parsed.report.front(), *expected.report);
    problems.insert(problems.end(), report.begin(), report.end());
    return problems;
}
}  // namespace hello::test

namespace hello::test {

namespace {

// The text's lines, each with its end ("\n", "\r\n", or none for the last).
std::vector<std::string_view> linesWithEnds(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t const end = text.find('\n');
        // The line feed is counted in, so "a\r\nb" gives "a\r\n" and "b", and joining the pieces
        // gives the text again.
        std::size_t const length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

std::string_view withoutEnd(std::string_view line) {
    // The line feed goes first, since only then is the carriage return at the end.
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

// Besides equal text, two frames count as the same when function, file and line agree, so "f at
// a.cpp(7)" equals "f(int) at a.cpp(7)". With `beginning` set, it is enough that the actual line
// starts with the expected one.
bool sameLine(std::string_view expected, std::string_view actual, bool beginning) {
    if (beginning ? actual.starts_with(expected) : actual == expected) {
        return true;
    }
    std::string_view const wantedText = withoutEnd(expected);
    std::string_view const actualText = withoutEnd(actual);
    if (expected.substr(wantedText.size()) != actual.substr(actualText.size())) {
        return false;  // the line ends differ
    }
    TraceLine const wanted = parseTraceLine(wantedText);
    TraceLine const got = parseTraceLine(actualText);
    // The expected line must have a place. Otherwise ordinary lines such as "abc(x)" and "abc(y)",
    // both reduced to "abc", would count as equal.
    return !wanted.file.empty() && sameFunction(wanted.function, got.function) && wanted.file == got.file &&
           wanted.line == got.line;
}

}  // namespace

// Tells the first difference only, counting lines from 1, and is empty where there is none. As a
// prefix, "ab\ncd" is found in "ab\ncdef\ngh": the last expected line may go on and more lines may
// follow.
std::string textDifference(std::string_view expected, std::string_view actual, bool prefix) {
    std::vector<std::string_view> const wanted = linesWithEnds(expected);
    std::vector<std::string_view> const got = linesWithEnds(actual);
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (index >= got.size()) {
            return "line " + std::to_string(index + 1) + " is missing: " + shown(wanted.at(index));
        }
        // Lines before the last must agree to their end even for a prefix, since the expected text
        // goes on after them.
        bool const last = index + 1 == wanted.size();
        if (!sameLine(wanted.at(index), got.at(index), prefix && last)) {
            return "line " + std::to_string(index + 1) + " is " + shown(got.at(index)) + ", not " +
                   shown(wanted.at(index));
        }
    }
    if (!prefix && got.size() > wanted.size()) {
        return "line " + std::to_string(wanted.size() + 1) +
               " is one too many: " + shown(got.at(wanted.size()));
    }
    return {};
}

}  // namespace hello::test
