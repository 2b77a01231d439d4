#pragma once

// The Windows side's text conversions: the report is UTF-8, while the
// system's calls take UTF-16 and a console shows its own code page.

#include <string>
#include <string_view>

namespace hello::platform {

// UTF-16 for the system's calls; empty when `utf8` cannot be converted.
std::wstring toWide(std::string_view utf8);

// The text in code page `codePage`; empty when it cannot be converted.
std::string fromWide(std::wstring_view wide, unsigned codePage);

// What a console is given for `utf8`, in UTF-16 for its own write: the text
// with line ends as the C runtime's text mode writes them ("\r\n"). Empty
// when the text cannot be converted.
std::wstring consoleText(std::string_view utf8);

// The bytes a console with output code page `codePage` shows as `utf8`:
// consoleText in that code page. Characters the code page lacks come out as
// the nearest it has, or as its default character. Empty when the text
// cannot be converted.
std::string consoleBytes(std::string_view utf8, unsigned codePage);

}  // namespace hello::platform
