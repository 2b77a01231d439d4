#pragma once

// Readable names of C++ functions and types, from their mangled forms.

#include <string>

namespace hello {

// The readable form of a C++ linkage or type name ("hello::writeGreeting(
// _IO_FILE*)"); a name that is not mangled (main, a C function) comes back as
// it is.
std::string demangled(const char* name);

// The readable name of a thrown type, given its mangled name: the type that
// was thrown, also where std::throw_with_nested wrapped it in a type of the
// library's own.
std::string thrownTypeName(const char* name);

}  // namespace hello
