#include "diagnostics.hpp"

#include "platform.hpp"

namespace hello {

bool Diagnostics::openReport() noexcept {
    if (next_ != Destination::StandardError) {
        return next_ == Destination::Elsewhere;
    }
    // Pushed out of the stream's buffer, so that a buffered stream that
    // takes it into memory cannot pass for a device that takes it.
    bool const taken = std::fputc('\n', err_) != EOF && std::fflush(err_) == 0;
    if (taken) {
        return true;
    }
    if (platform::canShowElsewhere()) {
        next_ = Destination::Elsewhere;
        return true;
    }
    // Nothing of it arrived, so a later line cannot garble it; the report
    // itself has nowhere to go.
    reportWanted_ = false;
    return false;
}

void Diagnostics::report(std::string_view title, std::string_view text) noexcept {
    if (!reportWanted_) {
        return;
    }
    if (next_ == Destination::StandardError && !platform::deliverReport(err_, text)) {
        refused(title, text);
        return;
    }
    if (next_ == Destination::Elsewhere) {
        setAside(title, text);
    }
}

void Diagnostics::line(std::string_view title, std::string_view text) noexcept {
    if (next_ == Destination::StandardError) {
        bool const written =
            std::fwrite(text.data(), 1, text.size(), err_) == text.size() && std::fflush(err_) == 0;
        if (!written) {
            refused(title, text);
        }
        return;
    }
    if (next_ == Destination::Elsewhere) {
        setAside(title, text);
    }
}

void Diagnostics::finish() noexcept {
    if (waiting_.empty()) {
        return;
    }
    platform::showElsewhere(waitingTitle_, waiting_);
    waiting_.clear();
    waitingTitle_.clear();
}

void Diagnostics::refused(std::string_view title, std::string_view text) noexcept {
    // Part of the text may have arrived: the other place gets all of it.
    if (platform::canShowElsewhere()) {
        next_ = Destination::Elsewhere;
        setAside(title, text);
    } else {
        next_ = Destination::Nowhere;
    }
}

void Diagnostics::setAside(std::string_view title, std::string_view text) noexcept {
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
