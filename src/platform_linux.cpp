// The platform seam on Linux: what platform.hpp asks of the system, for glibc and the static PIE.

#include <link.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unwind.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <limits>
#include <string_view>

#include "platform.hpp"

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
    std::span<std::uintptr_t> frames;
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
    taking.frames[taking.count++] = beforeInstruction != 0 ? address + 1 : address;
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

std::size_t stackLeft() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::size_t>::max();
    }
    // The limit counts whole pages, from the end of the page that holds the
    // program's name (the kernel puts it at the top, and a randomised start
    // moves the name with it) down to the page in use.
    std::uintptr_t const page = getauxval(AT_PAGESZ) != 0 ? getauxval(AT_PAGESZ) : 4096;
    std::uintptr_t const top = (getauxval(AT_EXECFN) | (page - 1)) + 1;
    auto const here = std::bit_cast<std::uintptr_t>(__builtin_frame_address(0));
    std::uintptr_t const size = limit.rlim_cur - limit.rlim_cur % page;
    if (top < here || size < top - here) {
        return 0;
    }
    return static_cast<std::size_t>(size - (top - here));
}

std::size_t stackToBindOnFirstUse() noexcept {
    // Started by the dynamic loader (an interpreter's base in AT_BASE): its
    // symbol lookup, with the processor's extended state saved, is what a
    // dynamically linked program died in at its first unwind near the limit.
    return getauxval(AT_BASE) != 0 ? std::size_t{8} * 1024 : 0;
}

std::size_t takeReturnAddresses(std::span<std::uintptr_t> frames) noexcept {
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

bool deliverReport(std::FILE* err, std::string_view text) noexcept {
    return std::fwrite(text.data(), 1, text.size(), err) == text.size() && std::fflush(err) == 0;
}

// A terminal program on Linux has no window: what standard error refuses is
// lost, and the exit status tells.
bool canShowElsewhere() noexcept {
    return false;
}

void showElsewhere(std::string_view /*title*/, std::string_view /*text*/) noexcept {}

}  // namespace hello::platform
