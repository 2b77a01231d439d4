// The fault layer: the replaced kernel32 functions, and the Decider asked at each call.

#include "fault_layer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "harness/text.hpp"

// Import tables hold addresses as integers, in the unions of the system's
// headers, and the layer's functions go in where the system's were: that
// takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr,
// cppcoreguidelines-pro-type-union-access)

namespace hello::fault {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(Call::count)> names{
    "WriteFile",      "WriteConsoleA",         "WriteConsoleW",    "CloseHandle", "FlushFileBuffers",
    "GetFileType",    "SetFilePointer",        "SetFilePointerEx", "ReadFile",    "CreateFileW",
    "GetConsoleMode", "VerifyConsoleIoHandle", "DuplicateHandle",  "alloc",       "SetDefaultDllDirectories"};

Decider* asked = nullptr;
// The system's functions, as the import tables held them before.
std::array<void*, static_cast<std::size_t>(Call::count)> originals{};

template <typename Function>
Function real(Call call) noexcept {
    return reinterpret_cast<Function>(originals.at(static_cast<std::size_t>(call)));
}

Verdict ask(Call call, HANDLE handle, const void* data = nullptr, DWORD size = 0) noexcept {
    return asked != nullptr ? asked->decide(call, handle, data, size) : Verdict{};
}

// The end of a call that went through: what the verdict asks of errno then.
template <typename Result>
Result passed(const Verdict& verdict, Result result) noexcept {
    if (verdict.clearsErrno) {
        DWORD const error = GetLastError();
        errno = 0;
        SetLastError(error);
    }
    return result;
}

using WriteFunction = BOOL(WINAPI*)(HANDLE, const void*, DWORD, DWORD*, void*);

// Writes of every kind: refused whole, cut short, or passed on.
BOOL write(Call call, HANDLE handle, const void* data, DWORD size, DWORD* written, void* extra) noexcept {
    Verdict const verdict = ask(call, handle, data, size);
    auto const function = real<WriteFunction>(call);
    if (verdict.fails) {
        if (written != nullptr) {
            *written = 0;
        }
        SetLastError(verdict.error);
        return FALSE;
    }
    if (verdict.takes < size) {
        DWORD taken = 0;
        if (verdict.takes > 0 && function(handle, data, verdict.takes, &taken, extra) == 0) {
            return FALSE;
        }
        if (written != nullptr) {
            *written = taken;
        }
        SetLastError(verdict.error);
        return TRUE;
    }
    return passed(verdict, function(handle, data, size, written, extra));
}

BOOL WINAPI writeFile(HANDLE handle, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
    return write(Call::WriteFile, handle, data, size, written, overlapped);
}

BOOL WINAPI writeConsoleA(HANDLE handle, const void* data, DWORD size, DWORD* written, void* reserved) {
    return write(Call::WriteConsoleA, handle, data, size, written, reserved);
}

BOOL WINAPI writeConsoleW(HANDLE handle, const void* data, DWORD size, DWORD* written, void* reserved) {
    return write(Call::WriteConsoleW, handle, data, size, written, reserved);
}

// A close that fails still closes, as one whose data the file system lost
// on the way does.
BOOL WINAPI closeHandle(HANDLE handle) {
    Verdict const verdict = ask(Call::CloseHandle, handle);
    BOOL const closed = real<BOOL(WINAPI*)(HANDLE)>(Call::CloseHandle)(handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, closed);
}

BOOL WINAPI flushFileBuffers(HANDLE handle) {
    Verdict const verdict = ask(Call::FlushFileBuffers, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, real<BOOL(WINAPI*)(HANDLE)>(Call::FlushFileBuffers)(handle));
}

DWORD WINAPI getFileType(HANDLE handle) {
    Verdict const verdict = ask(Call::GetFileType, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FILE_TYPE_UNKNOWN;
    }
    return passed(verdict, real<DWORD(WINAPI*)(HANDLE)>(Call::GetFileType)(handle));
}

DWORD WINAPI setFilePointer(HANDLE handle, LONG low, LONG* high, DWORD method) {
    Verdict const verdict = ask(Call::SetFilePointer, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return INVALID_SET_FILE_POINTER;
    }
    return passed(verdict, real<DWORD(WINAPI*)(HANDLE, LONG, LONG*, DWORD)>(Call::SetFilePointer)(
                               handle, low, high, method));
}

BOOL WINAPI setFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
    Verdict const verdict = ask(Call::SetFilePointerEx, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, real<BOOL(WINAPI*)(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD)>(
                               Call::SetFilePointerEx)(handle, distance, position, method));
}

BOOL WINAPI readFile(HANDLE handle, void* data, DWORD size, DWORD* read, OVERLAPPED* overlapped) {
    Verdict const verdict = ask(Call::ReadFile, handle);
    if (verdict.fails) {
        if (read != nullptr) {
            *read = 0;
        }
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, real<BOOL(WINAPI*)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*)>(Call::ReadFile)(
                               handle, data, size, read, overlapped));
}

HANDLE WINAPI createFileW(const wchar_t* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                          DWORD disposition, DWORD flags, HANDLE model) {
    Verdict const verdict = ask(Call::CreateFileW, nullptr);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return INVALID_HANDLE_VALUE;
    }
    return passed(
        verdict,
        real<HANDLE(WINAPI*)(const wchar_t*, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD, DWORD, HANDLE)>(
            Call::CreateFileW)(name, access, share, security, disposition, flags, model));
}

BOOL WINAPI getConsoleMode(HANDLE handle, DWORD* mode) {
    Verdict const verdict = ask(Call::GetConsoleMode, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, real<BOOL(WINAPI*)(HANDLE, DWORD*)>(Call::GetConsoleMode)(handle, mode));
}

BOOL WINAPI verifyConsoleIoHandle(HANDLE handle) {
    Verdict const verdict = ask(Call::VerifyConsoleIoHandle, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict, real<BOOL(WINAPI*)(HANDLE)>(Call::VerifyConsoleIoHandle)(handle));
}

BOOL WINAPI duplicateHandle(HANDLE fromProcess, HANDLE handle, HANDLE toProcess, HANDLE* copy, DWORD access,
                            BOOL inherit, DWORD options) {
    Verdict const verdict = ask(Call::DuplicateHandle, handle);
    if (verdict.fails) {
        SetLastError(verdict.error);
        return FALSE;
    }
    return passed(verdict,
                  real<BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, HANDLE*, DWORD, BOOL, DWORD)>(
                      Call::DuplicateHandle)(fromProcess, handle, toProcess, copy, access, inherit, options));
}

// The C runtime's allocators, as the program's image imported them.
void*(__cdecl* realMalloc)(std::size_t) = nullptr;
void*(__cdecl* realCalloc)(std::size_t, std::size_t) = nullptr;
void*(__cdecl* realRealloc)(void*, std::size_t) = nullptr;

// An allocation the decider refuses: null and ENOMEM, the block given to
// realloc left as it was.
bool refused(std::size_t size) noexcept {
    if (!ask(Call::Allocate, nullptr, nullptr, static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)))
             .fails) {
        return false;
    }
    errno = ENOMEM;
    return true;
}

void* __cdecl allocate(std::size_t size) {
    return refused(size) ? nullptr : realMalloc(size);
}

void* __cdecl allocateZeroed(std::size_t count, std::size_t size) {
    return refused(count * size) ? nullptr : realCalloc(count, size);
}

void* __cdecl reallocate(void* block, std::size_t size) {
    return refused(size) ? nullptr : realRealloc(block, size);
}

std::array<void*, static_cast<std::size_t>(Call::count)> const replacements{
    reinterpret_cast<void*>(writeFile),
    reinterpret_cast<void*>(writeConsoleA),
    reinterpret_cast<void*>(writeConsoleW),
    reinterpret_cast<void*>(closeHandle),
    reinterpret_cast<void*>(flushFileBuffers),
    reinterpret_cast<void*>(getFileType),
    reinterpret_cast<void*>(setFilePointer),
    reinterpret_cast<void*>(setFilePointerEx),
    reinterpret_cast<void*>(readFile),
    reinterpret_cast<void*>(createFileW),
    reinterpret_cast<void*>(getConsoleMode),
    reinterpret_cast<void*>(verifyConsoleIoHandle),
    reinterpret_cast<void*>(duplicateHandle),
    nullptr,
    nullptr};

// Calls `visit` with the name and the address slot of every import of
// `module` from `from`, matched by name through the table the linker left
// beside the addresses; stops at the first false it returns.
template <typename Visit>
bool forEachImport(HMODULE module, const char* from, Visit visit) noexcept {
    auto* const base = reinterpret_cast<unsigned char*>(module);
    auto const* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto const* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY const directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return true;
    }
    for (auto const* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), from) != 0 ||
            descriptor->OriginalFirstThunk == 0) {
            continue;
        }
        auto const* lookup = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; lookup->u1.AddressOfData != 0; ++lookup, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(lookup->u1.Ordinal)) {
                continue;
            }
            auto const* const byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData);
            if (!visit(std::string_view{reinterpret_cast<const char*>(byName->Name)}, slot->u1.Function)) {
                return false;
            }
        }
    }
    return true;
}

// Puts `replacement` into an import's slot; false where it cannot be written.
bool replace(ULONG_PTR& slot, void* replacement) noexcept {
    DWORD protection = 0;
    if (VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection) == 0) {
        return false;
    }
    slot = reinterpret_cast<ULONG_PTR>(replacement);
    VirtualProtect(&slot, sizeof slot, protection, &protection);
    return true;
}

bool patch(HMODULE module) noexcept {
    return forEachImport(module, "kernel32.dll", [](std::string_view name, ULONG_PTR& slot) {
        std::optional<Call> const call = callNamed(name);
        if (!call || replacements.at(static_cast<std::size_t>(*call)) == nullptr) {
            return true;
        }
        auto const index = static_cast<std::size_t>(*call);
        auto* const current = reinterpret_cast<void*>(slot);
        if (current == replacements.at(index)) {
            return true;
        }
        if (originals.at(index) == nullptr) {
            originals.at(index) = current;
        }
        return replace(slot, replacements.at(index));
    });
}

BoxCatcher boxCatcher = nullptr;
FARPROC(WINAPI* realGetProcAddress)(HMODULE, const char*) = nullptr;

int WINAPI caughtBox(HWND /*owner*/, const wchar_t* text, const wchar_t* title, UINT /*style*/) {
    if (boxCatcher != nullptr) {
        boxCatcher(title, text);
    }
    return IDOK;
}

// The program finds MessageBoxW by name once it needs one: that look-up
// hands out the catcher instead.
FARPROC WINAPI getProcAddress(HMODULE module, const char* name) {
    bool const byName = (reinterpret_cast<ULONG_PTR>(name) >> 16U) != 0;
    if (byName && std::strcmp(name, "MessageBoxW") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(caughtBox));
    }
    if (byName && std::strcmp(name, "SetDefaultDllDirectories") == 0 &&
        ask(Call::SetDefaultDllDirectories, nullptr).fails) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return realGetProcAddress(module, name);
}

}  // namespace

std::string_view nameOf(Call call) noexcept {
    return names.at(static_cast<std::size_t>(call));
}

std::optional<Call> callNamed(std::string_view name) noexcept {
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (names.at(index) == name) {
            return static_cast<Call>(index);
        }
    }
    return std::nullopt;
}

bool writes(Call call) noexcept {
    return call == Call::WriteFile || call == Call::WriteConsoleA || call == Call::WriteConsoleW;
}

bool install(Decider& decider) noexcept {
    HMODULE const runtime = GetModuleHandleW(L"msvcrt.dll");
    HMODULE const kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (runtime == nullptr || kernel32 == nullptr) {
        return false;
    }
    asked = &decider;
    if (!patch(runtime) || !patch(GetModuleHandleW(nullptr))) {
        return false;
    }
    // Calls that neither module imports still have their system function,
    // for realWriteFile and the like.
    for (std::size_t index = 0; index < originals.size(); ++index) {
        if (originals.at(index) == nullptr) {
            originals.at(index) = reinterpret_cast<void*>(GetProcAddress(kernel32, names.at(index).data()));
        }
    }
    return true;
}

bool installAllocations() noexcept {
    return forEachImport(GetModuleHandleW(nullptr), "msvcrt.dll", [](std::string_view name, ULONG_PTR& slot) {
        auto const swap = [&](auto& real, auto* replacement) {
            if (reinterpret_cast<void*>(slot) == reinterpret_cast<void*>(replacement)) {
                return true;
            }
            real = reinterpret_cast<std::remove_reference_t<decltype(real)>>(slot);
            return replace(slot, reinterpret_cast<void*>(replacement));
        };
        if (name == "malloc") {
            return swap(realMalloc, allocate);
        }
        if (name == "calloc") {
            return swap(realCalloc, allocateZeroed);
        }
        if (name == "realloc") {
            return swap(realRealloc, reallocate);
        }
        return true;
    });
}

bool catchBoxes(BoxCatcher catcher) noexcept {
    boxCatcher = catcher;
    return forEachImport(
        GetModuleHandleW(nullptr), "kernel32.dll", [](std::string_view name, ULONG_PTR& slot) {
            if (name != "GetProcAddress" ||
                reinterpret_cast<void*>(slot) == reinterpret_cast<void*>(getProcAddress)) {
                return true;
            }
            realGetProcAddress = reinterpret_cast<FARPROC(WINAPI*)(HMODULE, const char*)>(slot);
            return replace(slot, reinterpret_cast<void*>(getProcAddress));
        });
}

BOOL realWriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written) noexcept {
    auto const function = originals.at(static_cast<std::size_t>(Call::WriteFile)) != nullptr
                              ? real<WriteFunction>(Call::WriteFile)
                              : reinterpret_cast<WriteFunction>(reinterpret_cast<void*>(::WriteFile));
    return function(handle, data, size, written, nullptr);
}

namespace {

std::optional<unsigned long> number(std::string_view text) {
    unsigned long value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::vector<Rule>> parsePlan(std::string_view text) {
    std::vector<Rule> rules;
    if (text.empty()) {
        return rules;
    }
    for (std::string_view const part : hello::test::fieldsOf(text, ';')) {
        std::vector<std::string_view> const fields = hello::test::fieldsOf(part, ':');
        if (fields.size() < 4 || fields.size() > 5) {
            return std::nullopt;
        }
        Rule rule;
        std::optional<Call> const call = callNamed(fields[0]);
        if (!call) {
            return std::nullopt;
        }
        rule.call = *call;
        if (fields[1] == "out") {
            rule.target = Rule::Target::out;
        } else if (fields[1] == "err") {
            rule.target = Rule::Target::err;
        } else if (fields[1] == "any") {
            rule.target = Rule::Target::any;
        } else {
            return std::nullopt;
        }
        std::string_view nth = fields[2];
        rule.onward = nth.ends_with('+');
        if (rule.onward) {
            nth.remove_suffix(1);
        }
        std::optional<unsigned long> const count = number(nth);
        std::optional<unsigned long> const error = number(fields[3]);
        if (!count || *count == 0 || !error) {
            return std::nullopt;
        }
        rule.nth = static_cast<unsigned>(*count);
        rule.error = static_cast<DWORD>(*error);
        if (fields.size() == 5) {
            std::optional<unsigned long> const takes = number(fields[4]);
            if (!takes) {
                return std::nullopt;
            }
            rule.takes = static_cast<DWORD>(*takes);
        }
        rules.push_back(rule);
    }
    return rules;
}

std::string planText(const std::vector<Rule>& rules) {
    std::string text;
    for (Rule const& rule : rules) {
        if (!text.empty()) {
            text += ';';
        }
        text += nameOf(rule.call);
        text += rule.target == Rule::Target::out   ? ":out:"
                : rule.target == Rule::Target::err ? ":err:"
                                                   : ":any:";
        text += std::to_string(rule.nth);
        text += rule.onward ? "+:" : ":";
        text += std::to_string(rule.error);
        if (rule.takes != MAXDWORD) {
            text += ':' + std::to_string(rule.takes);
        }
    }
    return text;
}

}  // namespace hello::fault

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr,
// cppcoreguidelines-pro-type-union-access)
