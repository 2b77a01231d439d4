#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <cerrno>
#include <stdexcept>

#include "test_platform.hpp"

namespace hello::test {

// The Windows C runtime has no streams on devices of a program's own. What
// it has: a temporary file that takes everything, and a stream opened for
// reading only, whose every write fails with EBADF.
struct TestStream::State {
    bool refusesAll;
};

bool TestStream::canMake(const Device& device) {
    bool const takesAll = device.capacity == unlimited && !device.clearsErrno;
    bool const refusesAll = device.capacity == 0 && device.error == EBADF && !device.clearsErrno;
    return takesAll || refusesAll;
}

TestStream::TestStream(const Device& device) : state_{std::make_unique<State>(State{device.capacity == 0})} {
    if (!canMake(device)) {
        throw std::invalid_argument{"no such test device here"};
    }
    stream_ = device.capacity == 0 ? std::fopen("NUL", "r") : std::tmpfile();
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, device.bufferMode, BUFSIZ) != 0) {
        throw std::runtime_error{"cannot open a test stream"};
    }
}

TestStream::~TestStream() {
    static_cast<void>(std::fclose(stream_));
}

// Reads the file back without touching the error indicator, which the tests
// look at; the end-of-file indicator is cleared again by fsetpos.
std::string TestStream::written() const {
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

namespace {

DWORD WINAPI takeAndGiveBack(void* stream) {
    _lock_file(static_cast<std::FILE*>(stream));
    _unlock_file(static_cast<std::FILE*>(stream));
    return 0;
}

}  // namespace

bool lockIsFree(std::FILE* stream) {
    // No try-lock here: another thread takes the lock, and a lock still held
    // shows as a thread that does not come back. A thread of the system's:
    // the C++ library of the win32 thread model has no std::thread.
    HANDLE const other = CreateThread(nullptr, 0, takeAndGiveBack, stream, 0, nullptr);
    if (other == nullptr) {
        throw std::runtime_error{"cannot start a thread"};
    }
    constexpr DWORD patience = 10000;
    bool const free = WaitForSingleObject(other, patience) == WAIT_OBJECT_0;
    CloseHandle(other);
    return free;
}

void expectGreetingTrace(const std::vector<std::string>& trace, unsigned raisedAt, unsigned calledAt) {
    // Named from the program's own debug information, as on Linux; the
    // stream type is the C runtime's.
    ASSERT_GE(trace.size(), 3U);
    EXPECT_EQ(trace[0], "hello::writeGreeting(_iobuf*) at src/greeting.cpp(" + std::to_string(raisedAt) + ")");
    EXPECT_EQ(trace[1], "hello::runFramed(int (*)(_iobuf*), _iobuf*, _iobuf*) at src/frame.cpp(" +
                            std::to_string(calledAt) + ")");
    EXPECT_EQ(trace.back().substr(0, 4), "main") << "the trace ends at main";
}

}  // namespace hello::test
