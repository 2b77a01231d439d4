#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

namespace hello::test {

// A stream on a device of our own: the device takes `capacity` bytes, then
// refuses every further write with `error`, as a full disk or a gone reader
// would. What reached it can be read back.
class TestStream {
public:
    static constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

    struct Device {
        std::size_t capacity = unlimited;
        int error = 0;
        int bufferMode = _IONBF;  // _IONBF, _IOLBF or _IOFBF, as setvbuf takes
        // Sets errno to 0 on every write it accepts, as any later call that
        // succeeds may.
        bool clearsErrno = false;
    };

    explicit TestStream(const Device& device);
    ~TestStream();
    TestStream(const TestStream&) = delete;
    TestStream& operator=(const TestStream&) = delete;
    TestStream(TestStream&&) = delete;
    TestStream& operator=(TestStream&&) = delete;

    [[nodiscard]] std::FILE* get() const noexcept { return stream_; }
    [[nodiscard]] const std::string& written() const noexcept { return state_->written; }

    struct State {
        Device device;
        std::string written;
    };

private:
    std::unique_ptr<State> state_;
    std::FILE* stream_;
};

}  // namespace hello::test
