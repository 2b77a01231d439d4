#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "test_platform.hpp"

namespace hello::test {

// The Windows C runtime has no streams on devices of a program's own. What
// it has: a temporary file that takes everything, and a stream opened for
// reading only, whose every write fails with EBADF. The file has a name, so
// that it can be read back after the code under test has closed it.
struct TestStream::State {
    bool refusesAll;
    std::string path;
    bool closed = false;
};

bool TestStream::canMake(const Device& device) {
    bool const plain = !device.clearsErrno && device.refusals == 0 && device.closeError == 0;
    bool const takesAll = device.capacity == unlimited;
    bool const refusesAll = device.capacity == 0 && device.error == EBADF;
    return plain && (takesAll || refusesAll);
}

TestStream::TestStream(const Device& device)
    : state_{
          std::make_unique<State>(State{.refusesAll = device.capacity == 0, .path = {}, .closed = false})} {
    if (!canMake(device)) {
        throw std::invalid_argument{"no such test device here"};
    }
    if (device.capacity == 0) {
        stream_ = std::fopen("NUL", "r");
    } else {
        char folder[MAX_PATH + 1];
        char path[MAX_PATH + 1];
        DWORD const length = GetTempPathA(sizeof folder, folder);
        if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "hlo", 0, path) == 0) {
            throw std::runtime_error{"cannot name a test file"};
        }
        state_->path = path;
        stream_ = std::fopen(path, "w+b");
    }
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, device.bufferMode, BUFSIZ) != 0) {
        throw std::runtime_error{"cannot open a test stream"};
    }
}

TestStream::~TestStream() {
    if (!state_->closed) {
        static_cast<void>(std::fclose(stream_));
    }
    if (!state_->path.empty()) {
        static_cast<void>(std::remove(state_->path.c_str()));
    }
}

void TestStream::closedElsewhere() noexcept {
    state_->closed = true;
}

// Reads the file back without touching the error indicator, which the tests
// look at; the end-of-file indicator is cleared again by fsetpos.
std::string TestStream::written() const {
    if (state_->closed) {
        std::string text;
        std::FILE* const file = state_->path.empty() ? nullptr : std::fopen(state_->path.c_str(), "rb");
        if (file != nullptr) {
            for (int character = std::fgetc(file); character != EOF; character = std::fgetc(file)) {
                text += static_cast<char>(character);
            }
            static_cast<void>(std::fclose(file));
        }
        return text;
    }
    std::fpos_t position{};
    if (state_->refusesAll || std::fgetpos(stream_, &position) != 0) {
        return {};
    }
    std::string text;
    static_cast<void>(std::fflush(stream_));
    std::rewind(stream_);
    for (int character = std::fgetc(stream_); character != EOF; character = std::fgetc(stream_)) {
        text += static_cast<char>(character);
    }
    static_cast<void>(std::fsetpos(stream_, &position));
    return text;
}

bool lockIsFree(std::FILE* stream) {
    // No try-lock here: another thread takes the lock, and a lock still held
    // shows as a thread that does not come back.
    std::packaged_task<void()> task{[stream] {
        _lock_file(stream);
        _unlock_file(stream);
    }};
    std::future<void> const done = task.get_future();
    std::thread other{std::move(task)};
    bool const free = done.wait_for(std::chrono::seconds{10}) == std::future_status::ready;
    if (free) {
        other.join();
    } else {
        other.detach();
    }
    return free;
}

void expectGreetingTrace(const std::vector<std::string>& trace, unsigned /*raisedAt*/,
                         unsigned /*calledAt*/) {
    // Module and offset, from the system's stack capture.
    std::regex const frame{R"([^\\/]+\.(exe|dll|EXE|DLL)\+0x[0-9a-f]+)"};
    ASSERT_GE(trace.size(), 3U);
    for (const std::string& line : trace) {
        EXPECT_TRUE(std::regex_match(line, frame)) << line;
    }
    EXPECT_TRUE(trace[0].starts_with("hello_unit_tests.exe+")) << trace[0];
}

}  // namespace hello::test
