// The process on Windows: its start, the stack left, and the stream lock.

#include <windows.h>
#include <io.h>

#include <cstddef>
#include <cstdint>

#include "platform.hpp"

namespace hello::platform {

void prepareProcess() noexcept {
    // Windows has neither SIGPIPE nor SIGXFSZ: a gone reader or a full disk
    // already shows as a failed write.
}

// The program and its C++ runtime are one image; the system's DLLs are bound
// when they are loaded.
bool bindsOnFirstUse() noexcept {
    return false;
}

std::size_t stackLeft() noexcept {
    // The thread's stack is one reservation, whose base is the stack's end.
    // Its last pages are the guard that only raises a stack overflow.
    constexpr std::uintptr_t guard = std::uintptr_t{16} * 1024;
    void* const frame = __builtin_frame_address(0);
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(frame, &region, sizeof region) == 0) {
        return 0;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)
    auto const here = reinterpret_cast<std::uintptr_t>(frame);
    auto const end = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    return here > end + guard ? here - end - guard : 0;
}

StreamLock::StreamLock(std::FILE* stream) noexcept : stream_{stream} {
    _lock_file(stream_);
}

StreamLock::~StreamLock() {
    _unlock_file(stream_);
}

}  // namespace hello::platform
