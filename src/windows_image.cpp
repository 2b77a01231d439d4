// The Windows side of the debug-information reader: which file it reads, and
// where that file puts the program's code.

#include <windows.h>
#include <program_image_only.h>

#include "platform.hpp"

namespace hello::platform {

// The port's file access opens the module this code is in by its wide path,
// once it has checked that the file is the image that runs.
const char* programImageForReader() noexcept {
    return HELLO_BACKTRACE_PROGRAM_IMAGE;
}

// The debug information holds addresses at the image base written in the
// file, and the loader may have put the image elsewhere.
std::uintptr_t debugAddressOf(std::uintptr_t base, std::uintptr_t address) noexcept {
    std::uintptr_t const fileBase = hello_backtrace_file_image_base();
    return fileBase != 0 ? fileBase + (address - base) : 0;
}

}  // namespace hello::platform
