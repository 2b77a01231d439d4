// clang-format off
#include <windows.h>
// clang-format on
#include <backtrace.h>
#include <io.h>
#include <program_image_only.h>

#include <array>
#include <climits>
#include <cstdio>
#include <utility>
#include <vector>

#include "demangle.hpp"
#include "platform.hpp"
#include "platform_windows.hpp"
#include "trace_names.hpp"

// Win32 hands out handles and addresses as integers and untyped pointers;
// turning them into what they are takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace hello::platform {

void prepareProcess() noexcept {
    // Windows has neither SIGPIPE nor SIGXFSZ: a gone reader or a full disk
    // already shows as a failed write.
}

StreamLock::StreamLock(std::FILE* stream) noexcept : stream_{stream} {
    _lock_file(stream_);
}

StreamLock::~StreamLock() {
    _unlock_file(stream_);
}

void captureTrace(CallTrace& trace) noexcept {
    // On 32-bit Windows the system follows the chain of frame pointers,
    // which this program is built to keep; on 64-bit Windows it unwinds by
    // the image's unwind tables. Which of the frames are the capture's own
    // (this function, the error's constructors) is told by their names when
    // the trace is described: how many there are differs by platform.
    std::array<void*, CallTrace{}.frames.size()> frames{};
    WORD const count = RtlCaptureStackBackTrace(0, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
    for (WORD index = 0; index < count; ++index) {
        trace.frames.at(index) = reinterpret_cast<std::uintptr_t>(frames.at(index));
    }
    trace.count = count;
}

namespace {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(utf8.size());
    int const length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length <= 0 || MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length) != length) {
        return {};
    }
    return wide;
}

// The text in code page `codePage`; empty when it cannot be converted.
std::string fromWide(std::wstring_view wide, unsigned codePage) {
    if (wide.empty() || wide.size() > INT_MAX) {
        return {};
    }
    int const size = static_cast<int>(wide.size());
    int const length = WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length <= 0 || WideCharToMultiByte(codePage, 0, wide.data(), size, bytes.data(), length, nullptr,
                                           nullptr) != length) {
        return {};
    }
    return bytes;
}

// The module's file name, however long its path: a folder deep enough puts
// it past MAX_PATH. Empty when the system does not tell.
std::wstring moduleFileName(HMODULE module) {
    // The longest path the system takes, "\\?\" and all.
    constexpr std::size_t longest = 32768;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD const length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A name that did not fit comes back cut to the buffer's size.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= longest) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

// The module an address lies in, and where that module's image begins. Null
// when the address lies in no module's image: the last link of a frame
// chain may point anywhere.
std::pair<HMODULE, std::uintptr_t> moduleOf(std::uintptr_t address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(address), &module) == 0) {
        return {nullptr, 0};
    }
    auto const base = reinterpret_cast<std::uintptr_t>(module);
    auto const* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto const* const headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(dos->e_lfanew));
    if (address < base || address - base >= headers->OptionalHeader.SizeOfImage) {
        return {nullptr, 0};
    }
    return {module, base};
}

// The module this code is linked into: the one whose debug information the
// reader has.
HMODULE ownModule() {
    static HMODULE const own = moduleOf(reinterpret_cast<std::uintptr_t>(&ownModule)).first;
    return own;
}

// The module the address lies in and the offset into it: what a debugger or
// the map file turns back into a function, for frames that nothing here can
// name (the system's DLLs).
std::string moduleAndOffset(HMODULE module, std::uintptr_t base, std::uintptr_t address) {
    std::wstring const path = moduleFileName(module);
    if (path.empty()) {
        return {};
    }
    std::wstring_view name{path};
    name.remove_prefix(name.find_last_of(L"\\/") + 1);
    return fromWide(name, CP_UTF8) + "+" + hexAddress(address - base);
}

struct Lookup {
    backtrace_state* state = nullptr;
    // One frame per function at the address: the functions inlined there
    // first, innermost first, then the one they were inlined into.
    std::vector<std::string> frames;
    std::string symbol;
    bool failed = false;
};

void onError(void* data, const char* /*message*/, int /*errorNumber*/) {
    if (data != nullptr) {
        static_cast<Lookup*>(data)->failed = true;
    }
}

void onSymbol(void* data, std::uintptr_t /*pc*/, const char* symbol, std::uintptr_t /*value*/,
              std::uintptr_t /*size*/) {
    if (symbol == nullptr) {
        return;
    }
    static_cast<Lookup*>(data)->symbol = demangled(symbol);
}

int onLine(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    auto& lookup = *static_cast<Lookup*>(data);
    if (lookup.failed) {
        return 0;
    }
    std::string name;
    if (function != nullptr) {
        name = demangled(function);
    } else {
        // Without line tables for this frame the symbol table may still
        // know its name.
        static_cast<void>(backtrace_syminfo(lookup.state, pc, onSymbol, onError, &lookup));
        name = std::exchange(lookup.symbol, {});
    }
    if (name.empty()) {
        return 0;
    }
    lookup.frames.push_back(frameLine(std::move(name), file, line));
    return 0;
}

// libbacktrace's state caches the debug information and cannot be freed: it
// is made at the first report, never at start-up, and only once. It opens
// the image then, and only then is the image base in the file known: the
// debug information holds addresses at that base, and the loader may have
// put the image elsewhere. Null when the reader cannot be set up (the image
// stripped, say).
struct Reader {
    backtrace_state* state = nullptr;
    std::uintptr_t fileBase = 0;
};

Reader makeReader() {
    Reader reader{backtrace_create_state(HELLO_BACKTRACE_PROGRAM_IMAGE, 0, onError, nullptr)};
    if (reader.state == nullptr) {
        return {};
    }
    Lookup lookup{reader.state, {}, {}, false};
    static_cast<void>(backtrace_syminfo(reader.state, 0, onSymbol, onError, &lookup));
    reader.fileBase = hello_backtrace_file_image_base();
    return reader.fileBase != 0 ? reader : Reader{};
}

// The frames at a return address in the module this code is in, named from
// its debug information: "function at file(line)", or the function alone.
// Empty when they cannot be named.
std::vector<std::string> namedFrames(std::uintptr_t base, std::uintptr_t address) {
    static Reader const reader = makeReader();
    if (reader.state == nullptr) {
        return {};
    }
    Lookup lookup{reader.state, {}, {}, false};
    // A return address points past the call; one byte back lands on the call
    // itself, whose line is the one the reader wants.
    std::uintptr_t const pc = reader.fileBase + (address - 1 - base);
    static_cast<void>(backtrace_pcinfo(reader.state, pc, onLine, onError, &lookup));
    if (lookup.failed) {
        return {};
    }
    return std::move(lookup.frames);
}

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

bool describeTrace(const CallTrace& trace, std::string& lines) {
    std::string described;
    bool leading = true;
    bool ended = false;
    for (std::size_t index = 0; index < trace.count && !ended; ++index) {
        std::uintptr_t const address = trace.frames.at(index);
        auto const [module, base] = moduleOf(address);
        // The system's capture ends where the frame chain stops making sense;
        // what it found before that is the trace.
        if (module == nullptr) {
            break;
        }
        // Only the module this code is in has debug information the reader
        // knows; asked about any other address, it would answer with that
        // module's last symbol.
        std::vector<std::string> frames;
        if (module == ownModule()) {
            frames = namedFrames(base, address);
        }
        if (frames.empty()) {
            std::string frame = moduleAndOffset(module, base, address);
            if (frame.empty()) {
                break;
            }
            frames.push_back(std::move(frame));
        }
        for (const std::string& frame : frames) {
            if (leading && isCaptureFrame(frame)) {
                continue;
            }
            // What lies beyond main is the C runtime's start-up and the
            // system's start of the thread, the same in every report; main
            // itself may be gone from the stack, by a tail call.
            ended = frame.starts_with("__tmainCRTStartup") || frame.starts_with("mainCRTStartup");
            if (ended) {
                break;
            }
            leading = false;
            described += '\n';
            described += frame;
            ended = frame == "main" || frame.starts_with("main at ");
            if (ended) {
                break;
            }
        }
    }
    if (described.empty()) {
        return false;
    }
    lines += described;
    return true;
}

std::string consoleBytes(std::string_view utf8, unsigned codePage) {
    std::string withLineEnds;
    withLineEnds.reserve(utf8.size() + utf8.size() / 16);
    for (char const character : utf8) {
        if (character == '\n') {
            withLineEnds += '\r';
        }
        withLineEnds += character;
    }
    return fromWide(toWide(withLineEnds), codePage);
}

void deliverReport(std::FILE* err, std::string_view text) noexcept {
    try {
        // A console shows text in its own output code page, not in UTF-8:
        // converted, the report goes to the console in one write.
        auto* const handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err)));
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
            std::string const bytes = consoleBytes(text, GetConsoleOutputCP());
            DWORD written = 0;
            if (!bytes.empty() && bytes.size() <= MAXDWORD &&
                WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0) {
                return;
            }
        }
    } catch (...) {
        // Fall through to the stream, which needs no memory of its own.
    }
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), err));
}

bool canShowElsewhere() noexcept {
    return true;
}

void showElsewhere(std::string_view title, std::string_view text) noexcept {
    showMessageBox(title, text);
}

}  // namespace hello::platform

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
