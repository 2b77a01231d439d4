// A program started for a Windows test, made again where the start failed,
// watched until it ended (see start.hpp).

#include "start.hpp"

namespace hello::test {

namespace {

// A start the system refused (Wine's CreateProcessW fails now and then on a
// busy machine, with error 1359), or one not readied, is made again a little
// later each time, this many times in all.
constexpr unsigned attempts = 5;
constexpr DWORD pause = 500;
// How often a watched program is looked at.
constexpr DWORD round = 50;

// One start: `problem` set where it failed before the program's own code
// ran.
Started startOnce(const Start& start) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (start.standardHandles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = start.input;
        startup.hStdOutput = start.output;
        startup.hStdError = start.error;
    }
    std::wstring desktop = start.desktop;
    if (!desktop.empty()) {
        startup.lpDesktop = desktop.data();
    }
    std::wstring line = start.commandLine;
    std::wstring block = start.environment.value_or(std::wstring{});
    DWORD const flags = start.flags | CREATE_SUSPENDED | (start.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    PROCESS_INFORMATION process{};
    Started started;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, start.standardHandles ? TRUE : FALSE, flags,
                       start.environment ? block.data() : nullptr, nullptr, &startup, &process) == 0) {
        started.problem = "cannot start the program (error " + std::to_string(GetLastError()) + ")";
        return started;
    }
    if (start.ready) {
        started.problem = start.ready(process);
    }
    if (!started.problem.empty()) {
        TerminateProcess(process.hProcess, 125);
    } else {
        ResumeThread(process.hThread);
        bool ended = false;
        for (ULONGLONG const since = GetTickCount64(); !ended && GetTickCount64() - since < watchdog;) {
            ended = WaitForSingleObject(process.hProcess, start.watch ? round : watchdog) == WAIT_OBJECT_0;
            if (start.watch) {
                start.watch(process.dwProcessId);
            }
        }
        if (!ended) {
            started.hung = true;
            TerminateProcess(process.hProcess, 124);
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &started.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return started;
}

}  // namespace

Started startProgram(const Start& start) {
    for (unsigned attempt = 1;; ++attempt) {
        Started started = startOnce(start);
        started.attempts = attempt;
        if (started.problem.empty() || attempt == attempts) {
            return started;
        }
        Sleep(pause * attempt);
    }
}

}  // namespace hello::test
