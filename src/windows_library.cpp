// Loading the system's own DLLs from the system folder only.

#include <windows.h>

#include <string>

#include "windows_library.hpp"

// Win32 hands out functions as untyped pointers; turning them into what they
// are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast)

namespace hello::platform {

SetDllDirectoriesFunction findSetDefaultDllDirectories() noexcept {
    HMODULE const kernel32 = GetModuleHandleW(L"kernel32.dll");
    return reinterpret_cast<SetDllDirectoriesFunction>(reinterpret_cast<void*>(
        kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr));
}

HMODULE loadSystemLibrary(const wchar_t* name, SetDllDirectoriesFunction setDirectories) noexcept {
    if (setDirectories != nullptr && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
        return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    try {
        // A full path is looked for nowhere else; the altered search then
        // takes the DLL's own imports from its folder before any other.
        UINT const size = GetSystemDirectoryW(nullptr, 0);
        std::wstring path(size, L'\0');
        UINT const length = size != 0 ? GetSystemDirectoryW(path.data(), size) : 0;
        if (length == 0 || length >= size) {
            return nullptr;
        }
        path.resize(length);
        path += L'\\';
        path += name;
        return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
