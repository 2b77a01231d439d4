// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <array>
#include <climits>
#include <cstdio>

#include "platform.hpp"
#include "platform_windows.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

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

void captureTrace(CallTrace& trace) noexcept {
    // The system walks the frame-pointer chain, which this program is built
    // to keep. One frame skipped: this function's own.
    std::array<void*, CallTrace{}.frames.size()> frames{};
    WORD const count = RtlCaptureStackBackTrace(1, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
    for (WORD index = 0; index < count; ++index) {
        trace.frames.at(index) = reinterpret_cast<std::uintptr_t>(frames.at(index));
    }
    trace.count = count;
}

namespace {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(utf8.size());
    int const length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length <= 0 || MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length) != length) {
        return {};
    }
    return wide;
}

// The text in code page `codePage`; empty when it cannot be converted.
std::string fromWide(std::wstring_view wide, unsigned codePage) {
    if (wide.empty() || wide.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(wide.size());
    int const length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 || WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), length, nullptr,
                                           nullptr) != length) {
        return {};
    }
    return bytes;
}

// The module the address lies in and the offset into it: what a debugger or
// the map file turns back into a function.
std::string describeFrame(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module) == 0) {
        return {};
    }
    // The last link of the frame chain may point anywhere; only an address
    // inside the module's image is a frame of it.
    auto const base = reinterpret_cast<std::uintptr_t>(module);
    auto const* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto const* const headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (address < base || address - base >= headers->OptionalHeader.SizeOfImage) {
        return {};
    }
    wchar_t path[MAX_PATH];
    DWORD const length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        return {};
    }
    std::wstring_view name{path, length};
    name.remove_prefix(name.find_last_of(L"\\/") + 1);
    char offset[2 + 2 * sizeof address + 1];
    static_cast<void>(
        std::snprintf(offset, sizeof offset, "0x%lx", static_cast<unsigned long>(address - base)));
    return fromWide(name, CP_UTF8) + "+" + offset;
}

}  // namespace

bool describeTrace(const CallTrace& trace, std::string& lines) {
    std::string described;
    for (std::size_t index = 0; index < trace.count; ++index) {
        std::string const frame = describeFrame(trace.frames.at(index));
        // The system's capture ends where the frame chain stops making sense;
        // what it found before that is the trace.
        if (frame.empty()) {
            break;
        }
        described += '\n';
        described += frame;
    }
    if (described.empty()) {
        return false;
    }
    lines += described;
    return true;
}

std::string consoleBytes(std::string_view utf8, unsigned codePage) {
    std::string withLineEnds;
    withLineEnds.reserve(utf8.size() + utf8.size() / 16);
    for (char const character : utf8) {
        if (character == '\n') {
            withLineEnds += '\r';
        }
        withLineEnds += character;
    }
    return fromWide(toWide(withLineEnds), codePage);
}

void deliverReport(std::FILE* err, std::string_view text) noexcept {
    try {
        // A console shows text in its own output code page, not in UTF-8:
        // converted, the report goes to the console in one write.
        auto* const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err)));
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
            std::string const bytes = consoleBytes(text, GetConsoleOutputCP());
            DWORD written = 0;
            if (!bytes.empty() && bytes.size() <= MAXDWORD &&
                WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0) {
                return;
            }
        }
    } catch (...) {
        // Fall through to the stream, which needs no memory of its own.
    }
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), err));
}

bool canShowElsewhere() noexcept {
    return true;
}

void showElsewhere(std::string_view title, std::string_view text) noexcept {
    try {
        std::wstring const wideTitle = toWide(title);
        std::wstring const wideText = toWide(text);
        // Loaded only now, and only from the system folder: a program that
        // ends normally never needs it, and a bare name would let the loader
        // take a planted user32.dll from the program's own folder first.
        HMODULE const user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (user32 == nullptr) {
            return;
        }
        using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
        auto const messageBox = reinterpret_cast<MessageBoxFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
        if (messageBox != nullptr) {
            messageBox(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK | MB_ICONERROR);
        }
        FreeLibrary(user32);
    } catch (...) {
        // No memory for the conversion: the exit status still tells.
    }
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
