#pragma once

// Starts a program with the fault layer in it: suspended, let run up to its
// entry point and held there (the loader and the C runtime's DLL set up,
// none of the program's own code run), the layer's DLL loaded into it by a
// thread of its own, then let go; through the tests' one start
// (tests/windows/start.hpp), which makes a start that failed before the
// program's own code ran again.

#include <windows.h>

#include <string>

#include "../start.hpp"

namespace hello::fault {

using Started = hello::test::Started;

// `environment`: the child's whole environment block, as CreateProcessW
// takes it (CREATE_UNICODE_ENVIRONMENT). The handles must be inheritable.
Started runParked(const std::wstring& commandLine, const std::wstring& environment, HANDLE out, HANDLE err,
                  const std::wstring& dll);

}  // namespace hello::fault
