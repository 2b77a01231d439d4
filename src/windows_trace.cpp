// clang-format off
#include <windows.h>
// clang-format on

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "trace_names.hpp"
#include "windows_image.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

void captureTrace(CallTrace& trace) noexcept {
    // On 32-bit Windows the system follows the chain of frame pointers,
    // which this program is built to keep; on 64-bit Windows it unwinds by
    // the image's unwind tables. Which of the frames are the capture's own
    // (this function, the error's constructors) is told by their names when
    // the trace is described: how many there are differs by platform.
    std::array<void*, CallTrace{}.frames.size()> frames{};
    WORD const count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
    for (WORD index = 0; index < count; ++index) {
        trace.frames.at(index) = reinterpret_cast<std::uintptr_t>(frames.at(index));
    }
    trace.count = count;
}

namespace {

// The module's file name, however long its path: a folder deep enough puts
// it past MAX_PATH. Empty when the system does not tell.
std::wstring moduleFileName(HMODULE module) {
    // The longest path the system takes, "\\?\" and all.
    constexpr std::size_t longest = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A name that did not fit comes back cut to the buffer's size.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= longest) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

// The module an address lies in, and where that module's image begins. Null
// when the address lies in no module's image: the last link of a frame
// chain may point anywhere.
std::pair<HMODULE, std::uintptr_t> moduleOf(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module) == 0) {
        return {nullptr, 0};
    }
    auto const base = reinterpret_cast<std::uintptr_t>(module);
    auto const* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto const* const headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (address < base || address - base >= headers->OptionalHeader.SizeOfImage) {
        return {nullptr, 0};
    }
    return {module, base};
}

// The module this code is linked into: the one whose debug information the
// reader has.
HMODULE ownModule() {
    static HMODULE const own = moduleOf(reinterpret_cast<std::uintptr_t>(&ownModule)).first;
    return own;
}

// The module the address lies in and the offset into it: what a debugger or
// the map file turns back into a function, for frames that nothing here can
// name (the system's DLLs).
std::string moduleAndOffset(HMODULE module, std::uintptr_t base, std::uintptr_t address) {
    std::wstring const path = moduleFileName(module);
    if (path.empty()) {
        return {};
    }
    std::wstring_view name{path};
    name.remove_prefix(name.find_last_of(L"\\/") + 1);
    return fromWide(name, CP_UTF8) + "+" + hexAddress(address - base);
}

}  // namespace

bool describeTrace(const CallTrace& trace, std::string& lines) {
    if (!enoughStackToReadDebugInformation()) {
        return false;
    }
    std::string described;
    bool leading = true;
    bool ended = false;
    for (std::size_t index = 0; index < trace.count && !ended; ++index) {
        std::uintptr_t const address = trace.frames.at(index);
        auto const [module, base] = moduleOf(address);
        // The system's capture ends where the frame chain stops making sense;
        // what it found before that is the trace.
        if (module == nullptr) {
            break;
        }
        // Only the module this code is in has debug information the reader
        // knows; asked about any other address, it would answer with that
        // module's last symbol.
        std::vector<std::string> frames;
        if (module == ownModule()) {
            frames = namedFrames(base, address);
        }
        if (frames.empty()) {
            std::string frame = moduleAndOffset(module, base, address);
            if (frame.empty()) {
                break;
            }
            frames.push_back(std::move(frame));
        }
        for (const std::string& frame : frames) {
            if (leading && isCaptureFrame(frame)) {
                continue;
            }
            // What lies beyond main is the C runtime's start-up and the
            // system's start of the thread, the same in every report; main
            // itself may be gone from the stack, by a tail call.
            ended = frame.starts_with("__tmainCRTStartup") || frame.starts_with("mainCRTStartup");
            if (ended) {
                break;
            }
            leading = false;
            described += '\n';
            described += frame;
            ended = frame == "main" || frame.starts_with("main at ");
            if (ended) {
                break;
            }
        }
    }
    if (described.empty()) {
        return false;
    }
    lines += described;
    return true;
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
