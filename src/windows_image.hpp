#pragma once

// The Windows side's reader of the program's own debug information.

#include <cstdint>
#include <string>
#include <vector>

namespace hello::platform {

// The frames at a return address in the module this code is in, the image
// starting at `base`, named from its debug information: "function at
// file(line)", or the function alone. Empty when they cannot be named.
std::vector<std::string> namedFrames(std::uintptr_t base, std::uintptr_t address);

}  // namespace hello::platform
