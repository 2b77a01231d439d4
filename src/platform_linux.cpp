#include <backtrace.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unwind.h>

#include <array>
#include <bit>
#include <csignal>
#include <limits>
#include <utility>

#include "demangle.hpp"
#include "platform.hpp"
#include "trace_names.hpp"

namespace hello::platform {

void prepareProcess() noexcept {
    // A pipe whose reader has gone and a file past the size limit would kill
    // the process by signal at the first write. Ignored, they turn into
    // failed writes (EPIPE, EFBIG) that the final flush reports.
    // sigaction, not signal(): it sets the disposition and does nothing else.
    struct sigaction ignore {};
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

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* data) {
    auto& trace = *static_cast<CallTrace*>(data);
    int beforeInstruction = 0;
    std::uintptr_t const address = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (address == 0 || trace.count == trace.frames.size()) {
        return _URC_END_OF_STACK;
    }
    // A return address points past the call; one byte back lands on the
    // call itself, whose line is the one the reader wants.
    trace.frames.at(trace.count++) = beforeInstruction != 0 ? address : address - 1;
    return _URC_NO_REASON;
}

struct Description {
    backtrace_state* state = nullptr;
    std::string symbol;
    std::string lines;
    bool failed = false;
    bool leading = true;
    bool ended = false;
};

void onError(void* data, const char* /*message*/, int /*errorNumber*/) {
    static_cast<Description*>(data)->failed = true;
}

void onSymbol(void* data, std::uintptr_t /*pc*/, const char* symbol, std::uintptr_t /*value*/,
              std::uintptr_t /*size*/) {
    if (symbol != nullptr) {
        static_cast<Description*>(data)->symbol = demangled(symbol);
    }
}

int onLine(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    auto& description = *static_cast<Description*>(data);
    if (description.ended || description.failed) {
        return 0;
    }
    std::string name;
    if (function != nullptr) {
        name = demangled(function);
    } else {
        // Without line tables for this frame the symbol table may still
        // know its name.
        static_cast<void>(backtrace_syminfo(description.state, pc, onSymbol, onError, &description));
        name = std::exchange(description.symbol, {});
    }
    // What neither line tables nor symbols can name, once the program's own
    // frames were named, is the C library's start-up (the program stripped,
    // its debug information installed apart): the trace ends there.
    if (name.empty() && !description.lines.empty()) {
        description.ended = true;
        return 0;
    }
    if (name.empty()) {
        name = hexAddress(pc);
    }
    if (description.leading && isCaptureFrame(name)) {
        return 0;
    }
    // What lies beyond main is the C library's start-up, the same in every
    // report; main itself may be gone from the stack, by a tail call.
    if (name.starts_with("__libc_start") || name == "_start") {
        description.ended = true;
        return 0;
    }
    description.leading = false;
    description.ended = name == "main";
    description.lines += '\n';
    description.lines += frameLine(std::move(name), file, line);
    return 0;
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

void captureTrace(CallTrace& trace) noexcept {
    trace.count = 0;
    static_cast<void>(_Unwind_Backtrace(collectFrame, &trace));
}

namespace {

backtrace_state* readerState = nullptr;

}  // namespace

bool describeTrace(const CallTrace& trace, std::string& lines) {
    if (!enoughStackToReadDebugInformation()) {
        return false;
    }
    Description description;
    // libbacktrace's state caches the debug information and cannot be freed:
    // it is made at the first report, never at start-up. A plain pointer, not
    // a function's static, whose guard one thread does not need.
    if (readerState == nullptr) {
        readerState = backtrace_create_state(nullptr, 0, onError, &description);
    }
    backtrace_state* const state = readerState;
    if (state == nullptr) {
        return false;
    }
    description.state = state;
    for (std::size_t index = 0; index < trace.count && !description.failed; ++index) {
        static_cast<void>(backtrace_pcinfo(state, trace.frames.at(index), onLine, onError, &description));
    }
    if (description.failed || description.lines.empty()) {
        return false;
    }
    lines += description.lines;
    return true;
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
