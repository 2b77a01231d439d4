#pragma once

// The one way the Windows tests start a program, shared by the process tests'
// launcher and the fault sweep: created suspended on the handles and the
// environment asked for, readied by the caller, let go and watched until it
// ends or is stuck. A start that fails before any of the program's own code
// ran says nothing of the program: it is made again, a bounded number of
// times, and failing still is told as the harness's failure, apart from any
// status the program could give.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace hello::test {

// Far more than any step of a run takes on a machine however busy (a box
// found and answered on two loaded cores included): a program still running
// then is stuck, which is a finding; a start not readied by then failed.
inline constexpr DWORD watchdog = 300000;

struct Start {
    std::wstring commandLine;
    // The program's whole environment block, as CreateProcessW takes it
    // (CREATE_UNICODE_ENVIRONMENT); without one, the caller's own.
    std::optional<std::wstring> environment;
    // The program's standard handles, each inheritable (or null, or
    // INVALID_HANDLE_VALUE); with standardHandles false none is passed.
    bool standardHandles = true;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
    DWORD flags = 0;       // creation flags besides CREATE_SUSPENDED: DETACHED_PROCESS, CREATE_NEW_CONSOLE
    std::wstring desktop;  // STATION\DESKTOP; empty: the caller's
    // Given the new process, its main thread suspended, and leaving it so:
    // why it could not be readied (the start is then made again), or empty.
    std::function<std::string(const PROCESS_INFORMATION&)> ready;
    // Called every few milliseconds while the program runs, once more after
    // it ended, with its process id.
    std::function<void(DWORD)> watch;
};

struct Started {
    DWORD status = 0;
    bool hung = false;      // still running when the watchdog ended it
    std::string problem;    // every start failed, the last one thus: the harness's failure, not the program's
    unsigned attempts = 0;  // the starts made: more than one where the first ones failed
};

Started startProgram(const Start& start);

}  // namespace hello::test
