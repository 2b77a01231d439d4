#pragma once

#include <string>

namespace hello {

// The readable form of a C++ linkage or type name ("hello::writeGreeting(
// _IO_FILE*)"); a name that is not mangled (main, a C function) comes back as
// it is.
std::string demangled(const char* name);

}  // namespace hello
