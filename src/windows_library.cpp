// Loading the system's own DLLs from the system folder only.

#include <windows.h>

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
    // Without it, a DLL named by its full path still takes its own imports,
    // and the DLLs it loads later by name, from a search that starts in the
    // program's folder: nothing is loaded then.
    if (setDirectories == nullptr || setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) == 0) {
        return nullptr;
    }
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
