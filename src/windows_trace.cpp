// The call trace on Windows: return addresses by the system's stack capture, and the module of each.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

// Windows has no copy of a running process to do the work in: it is done
// here, and what its reader cannot survive in the program's own image ends
// the run (see docs/windows.md).
std::optional<std::string> runIsolated(IsolatedWork work, const void* context) noexcept {
    try {
        std::string text;
        work(text, context);
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::size_t takeReturnAddresses(std::span<void*> frames) noexcept {
    // On 32-bit Windows the system follows the chain of frame pointers,
    // which this program is built to keep; on 64-bit Windows it unwinds by
    // the image's unwind tables.
    return RtlCaptureStackBackTrace(0, static_cast<DWORD>(std::min<std::size_t>(frames.size(), MAXDWORD)),
                                    frames.data(), nullptr);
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

// The module whose image holds `address`, as the loader tells it; null where
// none does.
HMODULE moduleAt(std::uintptr_t address) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               reinterpret_cast<LPCWSTR>(address), &module) != 0
               ? module
               : nullptr;
}

// The module this code is linked into: the one whose debug information the
// reader has.
HMODULE ownModule() {
    return moduleAt(reinterpret_cast<std::uintptr_t>(&ownModule));
}

}  // namespace

Module moduleOf(std::uintptr_t address) {
    HMODULE const module = moduleAt(address);
    if (module == nullptr) {
        return {};
    }
    // The last link of a frame chain may point anywhere: only an address
    // inside the module's image counts.
    auto const base = reinterpret_cast<std::uintptr_t>(module);
    auto const* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto const* const headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (address < base || address - base >= headers->OptionalHeader.SizeOfImage) {
        return {};
    }
    std::wstring const path = moduleFileName(module);
    std::wstring_view name{path};
    name.remove_prefix(name.find_last_of(L"\\/") + 1);
    return {fromWide(name, CP_UTF8), base, module == ownModule()};
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
