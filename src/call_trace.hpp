#pragma once

// The call trace of an error: taken when the error is made, described when
// it is reported. What a trace holds and how its frames are written is the
// same on every platform and decided here; the platform (platform.hpp) only
// takes the return addresses, tells which module an address lies in, and
// opens the program's image for the debug-information reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hello {

// The raw call trace: return addresses only, innermost first, the frame of
// the function that made the error first. A fixed array, so taking one
// allocates nothing and cannot fail.
struct CallTrace {
    std::array<std::uintptr_t, 64> frames{};
    std::size_t count = 0;
};

// Takes the trace of the calls that led to the function that made the
// error. `makerReturn` is where that function returns to (its
// __builtin_return_address(0)): the frames before the one that returns there
// only took the trace and are left out, whatever their names. Where that
// address is not on the stack, the trace is empty.
void captureTrace(CallTrace& trace, const void* makerReturn) noexcept;

// Marks where main returns to (main's __builtin_return_address(0)): the
// frames from there on are the C library's start-up, the same in every
// report, and every trace ends before them, also where main handed over to
// another function by a tail call.
void markTraceEnd(const void* mainReturn) noexcept;

// Appends a line of dashes, then one line per frame, each line introduced
// by "\n": "function at file(line)" where the debug information names the
// frame, else "module+0xoffset", the offset into the module's image (what
// `addr2line -f -e` on the unstripped module turns back into a function).
// Returns false, having appended nothing, when the trace cannot be
// described.
bool describeTrace(const CallTrace& trace, std::string& lines);

// Whether the frame of `function` (a demangled name) only took the trace: an
// error's constructor, inlined into the function that made the error, where
// only the debug information sees it (the capture's own frames are left out
// when it is taken).
bool isCaptureFrame(std::string_view function);

// A frame's line: "function at file(line)" (each shown safely, as below),
// or the function alone where the
// debug information has no line for it (`file` null or `line` 0). A function
// in an anonymous namespace goes by its own name, without its scope and
// parameters: that is all the debug information holds of one that was
// inlined or has internal linkage, and one rule holds for every frame.
std::string frameLine(std::string_view function, const char* file, int line);

// `text` as a terminal may safely be given it: names and paths that come
// from debug information or the file system are outside input, and a control
// character in them (an escape sequence among them) would act on the
// terminal instead of being shown. Those (C0, DEL, the C1 controls) and every
// byte that is not part of well-formed UTF-8 are shown as "\xNN"; all else,
// UTF-8 text of any script included, as it is.
std::string shownSafely(std::string_view text);

// "module+0x…": a frame that nothing can name, by its offset into the image.
std::string moduleAndOffset(std::string_view module, std::uintptr_t offset);

}  // namespace hello
