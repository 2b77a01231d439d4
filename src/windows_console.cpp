// Standard error on a Windows console: a text converted to the console's own code page, in one write.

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

std::optional<bool> writeToConsole(std::FILE* err, std::string_view text) noexcept {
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
                // What the console took is there: written again through the
                // stream, it would show twice.
                return written == bytes.size();
            }
        }
    } catch (...) {
        // Left to the stream, which needs no memory of its own.
    }
    return std::nullopt;
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
