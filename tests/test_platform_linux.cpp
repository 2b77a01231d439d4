// The tests' platform on Linux: streams on devices of the tests' own (fopencookie), the stack, the lock.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "platform.hpp"
#include "test_platform.hpp"

#include "harness/report_check.hpp"

namespace hello::test {

struct TestStream::State {
    Device device;
    std::string written;
    std::size_t refused = 0;
    bool closed = false;
};

namespace {

// Takes what fits. glibc counts any short return of a cookie stream as a
// failed write and does not try the rest, so the device's error is set then,
// as the write(2) of the rest would have set it.
ssize_t writeToDevice(void* cookie, const char* data, std::size_t size) {
    auto& state = *static_cast<TestStream::State*>(cookie);
    const TestStream::Device& device = state.device;
    if (state.refused < device.refusals) {
        // 0, not -1: glibc takes a cookie's -1 for a count (fopencookie(3)).
        ++state.refused;
        errno = device.error;
        return 0;
    }
    std::size_t const room = device.capacity - state.written.size();
    std::size_t const taken = size < room ? size : room;
    state.written.append(data, taken);
    if (room < size) {
        errno = device.error;
    } else if (device.clearsErrno) {
        errno = 0;
    }
    return static_cast<ssize_t>(taken);
}

int closeDevice(void* cookie) {
    auto& state = *static_cast<TestStream::State*>(cookie);
    state.closed = true;
    if (state.device.closeError != 0) {
        errno = state.device.closeError;
        return -1;
    }
    return 0;
}

}  // namespace

bool TestStream::canMake(const Device& /*device*/) {
    return true;
}

TestStream::TestStream(const Device& device)
    : state_{std::make_unique<State>(State{.device = device, .written = {}})} {
    // Room for all a test writes, so that the device itself never allocates
    // while a test makes memory run out.
    state_->written.reserve(1U << 16U);
    cookie_io_functions_t const functions{nullptr, writeToDevice, nullptr, closeDevice};
    stream_ = fopencookie(state_.get(), "w", functions);
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, device.bufferMode, BUFSIZ) != 0) {
        throw std::runtime_error{"cannot open a test stream"};
    }
}

TestStream::~TestStream() {
    if (!state_->closed) {
        static_cast<void>(std::fclose(stream_));
    }
}

void TestStream::closedElsewhere() noexcept {
    // The device saw the close itself.
}

std::string TestStream::written() const {
    return state_->written;
}

std::optional<bool> withStackLeft(std::size_t bytes, bool (*check)()) {
    if (HELLO_UNDER_EMULATOR) {
        return std::nullopt;
    }
    pid_t const child = fork();
    if (child == 0) {
        // What is in use now, measured under a limit of its own first, where
        // the stack may have none.
        constexpr rlim_t measuring = rlim_t{64} << 20U;
        rlimit limit{};
        if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_max < measuring) {
            _exit(3);
        }
        limit.rlim_cur = measuring;
        static_cast<void>(setrlimit(RLIMIT_STACK, &limit));
        platform::stackLimitChanged();
        std::size_t const used = measuring - platform::stackLeft();
        limit.rlim_cur = used + bytes;
        if (setrlimit(RLIMIT_STACK, &limit) != 0) {
            _exit(3);
        }
        platform::stackLimitChanged();
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

std::string takeShownElsewhere() {
    return {};
}

bool writesBufferAtLineEnd() {
    return false;
}

bool lockIsFree(std::FILE* stream) {
    int result = -1;
    std::thread other{[&] {
        result = ftrylockfile(stream);
        if (result == 0) {
            funlockfile(stream);
        }
    }};
    other.join();
    return result == 0;
}

}  // namespace hello::test
