// Starting a program parked at its entry point, the fault layer loaded into
// it, then let go (see parked.hpp); a start that failed is tried again.

#include "parked.hpp"

#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "../process_block.hpp"

// Another process's memory is reached through addresses held as integers.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::fault {

namespace {

// Far more than any step takes on a machine however busy: a program still
// running past it is stuck, which is a finding; a start that has not got the
// layer in by then failed, and is made again.
constexpr ULONGLONG watchdog = 120000;
// A start the system refused, or one that never got the layer in, says
// nothing of the program, none of whose code ran: it is made again, a little
// later each time (Wine's CreateProcessW fails now and then on a busy
// machine, with error 1359), this many times in all.
constexpr unsigned attempts = 5;
constexpr DWORD pause = 500;

template <typename Value>
bool readRemote(HANDLE process, const void* address, Value& value) {
    SIZE_T read = 0;
    return ReadProcessMemory(process, address, &value, sizeof value, &read) != 0 && read == sizeof value;
}

// The address of the image's entry point in the started process.
void* entryPoint(HANDLE process) {
    PEB const* const block = hello::test::processBlockOf(process);
    if (block == nullptr) {
        return nullptr;
    }
    // The image base is the PEB's field after the two words of flags and
    // the mutant handle.
    auto const* const slot =
        reinterpret_cast<const unsigned char*>(block) + offsetof(PEB, Reserved3) + sizeof(void*);
    unsigned char* base = nullptr;
    IMAGE_DOS_HEADER dos{};
    IMAGE_NT_HEADERS nt{};
    if (!readRemote(process, slot, base) || !readRemote(process, base, dos) ||
        !readRemote(process, base + dos.e_lfanew, nt)) {
        return nullptr;
    }
    return base + nt.OptionalHeader.AddressOfEntryPoint;
}

std::uintptr_t instructionOf(HANDLE thread) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(thread, &context) == 0) {
        return 0;
    }
#ifdef _WIN64
    return context.Rip;
#else
    return context.Eip;
#endif
}

// Holds the main thread at `entry` with a jump to itself; false when it
// ended or never got there.
bool parkAt(HANDLE process, HANDLE thread, void* entry, std::array<unsigned char, 2>& saved) {
    constexpr std::array<unsigned char, 2> loop{0xEB, 0xFE};
    SIZE_T done = 0;
    DWORD protection = 0;
    if (VirtualProtectEx(process, entry, loop.size(), PAGE_EXECUTE_READWRITE, &protection) == 0 ||
        ReadProcessMemory(process, entry, saved.data(), saved.size(), &done) == 0 ||
        WriteProcessMemory(process, entry, loop.data(), loop.size(), &done) == 0) {
        return false;
    }
    FlushInstructionCache(process, entry, loop.size());
    ResumeThread(thread);
    // Looked at every few milliseconds: each look is three calls into the
    // system, which under Wine all go through its one server.
    constexpr DWORD look = 4;
    for (ULONGLONG const start = GetTickCount64(); GetTickCount64() - start < watchdog;) {
        if (WaitForSingleObject(process, look) == WAIT_OBJECT_0) {
            return false;
        }
        SuspendThread(thread);
        if (instructionOf(thread) == reinterpret_cast<std::uintptr_t>(entry)) {
            WriteProcessMemory(process, entry, saved.data(), saved.size(), &done);
            FlushInstructionCache(process, entry, saved.size());
            return true;
        }
        ResumeThread(thread);
    }
    return false;
}

bool loadInto(HANDLE process, const std::wstring& dll) {
    SIZE_T const size = (dll.size() + 1) * sizeof(wchar_t);
    void* const remote = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T done = 0;
    if (remote == nullptr || WriteProcessMemory(process, remote, dll.c_str(), size, &done) == 0) {
        return false;
    }
    // kernel32.dll lies at the same address in every process of a session.
    auto const load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, load, remote, 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    DWORD loaded = 0;
    bool const ended = WaitForSingleObject(thread, static_cast<DWORD>(watchdog)) == WAIT_OBJECT_0;
    GetExitCodeThread(thread, &loaded);
    CloseHandle(thread);
    return ended && loaded != 0;
}

// One start: `problem` set when it failed before the program's own code
// ran.
Started startOnce(const std::wstring& commandLine, const std::wstring& environment, HANDLE out, HANDLE err,
                  const std::wstring& dll) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    std::wstring block = environment;
    Started started;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                       &process) == 0) {
        started.problem = "cannot start the program (error " + std::to_string(GetLastError()) + ")";
        return started;
    }
    std::array<unsigned char, 2> saved{};
    void* const entry = entryPoint(process.hProcess);
    if (entry == nullptr || !parkAt(process.hProcess, process.hThread, entry, saved)) {
        started.problem = "the program did not reach its entry point";
    } else if (!loadInto(process.hProcess, dll)) {
        started.problem = "the fault layer did not load into the program";
    }
    if (!started.problem.empty()) {
        TerminateProcess(process.hProcess, 125);
    } else {
        ResumeThread(process.hThread);
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(watchdog)) != WAIT_OBJECT_0) {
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

Started runParked(const std::wstring& commandLine, const std::wstring& environment, HANDLE out, HANDLE err,
                  const std::wstring& dll) {
    Started started;
    for (unsigned attempt = 1;; ++attempt) {
        started = startOnce(commandLine, environment, out, err, dll);
        started.attempts = attempt;
        if (started.problem.empty() || attempt == attempts) {
            return started;
        }
        Sleep(pause * attempt);
    }
}

}  // namespace hello::fault

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
