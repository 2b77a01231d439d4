#pragma once

// How a call trace's frames are told apart and written, the same on every
// platform; each platform's file finds the names.

#include <cstdint>
#include <string>
#include <string_view>

namespace hello {

// Whether the frame of `function` (a demangled name) only took the trace:
// the platform's capture, or an error's constructor. Such frames say nothing
// about where the error came from.
bool isCaptureFrame(std::string_view function);

// "0x…": a frame that nothing can name.
std::string hexAddress(std::uintptr_t address);

}  // namespace hello
