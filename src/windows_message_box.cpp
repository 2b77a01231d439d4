// clang-format off
#include <windows.h>
// clang-format on

#include <string>

#include "platform.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

namespace {

// The box, which the user sees on the desktop even where the program has no
// console: no owner window, the error icon.
void showMessageBox(std::string_view title, std::string_view text) noexcept {
    try {
        std::wstring const wideTitle = toWide(title);
        std::wstring const wideText = toWide(text);
        // Loaded only now: a program that ends normally never needs it. From
        // here on, every DLL is taken from the system folder only, user32's
        // own imports (imm32, uxtheme, ...) too: the default search starts
        // in the program's own folder, where anyone who could write there
        // could have planted one. Windows 7 without the update that brings
        // SetDefaultDllDirectories has no such switch; there user32 is
        // still named by its full path.
        HMODULE const kernel32 = GetModuleHandleW(L"kernel32.dll");
        using SetDirectories = BOOL(WINAPI*)(DWORD);
        auto const setDirectories = reinterpret_cast<SetDirectories>(reinterpret_cast<void*>(
            kernel32 != nullptr ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr));
        HMODULE user32 = nullptr;
        if (setDirectories != nullptr && setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) {
            user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        } else {
            std::wstring folder(MAX_PATH, L'\0');
            UINT const length = GetSystemDirectoryW(folder.data(), MAX_PATH);
            if (length == 0 || length >= MAX_PATH) {
                return;
            }
            folder.resize(length);
            user32 =
                LoadLibraryExW((folder + L"\\user32.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        if (user32 == nullptr) {
            return;
        }
        using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
        using StationFunction = HWINSTA(WINAPI*)();
        using ObjectInformationFunction = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
        auto const messageBox = reinterpret_cast<MessageBoxFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
        auto const processStation = reinterpret_cast<StationFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetProcessWindowStation")));
        auto const objectInformation = reinterpret_cast<ObjectInformationFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "GetUserObjectInformationW")));
        // Started as a service or a scheduled task, the program's window
        // station is not the one the user looks at: a box there would wait
        // for ever for a click nobody can make. Shown as a service
        // notification, as the system's own C runtime shows its error boxes
        // there, it reaches the interactive user's desktop.
        UINT style = MB_OK | MB_ICONERROR | MB_SETFOREGROUND;
        USEROBJECTFLAGS flags{};
        DWORD needed = 0;
        auto* const station = processStation != nullptr ? processStation() : nullptr;
        bool const visible = station != nullptr && objectInformation != nullptr &&
                             objectInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed) != 0 &&
                             (flags.dwFlags & WSF_VISIBLE) != 0;
        if (!visible) {
            style = MB_OK | MB_ICONERROR | MB_SERVICE_NOTIFICATION;
        }
        if (messageBox != nullptr) {
            messageBox(nullptr, wideText.c_str(), wideTitle.c_str(), style);
        }
        FreeLibrary(user32);
    } catch (...) {
        // No memory for the conversion: the exit status still tells.
    }
}

}  // namespace

bool canShowElsewhere() noexcept {
    return true;
}

void showElsewhere(std::string_view title, std::string_view text) noexcept {
    showMessageBox(title, text);
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
