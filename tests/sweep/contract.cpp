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

// A report is whole when it has its first line, naming the error that was
// raised, then a trace section that runs from the routine down to the entry
// point, every frame named or, where the reader could not read the debug
// information (or its child failed, hung or could not be started), given by
// its offset into the program or named from the symbol table; where its own
// write was cut short, it may stop early; where the demangler had no
// memory, it names the type and the functions as the C++ runtime and the
// symbol table do. The trace may be left out where `mayBeLeftOut` says.
std::string reportProblem(const std::vector<hello::test::ReportEntry>& report, int routineError, bool cut,
                          bool mayBeLeftOut, bool demanglerRefused) {
    if (report.size() != 1) {
        return std::to_string(report.size()) + " errors reported, where one was due";
    }
    hello::test::ExpectedReport expected = hello::test::greetingReport(std::strerror(routineError));
    expected.traceMayBeLeftOut = mayBeLeftOut;
    expected.mayStopShort = cut;
    expected.naming = {.bySymbols = true, .byOffsets = true, .mangled = demanglerRefused};
    std::vector<std::string> const problems = hello::test::reportProblems(report.front(), expected);
    return problems.empty() ? std::string{} : problems.front();
}

}  // namespace

std::string openedProblem(const std::vector<Opened>& opened) {
    auto const other = std::find_if(opened.begin(), opened.end(), [](const Opened& file) {
        return file.path != "/proc/self/exe" && !file.path.starts_with("/usr/lib/debug/.build-id/") &&
               (file.process == 0 || file.path != "/proc/self/statm");
    });
    return other == opened.end()
               ? std::string{}
               : "opened " + shown(other->path) + (other->process == 0 ? "" : " in its child") +
                     ", which is neither the program nor its debug file";
}

std::vector<std::string> brokenClauses(const Output& output, const std::vector<Injection>& injections,
                                       const Seen& seen, TraceLeftOut leftOut) {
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
    // Standard output and standard error are the program's descriptors 1
    // and 2: its child closes both before it opens anything.
    auto const onStderr = [](const Injection& injection) {
        return injection.process == 0 && injection.call == "write" && injection.descriptor == "2";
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
    // The child's want of memory costs only the names: the demangler's, in
    // it, may give them as the linker has them.
    bool const memoryRefused =
        any([&](const Injection& injection) { return injection.process == 0 && ofMemory(injection); });
    bool const demanglerRefused = any(ofMemory);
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

    hello::test::StandardError const sections =
        hello::test::parseStandardError(seen.err, {.cut = stderrRefused});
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
        if (injection.process == 0 && injection.call == "close" && injection.descriptor == "1") {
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
            std::string problem = reportProblem(
                sections.report, output.blockError, reportRefused,
                leftOut == TraceLeftOut::WhereUnread || memoryRefused || reportRefused, demanglerRefused);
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
