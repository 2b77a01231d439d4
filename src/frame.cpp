// The process frame: the routine run inside a trap for every error, the report, the final flush and close.

#include "frame.hpp"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "diagnostics.hpp"
#include "failure.hpp"
#include "platform.hpp"
#include "report.hpp"
#include "stack_budget.hpp"

namespace hello {

namespace {

// The report of a caught error: opened, then built and written only where
// somebody will see it (building it reads debug information, which is work
// and files opened for no one). A report that cannot be built is dropped.
// Never inlined: its text would take room in runFramed's frame on the
// success path too, where the stack may have no more than the greeting needs.
[[gnu::noinline]] void reportError(Diagnostics& diagnostics, const std::exception_ptr& error) noexcept {
    // Each error of the chain is read by raising it again; too near the
    // stack's limit for that, the report is left out after its line end.
    if (!diagnostics.openReport() || !enoughStackFor(StackStep::Unwind)) {
        return;
    }
    try {
        Report const report = describeError(error);
        diagnostics.report(report.title, report.text);
    } catch (...) {
        // Out of memory, most likely: the exit status still tells.
    }
}

// The error numbers the end of a run found, and the one the flush message
// names of them.
struct OutputFailure {
    int flush = 0;  // errno after a flush that failed
    int write = 0;  // the routine's failed write (runFramed)
    int close = 0;  // errno after a close that failed

    // The first that is not 0, in that order. errno reads 0 when the flush
    // itself wrote nothing and the failure was recorded before, and
    // "Success" would then be a plain lie: EIO where none is known.
    [[nodiscard]] int named() const noexcept {
        for (int const error : {flush, write, close}) {
            if (error != 0) {
                return error;
            }
        }
        return EIO;
    }
};

// The end of every run: standard output flushed, then closed, and both
// tested. The flush is where a full disk or a closed descriptor shows, and
// the error indicator also remembers a write that failed earlier (the line
// end, whose result nobody examined). The close is where a file system that
// writes back only then (NFS, CIFS, FUSE) reports that the data never
// arrived; closed here, the stream is also out of the reach of the C
// library's end-of-process flush, which would report nothing.
int closeOutput(std::FILE* out, Diagnostics& diagnostics, int status, int writeError) noexcept {
    OutputFailure failure{.write = writeError};
    errno = 0;
    bool const flushFailed = std::fflush(out) != 0 || std::ferror(out) != 0;
    failure.flush = flushFailed ? errno : 0;
    errno = 0;
    bool const closeFailed = std::fclose(out) != 0;
    failure.close = closeFailed ? errno : 0;
    if (!flushFailed && !closeFailed) {
        return status;
    }
    diagnostics.errorLine("Failed to flush stdout", failure.named());
    return 1;
}

// The number of the routine's failed call: its own, recorded where it
// failed, which the calls made since may have changed in errno; else what
// errno held as the routine was left.
int failureNumber(int errorLeft) noexcept {
    int const recorded = recordedFailure();
    return recorded != 0 ? recorded : errorLeft;
}

// A run in progress: its output and standard error's owner, and the one way
// each of its ends goes, back through runFramed or out through terminate.
struct Run {
    std::FILE* out;
    Diagnostics diagnostics;

    // Standard output flushed, closed and tested, the report and messages
    // shown; the exit status.
    int end(int status, int writeError) noexcept {
        status = closeOutput(out, diagnostics, status, writeError);
        // One message box for the report and the flush message, not two.
        diagnostics.finish();
        return status;
    }
};

// The run in progress, for the one way out that does not come back through
// runFramed.
Run* currentRun = nullptr;

// The C++ runtime gives up (std::terminate) when it cannot even allocate an
// error to raise, its emergency pool never having been set up for want of
// memory. The run still ends as a failure is meant to: standard output
// flushed, closed and tested, status 1, no SIGABRT. The error number errno
// holds now is the allocator's, not the write's: the flush message names the
// one the failed write recorded before raising.
[[noreturn]] void endAfterTerminate() noexcept {
    if (currentRun != nullptr) {
        static_cast<void>(currentRun->end(1, recordedFailure()));
    }
    std::_Exit(1);
}

}  // namespace

int runFramed(Routine routine, std::FILE* out, std::FILE* err) noexcept {
    platform::prepareProcess();
    Run run{out, Diagnostics{err}};
    currentRun = &run;
    std::terminate_handler const previous = std::set_terminate(endAfterTerminate);

    int status = 0;
    // The error number of the routine's failed write, where the stream
    // recorded one; 0 where none failed.
    int writeError = 0;
    // Whatever an earlier call left in errno, or an earlier run recorded,
    // says nothing about this run.
    errno = 0;
    recordFailure(0);
    try {
        status = routine(out);
        // Only a write the stream recorded as failed left an errno worth
        // naming; a call that merely failed on the way did not.
        if (std::ferror(out) != 0) {
            writeError = failureNumber(errno);
        }
    } catch (...) {
        // Read before the report, whose calls change errno.
        writeError = failureNumber(errno);
        reportError(run.diagnostics, std::current_exception());
        status = 1;
    }
    status = run.end(status, writeError);

    std::set_terminate(previous);
    currentRun = nullptr;
    return status;
}

}  // namespace hello
