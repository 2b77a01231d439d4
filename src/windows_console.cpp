// The report's delivery on Windows: to a console in its own code page, else through the stream.

#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

bool deliverReport(std::FILE* err, std::string_view text) noexcept {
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
        // Fall through to the stream, which needs no memory of its own.
    }
    return std::fwrite(text.data(), 1, text.size(), err) == text.size() && std::fflush(err) == 0;
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
