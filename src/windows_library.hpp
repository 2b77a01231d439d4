#pragma once

// Loading the system's own DLLs so that no file planted beside the program
// (or in the current folder) can stand in for one.

#include <windows.h>

namespace hello::platform {

// kernel32's SetDefaultDllDirectories, where the system has it (Windows 8
// on, Windows 7 with update KB2533623); nullptr where it has not.
using SetDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
SetDllDirectoriesFunction findSetDefaultDllDirectories() noexcept;

// Loads the system DLL `name` from the system folder and nowhere else.
// With `setDirectories`, every later load of the process is confined to the
// system folder as well; without it (or where it fails), the DLL is named by
// its full path, which also makes its own imports come from that folder.
// nullptr where the system folder has no such DLL.
HMODULE loadSystemLibrary(const wchar_t* name, SetDllDirectoriesFunction setDirectories) noexcept;

}  // namespace hello::platform
