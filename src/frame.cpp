#include "frame.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "diagnostics.hpp"
#include "exception.hpp"
#include "platform.hpp"
#include "report.hpp"

namespace hello {

namespace {

// The error number the routine's failed write left: the one an
// ErrnoException recorded when it was raised, else errno as the routine
// left it. Read before the report is built, which makes calls of its own.
int writeErrorOf(const std::exception_ptr& error, int errnoNow) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const ErrnoException& raised) {
        return raised.errorNumber();
    } catch (...) {
        return errnoNow;
    }
}

// "Failed to flush stdout: <reason>\n", made in a buffer of its own and
// written in one call: no printf, whose stack appetite (a buffer of several
// KiB for an unbuffered stream) is more than a process near its stack limit
// has left, and no allocation.
void tellFlushFailure(Diagnostics& diagnostics, int cause) noexcept {
    constexpr std::string_view head{"Failed to flush stdout: "};
    std::array<char, 256> line{};
    std::string_view const reason{std::strerror(cause)};
    std::size_t const reasonLength = std::min(reason.size(), line.size() - head.size() - 1);
    auto* const end =
        std::copy_n(reason.data(), reasonLength, std::copy(head.begin(), head.end(), line.begin()));
    *end = '\n';
    diagnostics.line(head.substr(0, head.size() - 2),
                     {line.data(), static_cast<std::size_t>(end - line.begin()) + 1});
}

// The end of every run: standard output flushed, then closed, and both
// tested. The flush is where a full disk or a closed descriptor shows, and
// the error indicator also remembers a write that failed earlier (the line
// end, whose result nobody examined). The close is where a file system that
// writes back only then (NFS, CIFS, FUSE) reports that the data never
// arrived; closed here, the stream is also out of the reach of the C
// library's end-of-process flush, which would report nothing.
int closeOutput(std::FILE* out, Diagnostics& diagnostics, int status, int writeError) noexcept {
    errno = 0;
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    int const flushError = failed ? errno : 0;
    errno = 0;
    bool const closeFailed = std::fclose(out) != 0;
    int const closeError = closeFailed ? errno : 0;
    failed = failed || closeFailed;
    if (failed) {
        // errno reads 0 when the flush itself wrote nothing and the failure
        // was recorded before; "Success" would then be a plain lie.
        std::array<int, 3> const candidates{flushError, writeError, closeError};
        auto const* const named =
            std::find_if(candidates.begin(), candidates.end(), [](int error) { return error != 0; });
        tellFlushFailure(diagnostics, named != candidates.end() ? *named : EIO);
    }
    return failed ? 1 : status;
}

struct Run {
    std::FILE* out;
    Diagnostics* diagnostics;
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
        static_cast<void>(closeOutput(currentRun->out, *currentRun->diagnostics, 1, recordedFailure()));
        currentRun->diagnostics->finish();
    }
    std::_Exit(1);
}

}  // namespace

int runFramed(Routine routine, std::FILE* out, std::FILE* err) noexcept {
    platform::prepareProcess();
    Diagnostics diagnostics{err};
    Run run{out, &diagnostics};
    currentRun = &run;
    std::terminate_handler const previous = std::set_terminate(endAfterTerminate);

    int status = 0;
    int writeError = 0;
    // Whatever an earlier call left in errno, or an earlier run recorded,
    // says nothing about this run.
    errno = 0;
    recordFailure(0);
    try {
        status = routine(out);
        // Only a write the stream recorded as failed left an errno worth
        // naming; a call that merely failed on the way did not.
        writeError = std::ferror(out) != 0 ? errno : 0;
    } catch (...) {
        writeError = writeErrorOf(std::current_exception(), errno);
        reportError(diagnostics, std::current_exception());
        status = 1;
    }
    status = closeOutput(out, diagnostics, status, writeError);
    // One message box for the report and the flush message, not two.
    diagnostics.finish();

    std::set_terminate(previous);
    currentRun = nullptr;
    return status;
}

}  // namespace hello
