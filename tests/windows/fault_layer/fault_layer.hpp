#pragma once

// A layer of the tests' own between the C runtime and the system: the
// kernel32 functions that msvcrt.dll and the program's own image import on
// the output and report paths are swapped, in their import tables, for
// functions that ask a Decider whether the call goes through, fails, or
// takes fewer bytes than it was given. The program itself carries nothing of
// it: the layer is installed in the tests' own process, or loaded into the
// program by a launcher (inject.cpp, parked.hpp).

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hello::fault {

// The kernel32 calls whose imports the layer patches: those a relay trace
// of the program shows msvcrt.dll and the program making on the way to the
// output, the report and the trace reader's image. One row each, the one
// list that Call, the calls' names and the layer's replacements are made
// from (fault_layer.cpp):
//
//   X(NAME, KIND, HANDLE, REFUSED)
//
// NAME kernel32's, as import tables and plans give it; KIND how a fault
// takes it (write: refused whole or cut short; read: refused, nothing read;
// close: refused after it closed; plain: refused); HANDLE which argument,
// from 0, is the handle a rule aims at, none for a call without one;
// REFUSED what it returns refused (-1 for CreateFileW: INVALID_HANDLE_VALUE).
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a list of rows only a macro can spell as names and types
#define HELLO_FAULT_PATCHED_CALLS(X)                      \
    X(WriteFile, write, 0, FALSE)                         \
    X(WriteConsoleA, write, 0, FALSE)                     \
    X(WriteConsoleW, write, 0, FALSE)                     \
    X(CloseHandle, close, 0, FALSE)                       \
    X(FlushFileBuffers, plain, 0, FALSE)                  \
    X(GetFileType, plain, 0, FILE_TYPE_UNKNOWN)           \
    X(SetFilePointer, plain, 0, INVALID_SET_FILE_POINTER) \
    X(SetFilePointerEx, plain, 0, FALSE)                  \
    X(ReadFile, read, 0, FALSE)                           \
    X(CreateFileW, plain, none, -1)                       \
    X(GetConsoleMode, plain, 0, FALSE)                    \
    X(VerifyConsoleIoHandle, plain, 0, FALSE)             \
    X(DuplicateHandle, plain, 1, FALSE)

// The calls the layer stands in for.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one row of the list above
#define HELLO_FAULT_ENUMERATOR(name, kind, handle, refused) name,
enum class Call : unsigned {
    HELLO_FAULT_PATCHED_CALLS(HELLO_FAULT_ENUMERATOR)
    // The program's own allocations: malloc, calloc and realloc as its
    // image imports them from msvcrt.dll (installAllocations). Its error is
    // the Win32 one for memory, which the layer turns into ENOMEM.
    Allocate,
    // A realloc of the program's to fewer bytes than its block holds, asked
    // once Allocate let it through: a heap may refuse to shrink a block
    // too, and the caller must then go on with the block it had.
    Shrink,
    // The look-up of kernel32's SetDefaultDllDirectories through
    // GetProcAddress (catchBoxes); failed, the function is not found, as on
    // Windows 7 without KB2533623.
    SetDefaultDllDirectories,
    count
};
#undef HELLO_FAULT_ENUMERATOR

std::string_view nameOf(Call call) noexcept;
std::optional<Call> callNamed(std::string_view name) noexcept;
// Whether the call carries data to a handle (its size counts what it
// carries: bytes, or UTF-16 units for WriteConsoleW).
bool writes(Call call) noexcept;
// Whether the call is made on a handle a rule can aim at.
bool takesHandle(Call call) noexcept;

// What becomes of one call. `takes` below the call's size makes a write
// short: that many bytes go through, and the call reports success with the
// last error set to `error`, as the C runtime then reads it.
struct Verdict {
    bool fails = false;
    DWORD error = 0;
    DWORD takes = MAXDWORD;
    // Sets the C runtime's errno to 0 after the call succeeded, as any
    // later call that succeeds may.
    bool clearsErrno = false;
};

class Decider {
public:
    Decider() = default;
    virtual ~Decider() = default;
    Decider(const Decider&) = delete;
    Decider& operator=(const Decider&) = delete;
    Decider(Decider&&) = delete;
    Decider& operator=(Decider&&) = delete;

    // `handle` is the call's handle (none for CreateFileW, Allocate, Shrink and
    // SetDefaultDllDirectories); `data` and `size` what a write carries.
    virtual Verdict decide(Call call, HANDLE handle, const void* data, DWORD size) noexcept = 0;
};

// Swaps the imports of msvcrt.dll and of the process's own image for the
// layer's functions, which ask `decider` from then on. False when the C
// runtime's module is not loaded or its table cannot be written.
bool install(Decider& decider) noexcept;

// Also swaps the allocations of the process's own image for the layer's,
// which ask the decider installed above; a failed one returns null with
// errno ENOMEM, as msvcrt's does. The decider must not allocate through that
// image itself.
bool installAllocations() noexcept;

// Message boxes that the process's own image asks for are caught instead of
// shown: `catcher` gets each one's title and text, and the box's caller an
// IDOK, as if someone had read it and clicked. Its look-ups of
// SetDefaultDllDirectories ask the installed decider from then on.
using BoxCatcher = void (*)(const wchar_t* title, const wchar_t* text);
bool catchBoxes(BoxCatcher catcher) noexcept;

// The system's own function, for the layer's users that must not go through
// it.
BOOL realWriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written) noexcept;

// A plan of faults, as the launcher hands it to the program in the
// environment: rules separated by ';', each
//
//   CALL:TARGET:NTH[+]:ERROR[:TAKES]
//
// CALL one of nameOf's names; TARGET out, err (the handles standard output
// and error had when the layer was installed) or any; the NTH call of that
// kind on that target fails with the Win32 error ERROR (decimal), and with
// '+' every one after it too; TAKES, for a write, makes it short instead.
struct Rule {
    enum class Target { out, err, any };
    Call call = Call::WriteFile;
    Target target = Target::any;
    unsigned nth = 1;
    bool onward = false;
    DWORD error = 0;
    DWORD takes = MAXDWORD;
};

std::optional<std::vector<Rule>> parsePlan(std::string_view text);
std::string planText(const std::vector<Rule>& rules);

}  // namespace hello::fault
