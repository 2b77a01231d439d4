#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <stdexcept>

#include "test_platform.hpp"

#include "harness/report_check.hpp"

namespace hello::test {

// The Windows C runtime has no streams on devices of a program's own, so the
// devices here are real ones that fail as asked: a file that takes
// everything; a file opened for reading only, whose every write fails with
// EBADF (buffered, only once the buffer is flushed); a pipe whose reading end is closed, whose every write
// fails with EINVAL (the C runtime's number for ERROR_NO_DATA); and, under Wine, the host's /dev/full, whose
// every write fails with ENOSPC. The file has a name, so that it can be read back after the code under test
// has closed it.
struct TestStream::State {
    bool refusesAll;
    std::string path;
    bool closed = false;
};

namespace {

// The host's /dev/full as Wine names it for Windows programs; empty where
// the tests do not run under Wine.
std::wstring fullDevice() {
    HMODULE const kernel32 = GetModuleHandleW(L"kernel32.dll");
    using DosName = wchar_t* (*)(const char*);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    auto const dosName = reinterpret_cast<DosName>(reinterpret_cast<void*>(
        kernel32 != nullptr ? GetProcAddress(kernel32, "wine_get_dos_file_name") : nullptr));
    wchar_t* const name = dosName != nullptr ? dosName("/dev/full") : nullptr;
    if (name == nullptr) {
        return {};
    }
    std::wstring path{name};
    HeapFree(GetProcessHeap(), 0, name);
    auto* const device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return {};
    }
    CloseHandle(device);
    return path;
}

std::string temporaryFile() {
    char folder[MAX_PATH + 1];
    char path[MAX_PATH + 1];
    DWORD const length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(folder, "hlo", 0, path) == 0) {
        throw std::runtime_error{"cannot name a test file"};
    }
    return path;
}

// A stream on a pipe whose reading end is already closed.
std::FILE* pipeWithoutReader() {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (CreatePipe(&reading, &writing, nullptr, 0) == 0) {
        return nullptr;
    }
    CloseHandle(reading);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    int const descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writing), 0);
    if (descriptor < 0) {
        CloseHandle(writing);
        return nullptr;
    }
    std::FILE* const stream = _fdopen(descriptor, "wb");
    if (stream == nullptr) {
        _close(descriptor);
    }
    return stream;
}

}  // namespace

bool TestStream::canMake(const Device& device) {
    bool const plain = !device.clearsErrno && device.refusals == 0 && device.closeError == 0;
    bool const takesAll = device.capacity == unlimited;
    // The C runtime writes a character device at the first line end whatever
    // the buffer mode: the full device refuses at once, never only at the
    // flush.
    bool const full = device.error == ENOSPC && device.bufferMode == _IONBF && !fullDevice().empty();
    bool const refusesAll = device.capacity == 0 && (device.error == EBADF || device.error == EINVAL || full);
    return plain && (takesAll || refusesAll);
}

TestStream::TestStream(const Device& device)
    : state_{
          std::make_unique<State>(State{.refusesAll = device.capacity == 0, .path = {}, .closed = false})} {
    if (!canMake(device)) {
        throw std::invalid_argument{"no such test device here"};
    }
    if (device.capacity != 0) {
        state_->path = temporaryFile();
        stream_ = std::fopen(state_->path.c_str(), "w+b");
    } else if (device.error == EBADF) {
        // A stream for writing on a descriptor for reading, as a program's
        // standard output is when the shell opened its file for reading.
        state_->path = temporaryFile();
        int const descriptor = _open(state_->path.c_str(), _O_RDONLY | _O_BINARY);
        stream_ = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    } else if (device.error == EINVAL) {
        stream_ = pipeWithoutReader();
    } else {
        stream_ = _wfopen(fullDevice().c_str(), L"wb");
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

namespace {

DWORD WINAPI takeAndGiveBack(void* stream) {
    _lock_file(static_cast<std::FILE*>(stream));
    _unlock_file(static_cast<std::FILE*>(stream));
    return 0;
}

}  // namespace

// A thread's stack is reserved whole when it starts, at the size the image
// asks for; nothing lowers it for a process of the tests'.
std::optional<bool> withStackLeft(std::size_t /*bytes*/, bool (* /*check*/)()) {
    return std::nullopt;
}

bool lockIsFree(std::FILE* stream) {
    // No try-lock here: another thread takes the lock, and a lock still held
    // shows as a thread that does not come back. A thread of the system's:
    // the C++ library of the win32 thread model has no std::thread.
    auto* const other = CreateThread(nullptr, 0, takeAndGiveBack, stream, 0, nullptr);
    if (other == nullptr) {
        throw std::runtime_error{"cannot start a thread"};
    }
    constexpr DWORD patience = 10000;
    bool const free = WaitForSingleObject(other, patience) == WAIT_OBJECT_0;
    CloseHandle(other);
    return free;
}

void expectGreetingTrace(const std::vector<std::string>& trace, unsigned raisedAt, unsigned calledAt) {
    ASSERT_GE(trace.size(), 3U);
    TraceLine const routine = parseTraceLine(trace[0]);
    TraceLine const frame = parseTraceLine(trace[1]);
    EXPECT_EQ(routine.function + " at " + routine.file + "(" + std::to_string(routine.line) + ")",
              "hello::writeGreeting at src/greeting.cpp(" + std::to_string(raisedAt) + ")")
        << trace[0];
    EXPECT_EQ(frame.function + " at " + frame.file + "(" + std::to_string(frame.line) + ")",
              "hello::runFramed at src/frame.cpp(" + std::to_string(calledAt) + ")")
        << trace[1];
    EXPECT_EQ(parseTraceLine(trace.back()).function, "main") << "the trace ends at main: " << trace.back();
}

}  // namespace hello::test
