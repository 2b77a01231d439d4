#pragma once

// Standard error's one owner for a run, which decides where each report and message goes.

#include <cstdio>
#include <string>
#include <string_view>

namespace hello {

// Standard error's one owner for a run: every report and message the program
// gives goes through it, and it alone decides where each one goes. The probe
// that opens a report decides for all that follows; a text standard error
// refuses, or would get after a refused probe, waits whole for the place
// where the platform shows what standard error cannot take (a message box on
// Windows), and is shown there once, at the end. Where the platform has no
// such place, nothing more goes to standard error after it refused a part
// of a report, so that nothing garbles what did arrive: the exit status
// tells. Nor is anything written too near the stack's limit for the
// stream library to write it, where the program would otherwise be killed.
class Diagnostics {
public:
    explicit Diagnostics(std::FILE* err) noexcept : err_{err} {}

    // Puts the report's first character, "\n", and pushes it out of the
    // stream's buffer. Returns whether the report would reach anybody; when
    // it would not, it need not even be built.
    bool openReport() noexcept;

    // Writes the report that openReport opened; `title` names it where it is
    // shown elsewhere.
    void report(std::string_view title, std::string_view text) noexcept;

    // Writes "<subject>: <the C library's text for errorNumber>\n" as a line
    // of its own, made with no memory taken, the way the report goes;
    // `subject` names it where it is shown elsewhere alone.
    void errorLine(std::string_view subject, int errorNumber) noexcept;

    // Shows what waits for the other place, all of it together; later calls
    // find nothing left to show.
    void finish() noexcept;

private:
    enum class Destination { StandardError, Elsewhere, Nowhere };

    // The line errorLine asked room for: never inlined into it, so that its
    // buffer is on the stack only once the room is known.
    [[gnu::noinline]] void writeErrorLine(std::string_view subject, int errorNumber) noexcept;
    // Where a text refused by standard error goes, and everything after it.
    void refused(std::string_view title, std::string_view text) noexcept;
    void setAside(std::string_view title, std::string_view text) noexcept;

    std::FILE* err_;
    Destination next_ = Destination::StandardError;
    bool reportWanted_ = true;
    std::string waitingTitle_;
    std::string waiting_;
};

}  // namespace hello
