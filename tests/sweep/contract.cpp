// One run checked against what a caller may rely on after a failed call.

#include "contract.hpp"

#include "harness/report_check.hpp"
#include "harness/text.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sweep {

using hello::test::shown;

namespace {

// Standard error as the sections it may hold, in this order: the probe (an
// empty line), the report, the flush message.
struct Sections {
    bool probe = false;
    std::vector<std::string> report;
    std::optional<std::string> flushReason;
    std::string problem;
};

// `cut`: a write to standard error was refused or taken only in part, so its
// last line may stop short; that part line is then left out.
Sections sectionsOf(std::string_view err, bool cut) {
    Sections sections;
    if (cut && !err.ends_with('\n')) {
        std::size_t const lastEnd = err.rfind('\n');
        err = err.substr(0, lastEnd == std::string_view::npos ? 0 : lastEnd + 1);
    }
    if (err.empty()) {
        return sections;
    }
    if (!err.ends_with('\n')) {
        sections.problem = "standard error ends in a partial line: " + shown(err);
        return sections;
    }
    // The program writes no CR (the Windows sweep takes the C runtime's text
    // mode's out first); the lines are read without one before their LF.
    if (err.find('\r') != std::string_view::npos) {
        sections.problem = "standard error holds a carriage return: " + shown(err);
        return sections;
    }
    std::vector<std::string> lines = hello::test::linesOf(err);
    std::size_t first = 0;
    if (lines.front().empty()) {
        sections.probe = true;
        first = 1;
    }
    if (lines.size() > first && lines.back().starts_with(flushHead)) {
        sections.flushReason = lines.back().substr(flushHead.size());
        lines.pop_back();
    }
    // A flush message run on after a line that a short write cut off reads
    // as neither.
    auto const runOn = [](const std::string& line) {
        std::size_t const at = line.find(flushHead);
        return at != std::string::npos && at > 0;
    };
    if (lines.size() > first && runOn(lines.back())) {
        sections.problem = "a flush message run on after a cut line: " + shown(err);
        return sections;
    }
    for (std::size_t index = first; index < lines.size(); ++index) {
        if (lines.at(index).starts_with(flushHead) || runOn(lines.at(index))) {
            sections.problem = "a flush message before the end of standard error: " + shown(err);
            return sections;
        }
        sections.report.push_back(lines.at(index));
    }
    if (!sections.report.empty() && !sections.probe) {
        sections.problem = "a report without the probe line before it: " + shown(err);
    }
    return sections;
}

// A frame that the reader could not name, by the program's file name and
// the offset into its image: "hello+0x1a2b".
bool isOffsetFrame(std::string_view frame) {
    std::size_t const plus = frame.find("+0x");
    return plus != std::string_view::npos && plus > 0 && frame.find(' ') == std::string_view::npos &&
           plus + 3 < frame.size() &&
           frame.find_first_not_of("0123456789abcdef", plus + 3) == std::string_view::npos;
}

// A report is whole when it has its first line, naming the error that was
// raised, then either no trace section or one that runs from the routine
// down to the entry point, every frame named or, where the reader could not
// read the debug information, given by its offset into the program; where
// its own write was cut short, it may stop early.
std::string reportProblem(const std::vector<std::string>& report, int routineError, bool imageRefused,
                          bool cut, bool memoryRefused) {
    std::string const& head = report.front();
    std::string const message = "Enforcement failed (" + std::string{std::strerror(routineError)} + ")";
    std::optional<hello::test::ReportHead> const parsed = hello::test::parseReportHead(head);
    // The demangler needs memory of its own: refused it, the report names
    // the type, and the trace its functions, as the C++ runtime and the
    // debug information do.
    bool const typeNamed = parsed && (parsed->type == "hello::ErrnoException" ||
                                      (memoryRefused && parsed->type == "N5hello14ErrnoExceptionE"));
    if (!typeNamed || parsed->file != "src/greeting.cpp" || parsed->message != message) {
        return "the report's first line is " + shown(head) +
               ", not hello::ErrnoException@src/greeting.cpp(N): " + message;
    }
    if (report.size() == 1) {
        return {};
    }
    if (report.at(1) != hello::test::traceRule || (report.size() < 3 && !cut)) {
        return "the report's trace section is cut short or garbled: " + shown(report.at(1));
    }
    if (report.size() < 3 || (imageRefused && std::all_of(report.begin() + 2, report.end(), isOffsetFrame))) {
        return {};
    }
    std::vector<hello::test::TraceLine> frames;
    for (std::size_t index = 2; index < report.size(); ++index) {
        std::string const& line = report.at(index);
        frames.push_back(hello::test::parseTraceLine(line));
        if (isOffsetFrame(line)) {
            frames.back().function = line;
            continue;
        }
        std::string const& function = frames.back().function;
        if (function.empty() || function.starts_with("0x") || function.starts_with("__libc_start") ||
            function == "_start") {
            return "a trace line that names no frame of the program: " + shown(line);
        }
    }
    // Named from the symbol table alone, the routine's frame may be its
    // cold part, without a file: "hello::writeGreeting(_IO_FILE*) [clone .cold]".
    hello::test::TraceLine const& first = frames.front();
    bool const atRoutine = report.at(2).starts_with("hello::writeGreeting(") ||
                           (memoryRefused && report.at(2).starts_with("_ZN5hello13writeGreeting"));
    if (!isOffsetFrame(first.function) &&
        (!atRoutine || (!first.file.empty() && first.file != "src/greeting.cpp"))) {
        return "the trace does not start at the routine: " + shown(report.at(2));
    }
    std::string const& last = frames.back().function;
    bool const mangled = memoryRefused && last.starts_with("_Z");
    if (!cut && last != "main" && last != "hello::runFramed" && !isOffsetFrame(last) && !mangled) {
        return "the trace stops short of the entry point, at " + shown(report.back());
    }
    return {};
}

}  // namespace

std::string openedProblem(const std::vector<std::string>& opened) {
    auto const other = std::find_if(opened.begin(), opened.end(), [](const std::string& path) {
        return path != "/proc/self/exe" && !path.starts_with("/usr/lib/debug/.build-id/");
    });
    return other == opened.end()
               ? std::string{}
               : "opened " + shown(*other) + ", which is neither the program nor its debug file";
}

std::vector<std::string> brokenClauses(const Output& output, const std::vector<Injection>& injections,
                                       const Seen& seen) {
    std::vector<std::string> broken;
    if (seen.hung) {
        broken.emplace_back("still running when the watchdog ended it");
        return broken;
    }
    if (!seen.signal.empty()) {
        broken.push_back("died by " + seen.signal);
        return broken;
    }
    if (seen.status != 0 && seen.status != 1) {
        broken.push_back("exit status " + std::to_string(seen.status));
    }
    if (!greetingLine.starts_with(seen.out)) {
        broken.push_back("standard output holds " + shown(seen.out) + ", not the greeting or a part of it");
    }
    if (seen.status == 0 && (seen.out != greetingLine || !seen.err.empty())) {
        broken.push_back("status 0, though standard output holds " + shown(seen.out) +
                         " and standard error " + shown(seen.err));
    }

    auto const any = [&](auto predicate) {
        return std::any_of(injections.begin(), injections.end(), predicate);
    };
    auto const onStderr = [](const Injection& injection) {
        return injection.call == "write" && injection.descriptor == "2";
    };
    bool const stderrRefused = any(onStderr);
    bool const probeRefused =
        any([&](const Injection& injection) { return onStderr(injection) && injection.data == "\n"; });
    bool const flushRefused = any([&](const Injection& injection) {
        return onStderr(injection) && injection.data.starts_with(flushHead);
    });
    bool const reportRefused = any([&](const Injection& injection) {
        return onStderr(injection) && injection.data != "\n" && !injection.data.starts_with(flushHead);
    });
    auto const ofMemory = [](const Injection& injection) {
        return injection.call == "break" || injection.call == "map" || injection.call == "memory";
    };
    bool const memoryRefused = any(ofMemory);
    // A call on neither standard stream: the reader's, on the program's image.
    bool const imageRefused = any([&](const Injection& injection) {
        return !ofMemory(injection) && injection.descriptor != "1" && injection.descriptor != "2";
    });
    bool const stdoutFailed = output.firstError != 0;
    bool const raised = output.blockError != 0;

    if (stdoutFailed && seen.status == 0) {
        broken.emplace_back("standard output failed, yet the status is 0");
    }
    // On NFS or FUSE the data may be refused only when the descriptor is
    // closed, and the kernel's close at exit tells nobody.
    if (seen.status == 0 && !output.closed) {
        broken.emplace_back(
            "status 0, but standard output was never closed: a failure only close reports is lost");
    }
    // Memory that runs out before the program has touched standard output
    // may end the run there with status 1 alone: nothing is lost yet, and
    // without memory nothing could be reported.
    bool const endedUntouched = memoryRefused && output.untouched && seen.out.empty();
    if (seen.status == 1 && seen.err.empty() && !stderrRefused && !endedUntouched) {
        broken.emplace_back("status 1, and not a word on standard error, which took every write");
    }

    Sections const sections = sectionsOf(seen.err, stderrRefused);
    if (!sections.problem.empty()) {
        broken.push_back(sections.problem);
        return broken;
    }

    // The flush message: last on standard error whenever standard output
    // failed, naming the error of the first call on it that failed. When a
    // close fails after a write that had failed already, either may be named.
    // After a refused write of the report nothing follows it, which would
    // garble what of it arrived.
    std::vector<int> reasons;
    if (output.firstError != 0) {
        reasons.push_back(output.firstError);
    }
    for (Injection const& injection : injections) {
        if (injection.call == "close" && injection.descriptor == "1") {
            reasons.push_back(injection.error);
        }
    }
    if (reportRefused && sections.flushReason) {
        broken.push_back("a flush message after the report that standard error refused: " + shown(seen.err));
    }
    // Where standard error had failed before it, the C runtime may refuse
    // the message without a call: it must then show where the platform
    // shows what standard error refused.
    bool const shownElsewhere = stderrRefused && seen.elsewhere.find(flushHead) != std::string::npos;
    if (stdoutFailed && !flushRefused && !reportRefused && !shownElsewhere) {
        if (!sections.flushReason) {
            broken.push_back("no flush message at the end of standard error " + shown(seen.err));
        } else if (std::none_of(reasons.begin(), reasons.end(),
                                [&](int reason) { return *sections.flushReason == std::strerror(reason); })) {
            broken.push_back("the flush message names " + shown(*sections.flushReason) + ", not " +
                             shown(std::strerror(reasons.front())));
        }
    }
    if (!stdoutFailed && sections.flushReason) {
        broken.push_back("a flush message, though standard output took the whole line: " + shown(seen.err));
    }

    // The report: made whenever the routine raised and standard error took
    // the probe, left out only when its own write or the memory to build it
    // was refused, and whole when it is there.
    if (raised) {
        if (probeRefused && (sections.probe || !sections.report.empty())) {
            broken.push_back("the probe was refused, yet the report went out: " + shown(seen.err));
        }
        // Without memory for the error there is nothing to raise, and no
        // report to make, probe and all.
        if (!probeRefused && !sections.probe && !memoryRefused) {
            broken.push_back("no probe line before the report: " + shown(seen.err));
        }
        if (!probeRefused && sections.report.empty() && !reportRefused && !memoryRefused) {
            broken.push_back("no report, though standard error took the probe: " + shown(seen.err));
        }
    }
    if (!sections.report.empty()) {
        if (!raised) {
            broken.push_back("a report, though the routine's write went through: " + shown(seen.err));
        } else {
            std::string problem =
                reportProblem(sections.report, output.blockError, imageRefused, reportRefused, memoryRefused);
            if (!problem.empty()) {
                broken.push_back(std::move(problem));
            }
        }
    }
    return broken;
}

std::vector<std::string> brokenByCProgram(const Seen& unharmed, const Seen& seen) {
    std::vector<std::string> broken;
    if (seen.hung) {
        broken.emplace_back("still running when the watchdog ended it");
    } else if (seen.signal != unharmed.signal) {
        std::string const ended =
            seen.signal.empty() ? "exit status " + std::to_string(seen.status) : "died by " + seen.signal;
        std::string const before = unharmed.signal.empty() ? "exits " + std::to_string(unharmed.status)
                                                           : "dies by " + unharmed.signal;
        broken.push_back(ended + " (with no fault it " + before + ")");
    } else if (seen.signal.empty() && seen.status != 0 && seen.status != 1) {
        broken.push_back("exit status " + std::to_string(seen.status));
    } else if (seen.status == 0 && seen.out != greetingLine) {
        broken.push_back("status 0, though standard output holds " + shown(seen.out));
    }
    if (!seen.err.empty()) {
        broken.push_back("standard error holds " + shown(seen.err));
    }
    return broken;
}

}  // namespace sweep
