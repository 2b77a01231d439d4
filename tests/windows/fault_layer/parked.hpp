#pragma once

// Starts a program with the fault layer in it: suspended, let run up to its
// entry point and held there (the loader and the C runtime's DLL set up,
// none of the program's own code run), the layer's DLL loaded into it by a
// thread of its own, then let go. A start that fails before the program's
// own code runs is made again, a bounded number of times.

#include <windows.h>

#include <string>

namespace hello::fault {

struct Started {
    DWORD status = 0;
    bool hung = false;      // still running when the watchdog ended it
    std::string problem;    // every start failed, the last one thus: the harness's failure, not the program's
    unsigned attempts = 0;  // the starts made: more than one where the first ones failed
};

// `environment`: the child's whole environment block, as CreateProcessW
// takes it (CREATE_UNICODE_ENVIRONMENT). The handles must be inheritable.
Started runParked(const std::wstring& commandLine, const std::wstring& environment, HANDLE out, HANDLE err,
                  const std::wstring& dll);

}  // namespace hello::fault
