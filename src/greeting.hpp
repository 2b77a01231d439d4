#pragma once

// The greeting the program writes.

#include <cstdio>
#include <string_view>

namespace hello {

// The line without its end: the end goes out as its own character so that the
// stream's text mode decides what it becomes on the device ("\n" or "\r\n").
inline constexpr std::string_view greetingText{"Hello World!"};

// Writes the greeting line to `out` and returns 0. Raises ErrnoException when
// the block write of the text comes up short; then no line end follows.
int writeGreeting(std::FILE* out);

}  // namespace hello
