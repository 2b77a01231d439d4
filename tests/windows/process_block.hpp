#pragma once

// A process's environment block, where the tests find its image and where
// Wine keeps its session, for the test programs that read or move them.

#include <windows.h>
#include <winternl.h>

namespace hello::test {

// Where `process`'s block lies in that process's address space; null where
// ntdll does not say.
inline PEB* processBlockOf(HANDLE process) {
    using Query = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    HMODULE const ntdll = GetModuleHandleW(L"ntdll.dll");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): how Win32 hands out functions
    auto const query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationProcess") : nullptr));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    return query != nullptr && query(process, ProcessBasicInformation, &basic, sizeof basic, &length) == 0
               ? basic.PebBaseAddress
               : nullptr;
}

}  // namespace hello::test
