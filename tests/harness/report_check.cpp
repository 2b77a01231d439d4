// A report on standard error read into its parts and checked against the one expected.

#include "report_check.hpp"

#include <charconv>

#include "text.hpp"

namespace hello::test {

namespace {

std::string shownFrame(const ExpectedFrame& frame) {
    return frame.function + " at " + frame.file + "(" + (frame.line == 0 ? "N" : std::to_string(frame.line)) +
           ")";
}

bool matches(const TraceLine& line, const ExpectedFrame& frame) {
    return line.function == frame.function && line.file == frame.file &&
           (frame.line == 0 || line.line == frame.line);
}

// The parameter list a signature ends with: the parenthesis that closes it
// and the one that opens it, skipping those inside it ("int (*)(FILE*)")
// and a trailing qualifier ("const").
std::string_view withoutParameters(std::string_view signature) {
    constexpr std::string_view qualifier{" const"};
    if (signature.ends_with(qualifier)) {
        signature.remove_suffix(qualifier.size());
    }
    if (!signature.ends_with(')')) {
        return signature;
    }
    int depth = 0;
    for (std::size_t at = signature.size(); at-- > 0;) {
        if (signature[at] == ')') {
            ++depth;
        } else if (signature[at] == '(' && --depth == 0) {
            // "(anonymous namespace)" at the end is a name, not parameters.
            return signature.substr(at).starts_with("(anonymous namespace)") ? signature
                                                                             : signature.substr(0, at);
        }
    }
    return signature;
}

}  // namespace

std::optional<ReportHead> parseReportHead(std::string_view text) {
    std::size_t const at = text.find('@');
    std::size_t const end = text.find("): ");
    if (at == std::string_view::npos || end == std::string_view::npos || end < at) {
        return std::nullopt;
    }
    std::string_view const place = text.substr(at + 1, end + 1 - at - 1);
    std::size_t const open = place.rfind('(');
    unsigned line = 0;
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
    std::string_view const number = place.substr(open + 1, place.size() - open - 2);
    unsigned line = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), line).ec != std::errc{}) {
        return parsed;
    }
    parsed.function = std::string{withoutParameters(text.substr(0, at))};
    parsed.file = std::string{place.substr(0, open)};
    parsed.line = line;
    return parsed;
}

std::vector<std::string> reportProblems(const std::vector<std::string>& lines,
                                        const ExpectedReport& expected) {
    std::vector<std::string> problems;
    std::string const head = headLine(expected.head);
    if (lines.empty()) {
        return {"no report, where one naming " + head + " was due"};
    }
    if (lines.front() != head) {
        problems.push_back("the report's first line is \"" + lines.front() + "\", not \"" + head + "\"");
    }
    if (lines.size() == 1) {
        if (!expected.traceMayBeLeftOut) {
            problems.emplace_back("the report has no trace section");
        }
        return problems;
    }
    if (lines.at(1) != traceRule) {
        problems.push_back("the trace section opens with \"" + lines.at(1) + "\", not its rule");
        return problems;
    }
    std::size_t next = 2;
    for (ExpectedFrame const& frame : expected.frames) {
        if (next >= lines.size()) {
            problems.push_back("the trace ends before " + shownFrame(frame));
            return problems;
        }
        if (!matches(parseTraceLine(lines.at(next)), frame)) {
            problems.push_back("trace line \"" + lines.at(next) + "\" is not " + shownFrame(frame));
        }
        ++next;
    }
    std::size_t const inner = next;
    for (auto frame = expected.outer.begin(); frame != expected.outer.end() && next < lines.size(); ++frame) {
        next += matches(parseTraceLine(lines.at(next)), *frame) ? 1U : 0U;
    }
    if (next != inner && next == lines.size() && !expected.outer.empty() &&
        !matches(parseTraceLine(lines.back()), expected.outer.back())) {
        problems.push_back("the trace stops at \"" + lines.back() + "\", short of " +
                           shownFrame(expected.outer.back()));
    }
    for (; next < lines.size(); ++next) {
        problems.push_back("trace line \"" + lines.at(next) + "\" is none that may follow");
    }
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
        std::size_t const length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

std::string_view withoutEnd(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
    }
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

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
    return !wanted.file.empty() && wanted.function == got.function && wanted.file == got.file &&
           wanted.line == got.line;
}

}  // namespace

std::string textDifference(std::string_view expected, std::string_view actual, bool prefix) {
    std::vector<std::string_view> const wanted = linesWithEnds(expected);
    std::vector<std::string_view> const got = linesWithEnds(actual);
    for (std::size_t index = 0; index < wanted.size(); ++index) {
        if (index >= got.size()) {
            return "line " + std::to_string(index + 1) + " is missing: " + shown(wanted.at(index));
        }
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
