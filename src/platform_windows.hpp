#pragma once

// The Windows side's own helper, apart so that the tests can reach it.

#include <string>
#include <string_view>

namespace hello::platform {

// The bytes a console with output code page `codePage` shows as `utf8`: the
// text in that code page, with line ends as the C runtime's text mode writes
// them ("\r\n"). Characters the code page lacks come out as the nearest it
// has, or as its default character. Empty when the text cannot be converted.
std::string consoleBytes(std::string_view utf8, unsigned codePage);

}  // namespace hello::platform
