// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include "platform.hpp"

namespace hello::platform {

void prepareProcess() noexcept {
    // Windows has neither SIGPIPE nor SIGXFSZ: a gone reader or a full disk
    // already shows as a failed write.
}

StreamLock::StreamLock(std::FILE* stream) noexcept : stream_{stream} {
    _lock_file(stream_);
}

StreamLock::~StreamLock() {
    _unlock_file(stream_);
}

}  // namespace hello::platform
