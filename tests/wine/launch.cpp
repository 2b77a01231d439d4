// Starts a program the way the process tests need it started on Windows, and
// deals with the message boxes it shows: finds each by its process, writes
// its title and body to standard output, and dismisses it. Then writes the
// program's exit status.
//
//   launch --log=PATH [--stderr=inherit|null|invalid|write-only-console|PATH] [--detached]
//          [--detached-with-handles] [--new-console] [--code-page=N] [--hidden-station]
//          [--session-zero] -- PROGRAM [ARGUMENT...]
//
//   --log=PATH                        where the findings go; the program gets
//                                     the launcher's own standard handles
//   --stderr=null, --stderr=invalid   the program's standard error handle is
//                                     NULL or INVALID_HANDLE_VALUE
//   --stderr=write-only-console       CONOUT$, the launcher's console, opened
//                                     for writing only
//   --stderr=screen-buffer            a screen buffer of the launcher's
//                                     console made for it, never shown; what
//                                     it holds once the program ended goes
//                                     to the log
//   --stderr=PATH                     a file of that name, written from its
//                                     start: apart from the standard error
//                                     that Wine writes its own traces to
//   --detached                        started as a DETACHED_PROCESS, with no
//                                     console and no standard handles passed
//   --detached-with-handles           a DETACHED_PROCESS all the same given
//                                     the launcher's standard handles
//   --new-console                     with a console of its own
//                                     (CREATE_NEW_CONSOLE), given the
//                                     launcher's standard handles
//   --code-page=N                     the launcher's console set to output
//                                     code page N first
//   --hidden-station                  started on a window station of its own
//                                     that is not visible, as a service is
//   --session-zero                    in session 0, the services' own, as far
//                                     as the program can tell: its process
//                                     block says so, which is where Wine reads
//                                     it (Windows asks its kernel)
//
// What it writes to the log, UTF-8, each box as it is shown:
//
//   box TITLE
//   BODY
//   .
//   screen buffer        (with --stderr=screen-buffer: its lines up to the
//   LINES                cursor's, without the spaces at their ends)
//   .
//   status N
//
// or, where every start failed before the program's own code ran (see
// tests/windows/start.hpp; the launcher's failure, which says nothing of the
// program; status 3):
//
//   not started: REASON, N attempts

#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../windows/process_block.hpp"
#include "../windows/start.hpp"
#include "../windows/utf8.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace {

// How long a box's thread may take to answer: far more than it takes on a
// machine however busy.
constexpr UINT answer = 60000;

// The text of a window of another process: WM_GETTEXT, which the system
// carries across.
std::wstring textOf(HWND window) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, answer, &length) == 0) {
        return {};
    }
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                            SMTO_ABORTIFHUNG, answer, &copied) == 0) {
        return {};
    }
    text.resize(copied);
    return text;
}

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK findBox(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    std::wstring className(64, L'\0');
    className.resize(static_cast<std::size_t>(GetClassNameW(window, className.data(), 64)));
    if (owner == search.process && className == L"#32770" && IsWindowVisible(window) != 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

// The body of a message box: the one static control with text (the other
// holds the icon).
BOOL CALLBACK findBody(HWND window, LPARAM data) {
    std::wstring className(64, L'\0');
    className.resize(static_cast<std::size_t>(GetClassNameW(window, className.data(), 64)));
    if (_wcsicmp(className.c_str(), L"Static") == 0) {
        std::wstring text = textOf(window);
        if (!text.empty()) {
            *reinterpret_cast<std::wstring*>(data) = std::move(text);
            return FALSE;
        }
    }
    return TRUE;
}

std::wstring quoted(std::wstring_view argument) {
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t const character : argument) {
        if (character == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        result += character;
    }
    result.append(2 * backslashes, L'\\');
    return result + L"\"";
}

// Writes session 0 into a suspended process's block.
bool intoSessionZero(HANDLE process) {
    PEB* const block = hello::test::processBlockOf(process);
    ULONG const session = 0;
    SIZE_T written = 0;
    return block != nullptr &&
           WriteProcessMemory(process, reinterpret_cast<unsigned char*>(block) + offsetof(PEB, SessionId),
                              &session, sizeof session, &written) != 0;
}

// The text of a screen buffer from its top to the cursor's line, each line
// without the spaces after its last character.
std::wstring textOfScreenBuffer(HANDLE buffer) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(buffer, &info) == 0) {
        return L"(cannot be read)";
    }
    std::wstring text;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring line(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(buffer, line.data(), static_cast<DWORD>(line.size()), COORD{0, row},
                                    &read);
        line.resize(std::min<std::size_t>(read, line.size()));
        line.erase(line.find_last_not_of(L' ') + 1);
        text += (row > 0 ? L"\n" : L"") + line;
    }
    return text;
}

int fail(const char* what) {
    static_cast<void>(std::fprintf(stderr, "launch: %s (error %lu)\n", what, GetLastError()));
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    std::wstring_view errorMode = L"inherit";
    std::wstring logPath;
    bool detached = false;
    DWORD flags = 0;
    UINT codePage = 0;
    bool hiddenStation = false;
    bool sessionZero = false;
    int first = 1;
    for (; first < argc; ++first) {
        std::wstring_view const option{argv[first]};
        if (option == L"--") {
            ++first;
            break;
        }
        if (option.starts_with(L"--log=")) {
            logPath = option.substr(6);
        } else if (option.starts_with(L"--stderr=")) {
            errorMode = option.substr(9);
        } else if (option == L"--detached") {
            detached = true;
        } else if (option == L"--detached-with-handles") {
            flags = DETACHED_PROCESS;
        } else if (option == L"--new-console") {
            flags = CREATE_NEW_CONSOLE;
        } else if (option.starts_with(L"--code-page=")) {
            codePage = static_cast<UINT>(std::wcstoul(std::wstring{option.substr(12)}.c_str(), nullptr, 10));
        } else if (option == L"--hidden-station") {
            hiddenStation = true;
        } else if (option == L"--session-zero") {
            sessionZero = true;
        } else {
            static_cast<void>(std::fprintf(stderr, "launch: unknown option\n"));
            return 2;
        }
    }
    if (first >= argc || logPath.empty()) {
        static_cast<void>(
            std::fprintf(stderr, "usage: launch --log=PATH [OPTION...] -- PROGRAM [ARGUMENT...]\n"));
        return 2;
    }
    // Binary: the bodies as the program gave them, without CR before LF.
    std::FILE* const log = _wfopen(logPath.c_str(), L"wb");
    if (log == nullptr) {
        return fail("cannot open the log");
    }
    std::wstring commandLine;
    for (int index = first; index < argc; ++index) {
        commandLine += (index > first ? L" " : L"") + quoted(argv[index]);
    }

    if (codePage != 0 && SetConsoleOutputCP(codePage) == 0) {
        return fail("cannot set the console's code page");
    }

    hello::test::Start start;
    start.commandLine = std::move(commandLine);
    start.flags = flags;
    HDESK hiddenDesktop = nullptr;
    if (detached) {
        start.flags = DETACHED_PROCESS;
        start.standardHandles = false;
    } else {
        start.input = GetStdHandle(STD_INPUT_HANDLE);
        start.output = GetStdHandle(STD_OUTPUT_HANDLE);
        start.error = GetStdHandle(STD_ERROR_HANDLE);
        if (errorMode == L"null") {
            start.error = nullptr;
        } else if (errorMode == L"invalid") {
            start.error = INVALID_HANDLE_VALUE;
        } else if (errorMode == L"screen-buffer") {
            SECURITY_ATTRIBUTES const inheritable{sizeof inheritable, nullptr, TRUE};
            start.error =
                CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, CONSOLE_TEXTMODE_BUFFER, nullptr);
            if (start.error == INVALID_HANDLE_VALUE) {
                return fail("cannot make a screen buffer");
            }
        } else if (errorMode == L"write-only-console") {
            SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
            start.error = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inheritable, OPEN_EXISTING, 0, nullptr);
            if (start.error == INVALID_HANDLE_VALUE) {
                return fail("cannot open the console for writing");
            }
        } else if (errorMode != L"inherit") {
            SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
            start.error = CreateFileW(std::wstring{errorMode}.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (start.error == INVALID_HANDLE_VALUE) {
                return fail("cannot open the program's standard error");
            }
        }
    }
    if (hiddenStation) {
        // A window station is visible only when it is the interactive one;
        // one made here is not.
        auto* const station = CreateWindowStationW(L"hello-tests-hidden", 0, WINSTA_ALL_ACCESS, nullptr);
        auto* const own = GetProcessWindowStation();
        if (station == nullptr || SetProcessWindowStation(station) == 0) {
            return fail("cannot make a window station");
        }
        hiddenDesktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        SetProcessWindowStation(own);
        if (hiddenDesktop == nullptr) {
            return fail("cannot make a desktop on it");
        }
        start.desktop = L"hello-tests-hidden\\Default";
    }
    if (sessionZero) {
        start.ready = [](const PROCESS_INFORMATION& process) -> std::string {
            return intoSessionZero(process.hProcess) ? "" : "cannot put the program in session 0";
        };
    }
    std::vector<HWND> seen;
    start.watch = [&seen, log](DWORD process) {
        // Only the boxes a user could see and answer: one on a hidden
        // desktop is left waiting, as it would be for a service, and the
        // program is then stuck.
        Search search{process, nullptr};
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr || std::find(seen.begin(), seen.end(), search.found) != seen.end()) {
            return;
        }
        seen.push_back(search.found);
        std::wstring body;
        EnumChildWindows(search.found, findBody, reinterpret_cast<LPARAM>(&body));
        static_cast<void>(std::fprintf(log, "box %s\n%s\n.\n",
                                       hello::test::utf8(textOf(search.found)).c_str(),
                                       hello::test::utf8(body).c_str()));
        static_cast<void>(std::fflush(log));
        PostMessageW(search.found, WM_COMMAND, IDOK, 0);
    };

    hello::test::Started const started = hello::test::startProgram(start);
    if (!started.problem.empty()) {
        static_cast<void>(
            std::fprintf(log, "not started: %s, %u attempts\n", started.problem.c_str(), started.attempts));
        static_cast<void>(std::fclose(log));
        static_cast<void>(std::fprintf(stderr, "launch: not started: %s\n", started.problem.c_str()));
        return 3;
    }
    if (errorMode == L"screen-buffer") {
        static_cast<void>(std::fprintf(log, "screen buffer\n%s\n.\n",
                                       hello::test::utf8(textOfScreenBuffer(start.error)).c_str()));
    }
    if (started.hung) {
        static_cast<void>(std::fprintf(log, "stuck\n"));
    }
    static_cast<void>(std::fprintf(log, "status %lu\n", started.status));
    return std::fclose(log) == 0 ? 0 : 2;
}

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
