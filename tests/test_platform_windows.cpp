// The tests' platform on Windows: streams on real devices and on files behind the fault layer.

#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "fault_layer.hpp"
#include "platform.hpp"
#include "test_platform.hpp"

#include "harness/report_check.hpp"
#include "harness/text.hpp"
#include "windows/utf8.hpp"

namespace hello::test {

// The Windows C runtime has no streams on devices of a program's own. The
// devices here are real ones where the system has them: a file that takes
// everything; a file opened for reading only, whose every write fails with
// EBADF (buffered, only once the buffer is flushed); a pipe whose reading end
// is closed, whose every write fails with EINVAL (the C runtime's number for
// ERROR_NO_DATA); and, under Wine, the host's /dev/full, whose every write
// fails with ENOSPC. Every other device is a file whose writes and close the
// tests' fault layer turns into the failures asked for, at the C runtime's
// calls into the system. A file has a name, so that it can be read back
// after the code under test has closed it.
struct TestStream::State {
    bool refusesAll;
    std::string path;
    bool closed = false;
    Device device;
    bool layered = false;
    HANDLE handle = nullptr;
    std::size_t refused = 0;
    std::size_t taken = 0;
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

// The Win32 error a failing call returns for the C runtime to turn into
// `error`: both Wine's msvcrt and Microsoft's map these so.
DWORD systemErrorFor(int error) {
    switch (error) {
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case EINVAL:
        return ERROR_NO_DATA;
    case EACCES:
        return ERROR_LOCK_VIOLATION;
    case EIO:
        return ERROR_IO_DEVICE;
    default:
        return 0;
    }
}

// The layered devices by the handle of their file; a handle leaves when it
// is closed, since the system hands its number out again.
class Devices : public fault::Decider {
public:
    fault::Verdict decide(fault::Call call, HANDLE handle, const void* /*data*/,
                          DWORD size) noexcept override {
        auto found = std::find_if(open_.begin(), open_.end(),
                                  [&](const TestStream::State* state) { return state->handle == handle; });
        if (found == open_.end()) {
            return {};
        }
        TestStream::State& state = **found;
        const TestStream::Device& device = state.device;
        DWORD const error = systemErrorFor(device.error);
        if (call == fault::Call::CloseHandle) {
            open_.erase(found);
            state.handle = nullptr;
            return {.fails = device.closeError != 0, .error = systemErrorFor(device.closeError)};
        }
        if (!fault::writes(call)) {
            return {};
        }
        if (state.refused < device.refusals) {
            ++state.refused;
            return {.fails = true, .error = error};
        }
        std::size_t const room = device.capacity - state.taken;
        if (size <= room) {
            state.taken += size;
            return {.clearsErrno = device.clearsErrno};
        }
        state.taken += room;
        if (room == 0) {
            return {.fails = true, .error = error};
        }
        return {.error = error, .takes = static_cast<DWORD>(room)};
    }

    void add(TestStream::State& state) { open_.push_back(&state); }
    void remove(const TestStream::State& state) {
        open_.erase(std::remove(open_.begin(), open_.end(), &state), open_.end());
    }

private:
    std::vector<TestStream::State*> open_;
};

// Boxes the code under test shows where standard error refuses its report:
// caught, so that no window waits for a click in the tests' own process.
std::string& shownElsewhere() {
    static std::string text;
    return text;
}

void caught(const wchar_t* /*title*/, const wchar_t* text) {
    shownElsewhere() += utf8(text != nullptr ? text : L"");
}

// The layer, installed at the first device that needs it; null where it
// cannot be.
Devices* layer() {
    static Devices devices;
    static bool const installed = fault::install(devices) && fault::catchBoxes(caught);
    return installed ? &devices : nullptr;
}

// What the system gives the tests without the layer.
bool realDevice(const TestStream::Device& device) {
    bool const plain = !device.clearsErrno && device.refusals == 0 && device.closeError == 0;
    bool const takesAll = device.capacity == TestStream::unlimited;
    // The C runtime writes a character device at the first line end whatever
    // the buffer mode: the full device refuses at once, never only at the
    // flush.
    bool const full = device.error == ENOSPC && device.bufferMode == _IONBF && !fullDevice().empty();
    bool const refusesAll = device.capacity == 0 && (device.error == EBADF || device.error == EINVAL || full);
    return plain && (takesAll || refusesAll);
}

}  // namespace

bool TestStream::canMake(const Device& device) {
    if (realDevice(device)) {
        return true;
    }
    bool const known = (device.error == 0 || systemErrorFor(device.error) != 0) &&
                       (device.closeError == 0 || systemErrorFor(device.closeError) != 0);
    return known && layer() != nullptr;
}

TestStream::TestStream(const Device& device)
    : state_{std::make_unique<State>(
          State{.refusesAll = false, .path = {}, .closed = false, .device = device})} {
    if (!canMake(device)) {
        throw std::invalid_argument{"no such test device here"};
    }
    bool const layered = !realDevice(device);
    state_->layered = layered;
    state_->refusesAll = !layered && device.capacity == 0;
    if (layered || device.capacity != 0) {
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
    if (layered) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
        state_->handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
        layer()->add(*state_);
    }
}

TestStream::~TestStream() {
    if (!state_->closed) {
        static_cast<void>(std::fclose(stream_));
    }
    if (state_->handle != nullptr) {
        layer()->remove(*state_);
    }
    if (!state_->path.empty()) {
        static_cast<void>(std::remove(state_->path.c_str()));
    }
}

void TestStream::closedElsewhere() noexcept {
    state_->closed = true;
}

// Reads the file back without touching the error indicator, which the tests
// look at; the end-of-file indicator is cleared again by fsetpos. A layered
// device's file holds just what the device took: read through a stream of
// its own, it is read without pushing out what the stream still buffers.
std::string TestStream::written() const {
    if (state_->closed || state_->layered) {
        return state_->path.empty() ? std::string{} : readFile(state_->path);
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

std::string takeShownElsewhere() {
    return std::exchange(shownElsewhere(), {});
}

bool writesBufferAtLineEnd() {
    // Asked of the C runtime itself: a device that counts what reaches it.
    TestStream const probe{{.bufferMode = _IOFBF, .clearsErrno = true}};
    static_cast<void>(std::fputs("line", probe.get()));
    static_cast<void>(std::fputc('\n', probe.get()));
    return !probe.written().empty();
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
namespace {

struct StackRun {
    std::size_t bytes = 0;
    bool (*check)() = nullptr;
    std::optional<bool> result;
};

// Past the stack that the caller took away: the check's frames begin here.
[[gnu::noinline]] bool checkBelow(bool (*check)(), volatile char* taken) {
    taken[0] = 0;
    return check();
}

// A thread's stack is one reservation that Wine makes no smaller than 1 MiB:
// the thread takes what it does not leave, as the program's own frames
// would, and the check runs below that.
DWORD WINAPI runBelow(void* data) {
    auto& run = *static_cast<StackRun*>(data);
    std::size_t const left = platform::stackLeft();
    constexpr std::size_t ownFrames = 512;
    if (left < run.bytes + ownFrames) {
        return 0;
    }
    auto* const taken = static_cast<volatile char*>(__builtin_alloca(left - run.bytes - ownFrames));
    run.result = checkBelow(run.check, taken);
    return 0;
}

}  // namespace

// A thread of its own, not a process: a stack overflow there ends the tests'
// process, which fails the case all the same.
std::optional<bool> withStackLeft(std::size_t bytes, bool (*check)()) {
    StackRun run{bytes, check, std::nullopt};
    auto* const thread = CreateThread(nullptr, 0, runBelow, &run, 0, nullptr);
    if (thread == nullptr) {
        return std::nullopt;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return run.result;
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

}  // namespace hello::test
