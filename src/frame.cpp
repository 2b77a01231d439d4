#include "frame.hpp"

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform.hpp"
#include "report.hpp"

namespace hello {

int runFramed(Routine routine, std::FILE* out, std::FILE* err) noexcept {
    platform::prepareProcess();

    int status = 0;
    // What the routine's writes left in errno. The report may make calls of
    // its own that change errno (looking for debug files, say), and a failure
    // recorded earlier must still be named by its own error number.
    int writeError = 0;
    try {
        status = routine(out);
        writeError = errno;
    } catch (...) {
        writeError = errno;
        reportError(err, std::current_exception());
        status = 1;
    }

    // The last write to the device happens here, so this is where a full disk
    // or a closed descriptor shows. The error indicator also remembers a write
    // that failed earlier (the line end, whose result nobody examined).
    errno = 0;
    bool const flushFailed = std::fflush(out) != 0 || std::ferror(out) != 0;
    if (flushFailed) {
        int const flushError = errno;
        // errno reads 0 when the flush itself wrote nothing and the failure
        // was recorded before; "Success" would then be a plain lie.
        int const cause = flushError != 0 ? flushError : writeError != 0 ? writeError : EIO;
        static_cast<void>(std::fprintf(err, "Failed to flush stdout: %s\n", std::strerror(cause)));
        if (status == 0) {
            status = 1;
        }
    }
    return status;
}

}  // namespace hello
