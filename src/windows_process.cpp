// The process on Windows: its start, the stack left, and the stream lock.

#include <windows.h>
#include <io.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <cxxabi.h>

#include "platform.hpp"

namespace hello::platform {

namespace {

// Nothing has been written yet: a run that cannot go on loses nothing by
// ending here, and ends as a failure does, not with abort()'s status 3.
extern "C" void endBeforeAnyOutput(int /*signal*/) {
    std::_Exit(1);
}

}  // namespace

void prepareProcess() noexcept {
    // Windows has neither SIGPIPE nor SIGXFSZ: a gone reader or a full disk
    // already shows as a failed write.
    //
    // The C++ runtime keeps a thread's exception state in libgcc's emulated
    // thread-local storage, made at the thread's first exception: a key,
    // its destructor's entry in mingw's list, an array and the state
    // itself, each allocated, and each failed allocation calls abort(). At
    // the short write's exception that would end the run with status 3 and
    // no flush message; made here, before the greeting, a failure loses
    // nothing.
    auto* const previous = std::signal(SIGABRT, endBeforeAnyOutput);
    // Called through a pointer the compiler cannot see through: declared
    // without side effects, the call would otherwise be left out.
    auto* volatile const exceptionState = &abi::__cxa_get_globals;
    static_cast<void>(exceptionState());
    if (previous != SIG_ERR) {
        static_cast<void>(std::signal(SIGABRT, previous));
    }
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

// The stack's bounds are asked at every question.
void stackLimitChanged() noexcept {}

StreamLock::StreamLock(std::FILE* stream) noexcept : stream_{stream} {
    _lock_file(stream_);
}

StreamLock::~StreamLock() {
    _unlock_file(stream_);
}

}  // namespace hello::platform
