#pragma once

// The system's UTF-16 text as UTF-8, for the Windows test programs that log,
// print or compare what a program wrote or showed.

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace hello::test {

// A unit that is half of a pair missing its other half comes out as U+FFFD.
inline std::string utf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    int const size = static_cast<int>(wide.size());
    int const length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

}  // namespace hello::test
