// The Windows side's text conversions: UTF-8 to UTF-16, and on to a code page.

#include <windows.h>

#include <climits>

#include "windows_text.hpp"

namespace hello::platform {

std::wstring toWide(std::string_view utf8) {
    // The system call takes its length as an int and fails on zero, so neither case reaches it.
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(utf8.size());
    // With no buffer the call only counts; given a size instead of -1, it counts no terminator.
    int const length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length <= 0 || MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length) != length) {
        return {};
    }
    return wide;
}

std::string fromWide(std::wstring_view wide, unsigned codePage) {
    if (wide.empty() || wide.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(wide.size());
    // The last two arguments stay null: with CP_UTF8, which moduleOf passes, the call fails if
    // either is set.
    int const length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 || WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), length, nullptr,
                                           nullptr) != length) {
        return {};
    }
    return bytes;
}

std::wstring consoleText(std::string_view utf8) {
    std::string withLineEnds;
    // Room for one line end in 16 bytes: 1600 bytes reserve 1700, and more line ends only make the
    // string grow.
    withLineEnds.reserve(utf8.size() + utf8.size() / 16);
    for (char const character : utf8) {
        // Bytes suffice here: in UTF-8 no byte of a longer character equals '\n'.
        if (character == '\n') {
            withLineEnds += '\r';
        }
        withLineEnds += character;
    }
    return toWide(withLineEnds);
}

std::string consoleBytes(std::string_view utf8, unsigned codePage) {
    return fromWide(consoleText(utf8), codePage);
}

}  // namespace hello::platform
