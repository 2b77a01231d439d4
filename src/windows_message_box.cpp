// Where standard error cannot take the report on Windows: a message box, where a user can see one.

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform.hpp"
#include "windows_library.hpp"
#include "windows_text.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

namespace {

// What the box's own DLLs load only as they draw it, through delay-load
// helpers (imm32 takes ole32, uxtheme takes msimg32). Wine's helpers look
// for those in the program's folder whatever the default directories say;
// loaded here first from the system folder, the copy in memory is the one
// every later load by name gets.
constexpr std::array<const wchar_t*, 2> loadedOnDemand{L"ole32.dll", L"msimg32.dll"};

// Frees what it was given on every way out.
class Libraries {
public:
    Libraries() = default;
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;
    Libraries(Libraries&&) = delete;
    Libraries& operator=(Libraries&&) = delete;
    ~Libraries() {
        for (HMODULE const module : modules_) {
            if (module != nullptr) {
                FreeLibrary(module);
            }
        }
    }
    HMODULE add(HMODULE module) noexcept {
        if (count_ < modules_.size()) {
            modules_.at(count_++) = module;
        }
        return module;
    }

private:
    std::array<HMODULE, loadedOnDemand.size()> modules_{};
    std::size_t count_ = 0;
};

// Whether the process's window station is the one a user looks at. Started
// as a service or a scheduled task, it is not: a box there waits for a click
// that nobody can make, and since Windows Vista not even a service
// notification reaches the user from the services' session.
bool stationIsVisible(HMODULE user32) noexcept {
    using StationFunction = HWINSTA(WINAPI*)();
    using ObjectInformationFunction = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
    auto const processStation = reinterpret_cast<StationFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetProcessWindowStation")));
    auto const objectInformation = reinterpret_cast<ObjectInformationFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetUserObjectInformationW")));
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    auto* const station = processStation != nullptr ? processStation() : nullptr;
    return station != nullptr && objectInformation != nullptr &&
           objectInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed) != 0 &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

// user32 from the system folder where a box would reach a user who can
// answer it, else nullptr: not in session 0, which no user logs on to (a box
// there waits for ever), nor where DLL loading cannot be confined to the
// system folder (Windows 7 without KB2533623: what user32 loads by name
// would be looked for beside the program first). Never freed once loaded,
// as in any program that shows windows: the box after the question uses it.
HMODULE userLibrary() noexcept {
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session) == 0 || session == 0) {
        return nullptr;
    }
    HMODULE const user32 = loadSystemLibrary(L"user32.dll", findSetDefaultDllDirectories());
    return user32 != nullptr && stationIsVisible(user32) ? user32 : nullptr;
}

// The box, which the user sees on the desktop even where the program has no
// console: no owner window, the error icon. Where no user can see it, none:
// the exit status still tells.
void showMessageBox(std::string_view title, std::string_view text) noexcept {
    try {
        std::wstring const wideTitle = toWide(title);
        std::wstring const wideText = toWide(text);
        // Loaded only now: a program that ends normally never needs it.
        Libraries libraries;
        HMODULE const user32 = userLibrary();
        if (user32 == nullptr) {
            return;
        }
        // One missing from the system folder would be looked for elsewhere
        // as the box draws.
        auto const load = [&](const wchar_t* name) {
            return libraries.add(loadSystemLibrary(name, findSetDefaultDllDirectories())) != nullptr;
        };
        if (!std::all_of(loadedOnDemand.begin(), loadedOnDemand.end(), load)) {
            return;
        }
        using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
        auto const messageBox = reinterpret_cast<MessageBoxFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
        if (messageBox != nullptr) {
            messageBox(nullptr, wideText.c_str(), wideTitle.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        }
    } catch (...) {
        // No memory for the conversion: the exit status still tells.
    }
}

}  // namespace

bool canShowInMessageBox() noexcept {
    return userLibrary() != nullptr;
}

void showInMessageBox(std::string_view title, std::string_view text) noexcept {
    showMessageBox(title, text);
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
