// The platform seam on Linux: what platform.hpp asks of the system, for glibc and the static PIE.

#include <link.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unwind.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "platform.hpp"

// The C library's record of where the main thread's stack began: the
// argument count, with the argument and environment vectors above it.
extern "C" void* __libc_stack_end;  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace hello::platform {

void prepareProcess() noexcept {
    // A pipe whose reader has gone and a file past the size limit would kill
    // the process by signal at the first write. Ignored, they turn into
    // failed writes (EPIPE, EFBIG) that the final flush reports.
    // sigaction, not signal(): it sets the disposition and does nothing else.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    static_cast<void>(sigaction(SIGPIPE, &ignore, nullptr));
    static_cast<void>(sigaction(SIGXFSZ, &ignore, nullptr));
}

StreamLock::StreamLock(std::FILE* stream) noexcept : stream_{stream} {
    flockfile(stream_);
}

StreamLock::~StreamLock() {
    funlockfile(stream_);
}

namespace {

struct Taking {
    std::span<void*> frames;
    std::size_t count = 0;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* data) {
    auto& taking = *static_cast<Taking*>(data);
    int beforeInstruction = 0;
    std::uintptr_t const address = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (address == 0 || taking.count == taking.frames.size()) {
        return _URC_END_OF_STACK;
    }
    // A signal frame's address is the interrupted instruction itself, not a
    // return address: one on, so that a step back lands on it.
    taking.frames[taking.count++] = std::bit_cast<void*>(beforeInstruction != 0 ? address + 1 : address);
    return _URC_NO_REASON;
}

struct ModuleSearch {
    std::uintptr_t address = 0;
    Module module;
};

int findModule(dl_phdr_info* info, std::size_t /*size*/, void* data) {
    auto& search = *static_cast<ModuleSearch*>(data);
    std::span<const ElfW(Phdr)> const headers{info->dlpi_phdr, info->dlpi_phnum};
    bool const holds = std::any_of(headers.begin(), headers.end(), [&](const ElfW(Phdr) & header) {
        std::uintptr_t const start = info->dlpi_addr + header.p_vaddr;
        return header.p_type == PT_LOAD && search.address >= start && search.address - start < header.p_memsz;
    });
    if (!holds) {
        return 0;
    }
    // The program's own image is the one without a name; it goes by the
    // name it was started by, which the kernel put on the stack, so no file
    // need be read to tell it (/proc may not be there).
    bool const own = info->dlpi_name == nullptr || *info->dlpi_name == '\0';
    auto const* const execName = own ? std::bit_cast<const char*>(getauxval(AT_EXECFN)) : nullptr;
    std::string_view const path = own ? (execName != nullptr ? execName : "") : info->dlpi_name;
    search.module = {std::string{path.substr(path.rfind('/') + 1)}, info->dlpi_addr, own};
    return 1;
}

}  // namespace

namespace {

// Where the main thread's stack ends at the top: the end of the page that
// holds the last of the strings the kernel put there. It copies the name
// the program was started by at the very top, the environment's strings
// below it, the arguments' below those. Found from the strings themselves,
// not from AT_EXECFN, which the dynamic loader, when it starts a program
// itself (`ld.so PROGRAM`), points at the program's argument, below the
// environment. The argument and environment vectors lie at the C library's
// record of where the stack began; the loader shifts them down in place
// when it starts the program itself, but leaves the strings where they are.
std::uintptr_t findStackTop(std::uintptr_t page) noexcept {
    auto const* entry = static_cast<const char* const*>(__libc_stack_end) + 1;
    std::uintptr_t highest = 0;
    const char* highestString = nullptr;
    auto const consider = [&](const char* string) {
        if (std::bit_cast<std::uintptr_t>(string) > highest) {
            highest = std::bit_cast<std::uintptr_t>(string);
            highestString = string;
        }
    };
    // The arguments up to their null pointer, then the environment up to its.
    for (; *entry != nullptr; ++entry) {
        consider(*entry);
    }
    for (++entry; *entry != nullptr; ++entry) {
        consider(*entry);
    }
    auto const* const name = std::bit_cast<const char*>(getauxval(AT_EXECFN));
    std::uintptr_t end = highestString != nullptr ? highest + std::strlen(highestString) + 1 : 0;
    if (name != nullptr && std::bit_cast<std::uintptr_t>(name) >= end) {
        // The kernel's own record of the name: the top string.
        end = std::bit_cast<std::uintptr_t>(name) + std::strlen(name) + 1;
    } else if (end != 0) {
        // The name the kernel put above them is the next string.
        end += std::strlen(std::bit_cast<const char*>(end)) + 1;
    }
    return end != 0 ? (end | (page - 1)) + 1 : 0;
}

// What the stack guards read, found at the first question, once: the
// lowest address the main thread's stack may reach, and whether calls into
// shared libraries are bound on the caller's stack. Plain variables, not a
// function's statics, whose guard one thread does not need.
bool stackFactsFound = false;
// 0 where the stack has no limit; the highest address there is where its
// limit cannot be read, so that no room is known and every guard says no.
std::uintptr_t stackFloor = 0;
bool bindsLazily = false;

// Kept out of the questions that follow: only the first pays for the calls,
// so that every later question needs no more of the stack than the few
// bytes of its own frame, even at the very edge of the limit.
[[gnu::noinline]] void findStackFacts() noexcept {
    stackFactsFound = true;
    // A dynamically linked program, told by the interpreter its own image
    // names, however it was started (AT_BASE, the interpreter's base, is 0
    // where the loader was run with the program as its argument; AT_PHDR is
    // the program's either way).
    auto const* const headers = std::bit_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    std::span<const ElfW(Phdr)> const image{headers, headers != nullptr ? getauxval(AT_PHNUM) : 0};
    bindsLazily = std::any_of(image.begin(), image.end(),
                              [](const ElfW(Phdr) & header) { return header.p_type == PT_INTERP; });
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) {
        stackFloor = std::numeric_limits<std::uintptr_t>::max();
        return;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        stackFloor = 0;
        return;
    }
    // The limit counts whole pages, from the stack's top down to the page in
    // use.
    std::uintptr_t const page = getauxval(AT_PAGESZ) != 0 ? getauxval(AT_PAGESZ) : 4096;
    std::uintptr_t const top = findStackTop(page);
    std::uintptr_t const size = limit.rlim_cur - limit.rlim_cur % page;
    stackFloor = top == 0 ? std::numeric_limits<std::uintptr_t>::max() : top - std::min(top, size);
}

}  // namespace

std::size_t stackLeft() noexcept {
    if (!stackFactsFound) {
        findStackFacts();
    }
    auto const here = std::bit_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > stackFloor ? static_cast<std::size_t>(here - stackFloor) : 0;
}

void stackLimitChanged() noexcept {
    stackFactsFound = false;
}

bool bindsOnFirstUse() noexcept {
    if (!stackFactsFound) {
        findStackFacts();
    }
    return bindsLazily;
}

std::size_t takeReturnAddresses(std::span<void*> frames) noexcept {
    Taking taking{frames};
    static_cast<void>(_Unwind_Backtrace(collectFrame, &taking));
    return taking.count;
}

Module moduleOf(std::uintptr_t address) {
    ModuleSearch search{address, {}};
    static_cast<void>(dl_iterate_phdr(findModule, &search));
    return search.module;
}

// libbacktrace opens the program as the kernel holds it, /proc/self/exe, by
// itself; its file access lets it open nothing else (third_party/libbacktrace/elf).
const char* programImageForReader() noexcept {
    return nullptr;
}

// The reader takes run-time addresses: it knows where the image was loaded.
std::uintptr_t debugAddressOf(std::uintptr_t /*base*/, std::uintptr_t address) noexcept {
    return address;
}

// A terminal takes the bytes as they are: every text goes through the stream.
std::optional<bool> writeToConsole(std::FILE* /*err*/, std::string_view /*text*/) noexcept {
    return std::nullopt;
}

// A terminal program on Linux has no window: what standard error refuses is
// lost, and the exit status tells.
bool canShowElsewhere() noexcept {
    return false;
}

void showElsewhere(std::string_view /*title*/, std::string_view /*text*/) noexcept {}

}  // namespace hello::platform
