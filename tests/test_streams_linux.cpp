#include <sys/types.h>
#include <cerrno>
#include <stdexcept>

#include "test_streams.hpp"

namespace hello::test {

namespace {

// Takes what fits. glibc counts any short return of a cookie stream as a
// failed write and does not try the rest, so the device's error is set then,
// as the write(2) of the rest would have set it.
ssize_t writeToDevice(void* cookie, const char* data, std::size_t size) {
    auto& state = *static_cast<TestStream::State*>(cookie);
    const TestStream::Device& device = state.device;
    std::size_t const room = device.capacity - state.written.size();
    std::size_t const taken = size < room ? size : room;
    state.written.append(data, taken);
    if (taken < size) {
        errno = device.error;
    } else if (device.clearsErrno) {
        errno = 0;
    }
    return static_cast<ssize_t>(taken);
}

}  // namespace

TestStream::TestStream(const Device& device) : state_{std::make_unique<State>(State{device, {}})} {
    cookie_io_functions_t const functions{nullptr, writeToDevice, nullptr, nullptr};
    stream_ = fopencookie(state_.get(), "w", functions);
    if (stream_ == nullptr || std::setvbuf(stream_, nullptr, state_->device.bufferMode, BUFSIZ) != 0) {
        throw std::runtime_error{"cannot open a test stream"};
    }
}

TestStream::~TestStream() {
    static_cast<void>(std::fclose(stream_));
}

}  // namespace hello::test
