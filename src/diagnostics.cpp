// Standard error's owner: where each report and message of a run goes, and how much of it.

#include "diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform.hpp"
#include "stack_budget.hpp"

namespace hello {

namespace {

// The one way every text goes to standard error: to a console in its own
// code page, else through the stream and out of its buffer, as the probe is.
// Returns whether all of it was taken.
bool writeToStandardError(std::FILE* err, std::string_view text) noexcept {
    if (std::optional<bool> const console = platform::writeToConsole(err, text)) {
        return *console;
    }
    return std::fwrite(text.data(), 1, text.size(), err) == text.size() && std::fflush(err) == 0;
}

}  // namespace

bool Diagnostics::openReport() noexcept {
    if (!enoughStackFor(StackStep::Write)) {
        if (route_ == Route::StandardError) {
            route_ = Route::StandardErrorWithoutReport;
        }
        return false;
    }
    if (route_ != Route::StandardError) {
        return route_ == Route::MessageBox;
    }
    // Pushed out of the stream's buffer, so that a buffered stream that
    // takes it into memory cannot pass for a device that takes it.
    bool const taken = std::fputc('\n', err_) != EOF && std::fflush(err_) == 0;
    if (taken) {
        return true;
    }
    if (platform::canShowInMessageBox()) {
        route_ = Route::MessageBox;
        return true;
    }
    // Nothing of it arrived, so a later line cannot garble it; the report
    // itself has nowhere to go.
    route_ = Route::StandardErrorWithoutReport;
    return false;
}

void Diagnostics::report(std::string_view title, std::string_view text) noexcept {
    if (route_ == Route::StandardError && !writeToStandardError(err_, text)) {
        divertAfterRefusal(title, text);
    } else if (route_ == Route::MessageBox) {
        keepForMessageBox(title, text);
    }
}

void Diagnostics::errorLine(std::string_view subject, int errorNumber) noexcept {
    // Asked here, in a frame of a few bytes, before the line's buffer takes
    // its room in the next: near the stack's limit the question itself must
    // fit wherever the final flush did.
    if (route_ == Route::Nowhere || !enoughStackFor(StackStep::Write)) {
        return;
    }
    writeErrorLine(subject, errorNumber);
}

void Diagnostics::writeErrorLine(std::string_view subject, int errorNumber) noexcept {
    // Made in a buffer of its own and written in one call: no printf, whose
    // stack appetite (a buffer of several KiB for an unbuffered stream) is
    // more than a process near its stack limit has left, and no allocation.
    std::array<char, 256> line{};
    std::string_view const separator{": "};
    std::string_view const reason{std::strerror(errorNumber)};
    auto* end = line.begin();
    for (std::string_view const part : {subject, separator, reason}) {
        auto const room = static_cast<std::size_t>(line.end() - end - 1);
        std::size_t const taken = std::min(part.size(), room);
        end = std::copy_n(part.data(), taken, end);
    }
    *end = '\n';
    std::string_view const text{line.data(), static_cast<std::size_t>(end - line.begin()) + 1};
    if (route_ == Route::MessageBox) {
        keepForMessageBox(subject, text);
    } else if (!writeToStandardError(err_, text)) {
        divertAfterRefusal(subject, text);
    }
}

void Diagnostics::finish() noexcept {
    if (waiting_.empty()) {
        return;
    }
    platform::showInMessageBox(waitingTitle_, waiting_);
    waiting_.clear();
    waitingTitle_.clear();
}

void Diagnostics::divertAfterRefusal(std::string_view title, std::string_view text) noexcept {
    // Part of the text may have arrived: the message box gets all of it.
    if (platform::canShowInMessageBox()) {
        route_ = Route::MessageBox;
        keepForMessageBox(title, text);
    } else {
        route_ = Route::Nowhere;
    }
}

void Diagnostics::keepForMessageBox(std::string_view title, std::string_view text) noexcept {
    try {
        if (waitingTitle_.empty()) {
            waitingTitle_ = title;
        }
        waiting_ += text;
    } catch (...) {
        // Out of memory: the exit status still tells.
    }
}

}  // namespace hello
