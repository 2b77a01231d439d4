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

// A frame's line: "function at file(line)", or the function alone where the
// debug information has no line for it (`file` null or `line` 0).
std::string frameLine(std::string function, const char* file, int line);

// "0x…": a frame that nothing can name.
std::string hexAddress(std::uintptr_t address);

// Whether the stack left holds what reading the debug information needs:
// the reader recurses as deep as the entries nest. Where it does not, the
// trace is left out of the report rather than the process killed.
bool enoughStackToReadDebugInformation() noexcept;

}  // namespace hello
