// The platform seam on Linux: what platform.hpp asks of the system, for glibc and the static PIE.

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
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

// The size of a page, as the kernel tells the program at its start.
std::size_t pageSize() noexcept {
    auto const told = getauxval(AT_PAGESZ);
    return told != 0 ? told : 4096;
}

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
    std::uintptr_t const page = pageSize();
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

namespace {

// The isolated work's child process: what it may take, and how it is
// started, watched and ended.

// Its stack: far more than the reader's recursion over any sound debug
// information and the demangler's longest names need, with a page below it
// that nothing may touch, so that a recursion without end ends the child,
// never the run. Mapped only as it is used.
constexpr std::size_t isolatedStackSize = std::size_t{1} << 20U;
// The time it is given, from its start to its text's end: past it the report
// goes on without the text.
constexpr int isolatedMilliseconds = 2000;
// The most text it may hand back: several times what a trace of the most
// frames a trace holds, each with a long name, takes.
constexpr std::size_t isolatedTextLimit = std::size_t{64} * 1024;
// What it may take beyond the address space the process holds when it
// starts, the descriptors it may have open, and its processor time: bounds
// of their own, should the watch of it end with the process.
constexpr rlim_t isolatedMemory = rlim_t{64} << 20U;
constexpr rlim_t isolatedDescriptors = 64;
constexpr rlim_t isolatedSeconds = 2;
// How often a call interrupted by a signal is made again before it counts
// as failed.
constexpr int interruptedRetries = 8;

struct Isolated {
    IsolatedWork work;
    const void* context;
    int output;  // the pipe's end the child writes its text to
    int input;   // the end the program reads, which the child closes
    std::uintptr_t stackFloor;
    pid_t parent;  // the process that starts the child
};

// Lowers a limit of the process to `value`, never raises one.
void lowerLimit(int resource, rlim_t value) noexcept {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && (limit.rlim_cur == RLIM_INFINITY || value < limit.rlim_cur)) {
        limit.rlim_cur = value;
        limit.rlim_max = std::min(limit.rlim_max, value);
        static_cast<void>(setrlimit(resource, &limit));
    }
}

// The address space the process holds, in bytes, from /proc; 0 where it
// cannot be told.
rlim_t addressSpaceInUse() noexcept {
    int const descriptor = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    std::array<char, 64> text{};
    ssize_t const got = read(descriptor, text.data(), text.size());
    static_cast<void>(close(descriptor));
    rlim_t pages = 0;
    if (got <= 0 || std::from_chars(text.data(), text.data() + got, pages).ec != std::errc{}) {
        return 0;
    }
    return pages * pageSize();
}

// The child: on its own stack, under its own limits, with no standard
// streams (nothing it does can reach the run's output), it does the work
// and writes the text to the pipe.
// clone(2) calls it as int (void*), so its argument cannot be a const one.
// cppcheck-suppress constParameterCallback
int runIsolatedChild(void* argument) {
    auto const& isolated = *static_cast<const Isolated*>(argument);
    stackFloor = isolated.stackFloor;
    static_cast<void>(prctl(PR_SET_PDEATHSIG, SIGKILL));
    // Where the process that started it ended before that request was
    // made, no signal will come: the child ends, rather than outlive it.
    if (getppid() != isolated.parent) {
        _exit(1);
    }
    lowerLimit(RLIMIT_CORE, 0);
    lowerLimit(RLIMIT_CPU, isolatedSeconds);
    lowerLimit(RLIMIT_NOFILE, isolatedDescriptors);
    if (rlim_t const inUse = addressSpaceInUse(); inUse != 0) {
        lowerLimit(RLIMIT_AS, inUse + isolatedMemory);
    }
    // Without the pipe's other end, a write to a program that is gone fails
    // at once instead of waiting for a reader that is the child itself.
    for (int const stream : {isolated.input, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        static_cast<void>(close(stream));
    }
    std::string text;
    try {
        isolated.work(text, isolated.context);
    } catch (...) {
        _exit(1);
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t const count = write(isolated.output, text.data() + sent, text.size() - sent);
        if (count <= 0) {
            _exit(1);
        }
        sent += static_cast<std::size_t>(count);
    }
    _exit(0);
}

std::int64_t millisecondsNow() noexcept {
    timespec now{};
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now));
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Reads the child's text up to its end, within the time it is given and
// the most it may give; nothing where either runs out or the pipe fails.
std::optional<std::string> collectText(int input) {
    std::string text;
    std::array<char, 1024> piece{};
    std::int64_t const deadline = millisecondsNow() + isolatedMilliseconds;
    for (int interrupted = 0; interrupted <= interruptedRetries;) {
        std::int64_t const left = deadline - millisecondsNow();
        pollfd ready{input, POLLIN, 0};
        int const polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
        ssize_t const count = polled > 0 ? read(input, piece.data(), piece.size()) : -1;
        if (count == 0) {
            return text;
        }
        if (count > 0) {
            text.append(piece.data(), static_cast<std::size_t>(count));
            if (text.size() > isolatedTextLimit) {
                return std::nullopt;
            }
        } else if (polled == 0 || errno != EINTR) {
            return std::nullopt;
        } else {
            ++interrupted;
        }
    }
    return std::nullopt;
}

// Ends the child, if it has not ended, and reaps it; whether it ended of
// itself with status 0.
bool endChild(pid_t child) noexcept {
    static_cast<void>(kill(child, SIGKILL));
    int status = 0;
    for (int interrupted = 0; interrupted <= interruptedRetries; ++interrupted) {
        pid_t const reaped = waitpid(child, &status, 0);
        if (reaped == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (reaped >= 0 || errno != EINTR) {
            break;
        }
    }
    return false;
}

// The child started on `stack` and watched: its text, or nothing.
std::optional<std::string> watchIsolated(Isolated& isolated, std::span<std::byte> stack, int input) {
    // SIGCHLD at its default while the child lives: where whoever started
    // the program set it to be ignored, the kernel would reap the child by
    // itself, and its status would be lost. The signal itself goes to this
    // process, never to the one that started it, and is discarded.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    struct sigaction previous = {};
    bool const restore = sigaction(SIGCHLD, &defaults, &previous) == 0;
    // The stack grows down from its end, aligned as every ABI asks.
    auto const top = std::bit_cast<std::uintptr_t>(stack.data() + stack.size()) & ~std::uintptr_t{15};
    pid_t const child = clone(runIsolatedChild, std::bit_cast<void*>(top), SIGCHLD, &isolated);
    static_cast<void>(close(isolated.output));
    std::optional<std::string> text;
    if (child > 0) {
        try {
            text = collectText(input);
        } catch (...) {
            // Out of memory for the text: the report goes on without it.
        }
        if (!endChild(child)) {
            text.reset();
        }
    }
    if (restore) {
        static_cast<void>(sigaction(SIGCHLD, &previous, nullptr));
    }
    return text;
}

}  // namespace

std::optional<std::string> runIsolated(IsolatedWork work, const void* context) noexcept {
    // The stack's facts found here, before the child's copy of them is made.
    static_cast<void>(stackLeft());
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::size_t const page = pageSize();
    void* const mapped = mmap(nullptr, isolatedStackSize + page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    std::optional<std::string> text;
    if (mapped != MAP_FAILED && mprotect(mapped, page, PROT_NONE) == 0) {
        std::span<std::byte> const stack{static_cast<std::byte*>(mapped) + page, isolatedStackSize};
        Isolated isolated{work,    context, ends[1], ends[0], std::bit_cast<std::uintptr_t>(stack.data()),
                          getpid()};
        ends[1] = -1;
        text = watchIsolated(isolated, stack, ends[0]);
    }
    if (mapped != MAP_FAILED) {
        static_cast<void>(munmap(mapped, isolatedStackSize + page));
    }
    for (int const end : ends) {
        if (end >= 0) {
            static_cast<void>(close(end));
        }
    }
    return text;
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
bool canShowInMessageBox() noexcept {
    return false;
}

void showInMessageBox(std::string_view /*title*/, std::string_view /*text*/) noexcept {}

}  // namespace hello::platform
