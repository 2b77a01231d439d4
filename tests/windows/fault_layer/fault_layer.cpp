// The fault layer: the replaced kernel32 functions, and the Decider asked at each call.

#include "fault_layer.hpp"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "harness/text.hpp"

// Import tables hold addresses as integers, in the unions of the system's
// headers, and the layer's functions go in where the system's were: that
// takes reinterpret_cast.
// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr,
// cppcoreguidelines-pro-type-union-access)

// Exported by kernel32 and left out of the system's headers: declared for
// the type of its replacement alone.
extern "C" BOOL WINAPI VerifyConsoleIoHandle(HANDLE handle);

namespace hello::fault {

namespace {

// How a fault takes a call of each kind (the KIND column of
// HELLO_FAULT_PATCHED_CALLS), and for the calls stood in for otherwise.
enum class Kind { write, read, close, plain, allocation, lookUp };
// The HANDLE column of a call without one.
constexpr std::nullopt_t none = std::nullopt;

// Every call the layer stands in for, a row each: those of
// HELLO_FAULT_PATCHED_CALLS, then the two it takes otherwise; in the order
// of Call, as checked below, so that a call's row is found by its number.
struct Row {
    Call call;
    std::string_view name;
    Kind kind;
    std::optional<std::size_t> handle;
    LONG_PTR refused;
};

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one row of the list in fault_layer.hpp
#define HELLO_FAULT_ROW(name, kind, handle, refused) \
    Row{Call::name, #name, Kind::kind, handle, static_cast<LONG_PTR>(refused)},
constexpr auto rows = std::to_array<Row>(
    {HELLO_FAULT_PATCHED_CALLS(HELLO_FAULT_ROW)  //
     Row{Call::Allocate, "alloc", Kind::allocation, none, 0},
     Row{Call::Shrink, "shrink", Kind::allocation, none, 0},
     Row{Call::SetDefaultDllDirectories, "SetDefaultDllDirectories", Kind::lookUp, none, 0}});
#undef HELLO_FAULT_ROW

constexpr bool inTheOrderOfCall() {
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows.at(index).call != static_cast<Call>(index)) {
            return false;
        }
    }
    return rows.size() == static_cast<std::size_t>(Call::count);
}
static_assert(inTheOrderOfCall(), "a row for every call, in the order of Call");

constexpr Row const& rowOf(Call call) {
    return rows.at(static_cast<std::size_t>(call));
}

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

// Writes of every kind: refused whole, cut short, or passed on.
template <typename System, typename Extra>
BOOL write(Call call, System system, HANDLE handle, const void* data, DWORD size, DWORD* written,
           Extra extra) noexcept {
    Verdict const verdict = ask(call, handle, data, size);
    if (verdict.fails) {
        if (written != nullptr) {
            *written = 0;
        }
        SetLastError(verdict.error);
        return FALSE;
    }
    if (verdict.takes < size) {
        DWORD taken = 0;
        if (verdict.takes > 0 && system(handle, data, verdict.takes, &taken, extra) == 0) {
            return FALSE;
        }
        if (written != nullptr) {
            *written = taken;
        }
        SetLastError(verdict.error);
        return TRUE;
    }
    return passed(verdict, system(handle, data, size, written, extra));
}

// The layer's function in place of `call`'s, of the very type of the
// system's (`System`), made as its row of HELLO_FAULT_PATCHED_CALLS says.
template <Call call, typename System>
struct StandIn;

template <Call call, typename Result, typename... Arguments>
struct StandIn<call, Result(WINAPI*)(Arguments...)> {
    static Result WINAPI replacement(Arguments... arguments) {
        auto const system = real<Result(WINAPI*)(Arguments...)>(call);
        constexpr Row row = rowOf(call);
        if constexpr (row.kind == Kind::write) {
            return write(call, system, arguments...);
        } else {
            HANDLE handle = nullptr;
            if constexpr (row.handle) {
                handle = std::get<*row.handle>(std::tie(arguments...));
            }
            Verdict const verdict = ask(call, handle);
            if constexpr (row.kind == Kind::close) {
                // A close that fails still closes, as one whose data the
                // file system lost on the way does.
                Result const closed = system(arguments...);
                if (!verdict.fails) {
                    return passed(verdict, closed);
                }
            } else if (!verdict.fails) {
                return passed(verdict, system(arguments...));
            }
            if constexpr (row.kind == Kind::read) {
                DWORD* const read = std::get<3>(std::tie(arguments...));
                if (read != nullptr) {
                    *read = 0;
                }
            }
            SetLastError(verdict.error);
            if constexpr (std::is_pointer_v<Result>) {
                return reinterpret_cast<Result>(row.refused);
            } else {
                return static_cast<Result>(row.refused);
            }
        }
    }
};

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
    if (refused(size)) {
        return nullptr;
    }
    if (block != nullptr && size != 0 && size < _msize(block) && ask(Call::Shrink, nullptr).fails) {
        errno = ENOMEM;
        return nullptr;
    }
    return realRealloc(block, size);
}

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one row of the list in fault_layer.hpp
#define HELLO_FAULT_REPLACEMENT(name, kind, handle, refused) \
    reinterpret_cast<void*>(StandIn<Call::name, decltype(&::name)>::replacement),
// The patched calls' replacements, first in Call as they are in the list.
std::array const replacements{HELLO_FAULT_PATCHED_CALLS(HELLO_FAULT_REPLACEMENT)};
#undef HELLO_FAULT_REPLACEMENT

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
        auto const index = static_cast<std::size_t>(call.value_or(Call::count));
        if (index >= replacements.size()) {
            return true;
        }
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
    return rowOf(call).name;
}

std::optional<Call> callNamed(std::string_view name) noexcept {
    const auto* const found =
        std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.name == name; });
    return found != rows.end() ? std::optional{found->call} : std::nullopt;
}

bool writes(Call call) noexcept {
    return rowOf(call).kind == Kind::write;
}

bool takesHandle(Call call) noexcept {
    return rowOf(call).handle.has_value();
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
    for (std::size_t index = 0; index < replacements.size(); ++index) {
        if (originals.at(index) == nullptr) {
            originals.at(index) =
                reinterpret_cast<void*>(GetProcAddress(kernel32, rows.at(index).name.data()));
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
                              ? real<decltype(&::WriteFile)>(Call::WriteFile)
                              : &::WriteFile;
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
