// A program held at its entry point while the fault layer is loaded into it
// (see parked.hpp), as the readying of the tests' one start.

#include "parked.hpp"

#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "../process_block.hpp"
#include "../start.hpp"

// Another process's memory is reached through addresses held as integers.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::fault {

namespace {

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
    for (ULONGLONG const start = GetTickCount64(); GetTickCount64() - start < hello::test::watchdog;) {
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
    bool const ended = WaitForSingleObject(thread, hello::test::watchdog) == WAIT_OBJECT_0;
    GetExitCodeThread(thread, &loaded);
    CloseHandle(thread);
    return ended && loaded != 0;
}

}  // namespace

Started runParked(const std::wstring& commandLine, const std::wstring& environment, HANDLE out, HANDLE err,
                  const std::wstring& dll) {
    hello::test::Start start;
    start.commandLine = commandLine;
    start.environment = environment;
    start.output = out;
    start.error = err;
    start.ready = [&dll](const PROCESS_INFORMATION& process) -> std::string {
        std::array<unsigned char, 2> saved{};
        void* const entry = entryPoint(process.hProcess);
        if (entry == nullptr || !parkAt(process.hProcess, process.hThread, entry, saved)) {
            return "the program did not reach its entry point";
        }
        if (!loadInto(process.hProcess, dll)) {
            return "the fault layer did not load into the program";
        }
        return {};
    };
    return hello::test::startProgram(start);
}

}  // namespace hello::fault

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
