#pragma once

// Standard error's one owner for a run, which decides where each report and message goes.

#include <cstdio>
#include <string>
#include <string_view>

namespace hello {

// Standard error's one owner for a run: every report and message the
// program gives goes through it, and it alone decides where each goes.
//
// The report's first character is a probe: where standard error takes it,
// the report and the lines after it are written there. Where it refuses
// the probe, or later a part of a text, the platform's message box (on
// Windows) gets the whole text and everything after it, shown once, at
// the end. A platform without one drops them: nothing more is written to
// a standard error that refused part of a report, which would garble what
// of it arrived, and the exit status tells. Nor is anything written where
// the stack has too little room left for the stream library to write it.
class Diagnostics {
public:
    explicit Diagnostics(std::FILE* err) noexcept : err_{err} {}

    // Puts the report's first character, "\n", and pushes it out of the
    // stream's buffer. Returns whether the report would reach anybody; when
    // it would not, it need not even be built.
    bool openReport() noexcept;

    // Writes the report that openReport opened; `title` names it in a
    // message box.
    void report(std::string_view title, std::string_view text) noexcept;

    // Writes "<subject>: <the C library's text for errorNumber>\n" as a line
    // of its own, made with no memory taken, the way the report goes;
    // `subject` names it in a message box of its own.
    void errorLine(std::string_view subject, int errorNumber) noexcept;

    // Shows what waits for the message box, all of it together; later calls
    // find nothing left to show.
    void finish() noexcept;

private:
    // Where the texts of the run go from now on.
    enum class Route {
        StandardError,               // the report and the lines
        StandardErrorWithoutReport,  // the lines only: the report was left out
        MessageBox,                  // everything, kept for the box
        Nowhere,                     // nothing: standard error refused part of a text
    };

    // The line errorLine asked room for: never inlined into it, so that its
    // buffer is on the stack only once the room is known.
    [[gnu::noinline]] void writeErrorLine(std::string_view subject, int errorNumber) noexcept;
    // Sends `text`, which standard error refused (part of it may have
    // arrived), and everything after it where the platform can show it.
    void divertAfterRefusal(std::string_view title, std::string_view text) noexcept;
    void keepForMessageBox(std::string_view title, std::string_view text) noexcept;

    std::FILE* err_;
    Route route_ = Route::StandardError;
    std::string waitingTitle_;
    std::string waiting_;
};

}  // namespace hello
