// A DLL that someone planted beside the program, under the name of one that
// the system's DLLs load (imm32.dll, uxtheme.dll): loaded, it leaves its
// name in the file that HELLO_PLANTED_MARKER names. It does nothing else;
// whoever loaded it in place of the real one gets none of that one's
// functions.

#include <windows.h>

#include <array>

// The name is the one the loader calls.
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    std::array<wchar_t, 32768> marker{};
    DWORD const length = GetEnvironmentVariableW(L"HELLO_PLANTED_MARKER", marker.data(), marker.size());
    if (length == 0 || length >= marker.size()) {
        return TRUE;
    }
    auto* const file = CreateFileW(marker.data(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return TRUE;
    }
    std::array<wchar_t, MAX_PATH> path{};
    DWORD const pathLength = GetModuleFileNameW(instance, path.data(), path.size());
    std::array<char, 4 * MAX_PATH> name{};
    int const bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(pathLength), name.data(),
                                          static_cast<int>(name.size()) - 1, nullptr, nullptr);
    name.at(static_cast<std::size_t>(bytes > 0 ? bytes : 0)) = '\n';
    DWORD written = 0;
    WriteFile(file, name.data(), static_cast<DWORD>(bytes > 0 ? bytes + 1 : 1), &written, nullptr);
    CloseHandle(file);
    return TRUE;
}
