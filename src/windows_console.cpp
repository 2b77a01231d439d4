// Standard error on a Windows console: the text in one write, in the code page of the console it goes to.

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

namespace {

bool sameScreenBuffer(const CONSOLE_SCREEN_BUFFER_INFO& one,
                      const CONSOLE_SCREEN_BUFFER_INFO& other) noexcept {
    auto const sameCoordinates = [](COORD first, COORD second) {
        return first.X == second.X && first.Y == second.Y;
    };
    return sameCoordinates(one.dwSize, other.dwSize) &&
           sameCoordinates(one.dwCursorPosition, other.dwCursorPosition) &&
           sameCoordinates(one.dwMaximumWindowSize, other.dwMaximumWindowSize) &&
           one.wAttributes == other.wAttributes && one.srWindow.Left == other.srWindow.Left &&
           one.srWindow.Top == other.srWindow.Top && one.srWindow.Right == other.srWindow.Right &&
           one.srWindow.Bottom == other.srWindow.Bottom;
}

// The output code page of the console that `handle` writes to, where it can
// be known; 0 where it cannot. Windows tells the code page of this process's
// own console only (GetConsoleOutputCP, 0 with none attached), while a handle
// inherited from a parent writes to the parent's console even when this
// process was given one of its own (CREATE_NEW_CONSOLE) or none
// (DETACHED_PROCESS). No call says which console a handle writes to; its
// screen buffer, as the handle shows it, is this process's own active one
// where everything about the two is the same (size, window, cursor, colours:
// the report's probe line has just moved the cursor of the console it went
// to). A handle that cannot be read (CONOUT$ opened for writing only) shows
// nothing, and its console is not known.
UINT codePageOfConsole(HANDLE handle) noexcept {
    UINT const own = GetConsoleOutputCP();
    if (own == 0) {
        return 0;
    }
    auto* const ownBuffer =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (ownBuffer == INVALID_HANDLE_VALUE) {
        return 0;
    }
    CONSOLE_SCREEN_BUFFER_INFO ownInfo{};
    CONSOLE_SCREEN_BUFFER_INFO handleInfo{};
    bool const same = GetConsoleScreenBufferInfo(ownBuffer, &ownInfo) != 0 &&
                      GetConsoleScreenBufferInfo(handle, &handleInfo) != 0 &&
                      sameScreenBuffer(ownInfo, handleInfo);
    CloseHandle(ownBuffer);
    return same ? own : 0;
}

// Whether all of `text` went to the console in one write: in its code page
// where that is known, else in UTF-16 through the console's own write, which
// needs none, and needs only write access to the handle. That write refuses
// a handle that is not a console's (NUL, a serial port): nothing where the
// text is to go through the stream.
std::optional<bool> writeInOneGo(HANDLE handle, std::string_view text) {
    if (UINT const codePage = codePageOfConsole(handle); codePage != 0) {
        std::string const bytes = consoleBytes(text, codePage);
        DWORD written = 0;
        if (bytes.empty() || bytes.size() > MAXDWORD ||
            WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0) {
            return std::nullopt;
        }
        return written == bytes.size();
    }
    std::wstring const wide = consoleText(text);
    DWORD written = 0;
    if (wide.empty() || wide.size() > MAXDWORD ||
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) == 0) {
        return std::nullopt;
    }
    return written == wide.size();
}

}  // namespace

std::optional<bool> writeToConsole(std::FILE* err, std::string_view text) noexcept {
    try {
        auto* const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err)));
        // Only a character device can be a console; which of them is, the
        // write itself tells. A launcher may hand over CONOUT$ opened for
        // writing only, which GetConsoleMode refuses (it needs read access):
        // nothing that needs more than writing decides whether the handle
        // is written as a console.
        if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR) {
            // What the console took is there: written again through the
            // stream, it would show twice. A write it refused whole leaves
            // the text to the stream.
            return writeInOneGo(handle, text);
        }
    } catch (...) {
        // Left to the stream, which needs no memory of its own.
    }
    return std::nullopt;
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
