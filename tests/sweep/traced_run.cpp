// One run of a program under strace, its output on one of the objects the sweep puts it on.

#include "traced_run.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "calls.hpp"
#include "harness/kernel_objects.hpp"
#include "harness/text.hpp"

namespace sweep {

namespace {

std::string quotedForShell(const std::string& word) {
    if (word.find_first_of(" \"'$\\|&;<>()*?") == std::string::npos) {
        return word;
    }
    std::string quoted{"'"};
    for (char const character : word) {
        quoted += character == '\'' ? std::string{"'\\''"} : std::string(1, character);
    }
    return quoted + "'";
}

// Whether the call succeeded: "-1 EIO (...)" is a failure, "13" not.
bool wentThrough(const Call& call) {
    return !call.result.starts_with('-');
}

}  // namespace

std::vector<Configuration> configurations(const std::filesystem::path& fuse) {
    if (!fuse.empty()) {
        // A block size of 1 byte makes the stream write the text straight to
        // the file: the routine's block write fails, and the report is made.
        return {
            {"fuse-block1", "a file of 1-byte blocks that refuses every write", hello::test::Output::TestFile,
             "block1+refuse-EIO", true},
            {"fuse-block1-once", "a file of 1-byte blocks that refuses only the first write",
             hello::test::Output::TestFile, "block1+refuse-once-ENOSPC", true},
            {"fuse-close", "a file whose close fails, as on NFS", hello::test::Output::TestFile, "close-EIO",
             false},
            {"fuse-once", "a file that refuses only the first write", hello::test::Output::TestFile,
             "refuse-once-ENOSPC", false},
        };
    }
    std::vector<Configuration> objects;
    for (hello::test::KernelObject const& object : hello::test::kernelObjects) {
        if (object.swept) {
            objects.push_back(
                {std::string{object.sweepName}, std::string{object.what}, object.output, "", false});
        }
    }
    return objects;
}

std::string redirection(const Configuration& configuration) {
    switch (configuration.output) {
    case hello::test::Output::File:
    case hello::test::Output::FileSizeLimit:
        return " >FILE";
    case hello::test::Output::Pipe:
        return " | cat";
    case hello::test::Output::Terminal:
    case hello::test::Output::RawTerminal:
        return " (on a terminal)";
    case hello::test::Output::NullDevice:
        return " >/dev/null";
    case hello::test::Output::FullDevice:
        return " >/dev/full";
    case hello::test::Output::Closed:
        return " >&-";
    case hello::test::Output::PipeWithoutReader:
        return " | (exec <&-; sleep 1)";
    case hello::test::Output::TestFile:
        return " >" + quotedForShell(configuration.behaviour + ".TAG");
    }
    return {};
}

Finished runTraced(const Setup& setup, const Configuration& configuration, const std::string& program,
                   const std::vector<std::string>& options) {
    // A log of its own for each run of every sweep: several sweeps may
    // share the work folder, as the tests that run one case each do.
    static std::atomic<unsigned long> runs{0};
    std::filesystem::path const logPath =
        setup.work / ("run-" + std::to_string(getpid()) + "-" + std::to_string(runs++) + ".log");
    hello::test::Launch launch;
    // Every process of the run is traced: the program names its trace's
    // frames in a child process, whose calls are the program's as much as
    // its own are.
    launch.command = {setup.strace, "-q", "-f", "-o", logPath.string()};
    launch.command.insert(launch.command.end(), options.begin(), options.end());
    launch.command.emplace_back("--");
    launch.command.push_back(program);
    launch.output = configuration.output;
    launch.scratch = setup.work;
    if (configuration.output == hello::test::Output::TestFile) {
        launch.outFile = hello::test::testFilePath(setup.fuse, configuration.behaviour);
    }
    launch.watchdog = setup.watchdog;

    Finished finished;
    for (std::size_t index = 0; index < launch.command.size(); ++index) {
        if (index == 3 || index == 4) {
            continue;  // the log's path: a detail of this sweep
        }
        finished.command += (finished.command.empty() ? "" : " ") + quotedForShell(launch.command.at(index));
    }
    finished.command += redirection(configuration);

    hello::test::Finished const ran = hello::test::run(launch);
    finished.log = parseLog(hello::test::readFile(logPath));
    std::filesystem::remove(logPath);
    std::string outText = ran.out;
    if (configuration.output == hello::test::Output::NullDevice) {
        // What the device took is what the writes that went through carried.
        for (Call const& call : finished.log.calls) {
            if (call.process == 0 && call.name == "write" && call.argument(0) == "1" && wentThrough(call)) {
                outText += unquoted(call.argument(1));
            }
        }
    }

    // strace warns on its own standard error, which is the program's, that
    // an address returned for brk would be cut short for a 32-bit process;
    // the program is not one, and the warning is not the program's output.
    std::string errText = ran.err;
    std::size_t const lineEnd = errText.find('\n');
    if (lineEnd != std::string::npos && errText.starts_with(setup.strace + ": Injected return value ") &&
        std::string_view{errText}.substr(0, lineEnd).ends_with(" in compat personality")) {
        errText.erase(0, lineEnd + 1);
    }
    finished.seen.out = std::move(outText);
    finished.seen.err = std::move(errText);
    finished.seen.hung = ran.hung;
    if (finished.log.exited) {
        finished.seen.status = finished.log.status;
    } else if (!finished.log.signal.empty()) {
        finished.seen.signal = finished.log.signal;
    } else if (ran.signal != 0) {
        finished.seen.signal = strsignal(ran.signal);
    } else {
        finished.seen.status = ran.status;  // strace's own failure
    }
    return finished;
}

Output outputFrom(const Log& log) {
    Output output;
    // Where standard output is closed, a file opened meanwhile (a library
    // the dynamic loader reads) gets its number until it is closed again.
    bool another = false;
    for (Call const& call : log.calls) {
        // Another process's descriptor 1 is not standard output: the child
        // that names the trace's frames closes it and may open a file there.
        if (call.process != 0) {
            continue;
        }
        int const error = errorOf(call);
        bool const write = isOfKind(call.name, "write");
        bool const close = isOfKind(call.name, "close");
        if (isOfKind(call.name, "open") && call.result == "1") {
            another = true;
            continue;
        }
        if (another && call.argument(0) == "1") {
            another = !close;
            continue;
        }
        output.closed = output.closed || (close && call.argument(0) == "1");
        if ((!write && !close) || call.argument(0) != "1" || error == 0) {
            continue;
        }
        if (output.firstError == 0) {
            output.firstError = error;
        }
        // The routine's own block write is the text without its line end:
        // the stream wrote it straight to the device.
        if (write && output.blockError == 0 && !unquoted(call.argument(1)).ends_with('\n')) {
            output.blockError = error;
        }
    }
    return output;
}

}  // namespace sweep
