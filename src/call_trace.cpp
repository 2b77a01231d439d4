// The call trace: return addresses taken when an error is made, named and written when it is reported.

#include "call_trace.hpp"

#include <backtrace.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "demangle.hpp"
#include "platform.hpp"
#include "stack_budget.hpp"

namespace hello {

namespace {

// Where main returns to; null until main says (the tests' own main does not).
const void* traceEnd = nullptr;

}  // namespace

void captureTrace(CallTrace& trace, const void* makerReturn) noexcept {
    std::array<void*, CallTrace{}.frames.size()> taken{};
    std::size_t const count = platform::takeReturnAddresses(taken);
    auto* const first = taken.begin();
    // A frame chain may end in a null link.
    auto* const last = std::find(first, first + count, nullptr);
    // The frame that returns where the error's maker returns is the maker's
    // caller; the maker's own frame is the one before it.
    auto* const caller = std::find(first, last, makerReturn);
    trace.count = 0;
    if (caller == first || caller == last) {
        return;
    }
    auto* const end = traceEnd != nullptr ? std::find(caller, last, traceEnd) : last;
    trace.count = static_cast<std::size_t>(
        std::transform(caller - 1, end, trace.frames.begin(),
                       [](const void* frame) { return std::bit_cast<std::uintptr_t>(frame); }) -
        trace.frames.begin());
}

void markTraceEnd(const void* mainReturn) noexcept {
    traceEnd = mainReturn;
}

bool isCaptureFrame(std::string_view function) {
    std::string_view const qualified = function.substr(0, function.find('('));
    std::size_t const last = qualified.rfind("::");
    if (last == std::string_view::npos) {
        return false;
    }
    std::string_view const name = qualified.substr(last + 2);
    std::string_view const scope = qualified.substr(0, last);
    return name.ends_with("Exception") && scope.ends_with(name);
}

namespace {

// The length of the well-formed UTF-8 sequence that starts `text`, 0 where
// none does: a lead byte, as many continuation bytes as it says, no longer
// form than needed, no surrogate, nothing past U+10FFFF.
std::size_t utf8SequenceAt(std::string_view text) {
    auto const byte = [&](std::size_t index) {
        return static_cast<unsigned char>(text[index]);
    };
    unsigned char const lead = byte(0);
    std::size_t const length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length) {
        return 0;
    }
    // The second byte's range narrows where the lead alone would allow an
    // overlong form, a surrogate or too large a code point.
    unsigned char const low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char const high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t index = 2; index < length; ++index) {
        if (byte(index) < 0x80 || byte(index) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string shownSafely(std::string_view text) {
    constexpr std::string_view hexadecimal{"0123456789abcdef"};
    std::string shown;
    shown.reserve(text.size());
    auto const escape = [&](unsigned char byte) {
        shown += "\\x";
        shown += hexadecimal[byte >> 4U];
        shown += hexadecimal[byte & 0xFU];
    };
    for (std::size_t at = 0; at < text.size();) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                escape(byte);
            } else {
                shown += static_cast<char>(byte);
            }
            ++at;
            continue;
        }
        std::size_t const length = utf8SequenceAt(text.substr(at));
        // U+0080 to U+009F, the C1 controls, are two bytes from 0xC2 0x80.
        bool const control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || control) {
            std::size_t const escaped = length == 0 ? 1 : length;
            for (std::size_t index = 0; index < escaped; ++index) {
                escape(static_cast<unsigned char>(text[at + index]));
            }
            at += escaped;
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    return shown;
}

std::string frameLine(std::string_view function, const char* file, int line) {
    constexpr std::string_view anonymous{"(anonymous namespace)::"};
    if (std::size_t const inside = function.rfind(anonymous); inside != std::string_view::npos) {
        function.remove_prefix(inside + anonymous.size());
        function = function.substr(0, function.find('('));
    }
    std::string text = shownSafely(function);
    if (file != nullptr && line > 0) {
        text += " at ";
        text += shownSafely(file);
        text += '(';
        text += std::to_string(line);
        text += ')';
    }
    return text;
}

std::string moduleAndOffset(std::string_view module, std::uintptr_t offset) {
    std::array<char, 2 * sizeof offset> digits{};
    auto* const end = std::to_chars(digits.begin(), digits.end(), offset, 16).ptr;
    std::string text = shownSafely(module);
    text += "+0x";
    text.append(digits.begin(), end);
    return text;
}

namespace {

// One lookup of the debug-information reader: one frame per function at the
// address, the functions inlined there first, innermost first, then the one
// they were inlined into.
struct Lookup {
    backtrace_state* state = nullptr;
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
    if (symbol != nullptr) {
        static_cast<Lookup*>(data)->symbol = demangled(symbol);
    }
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
    if (!name.empty()) {
        lookup.frames.push_back(frameLine(name, file, line));
    }
    return 0;
}

// libbacktrace's state caches the debug information and cannot be freed: it
// is made at the first report, never at start-up, and only once. A plain
// pointer, not a function's static, whose guard one thread does not need.
backtrace_state* readerState = nullptr;
bool readerTried = false;

backtrace_state* reader() {
    if (!readerTried) {
        readerTried = true;
        readerState = backtrace_create_state(platform::programImageForReader(), 0, onError, nullptr);
        if (readerState != nullptr) {
            // Opens and reads the image now, so that the platform knows where
            // the debug information puts the image.
            Lookup lookup{readerState, {}, {}, false};
            static_cast<void>(backtrace_syminfo(readerState, 0, onSymbol, onError, &lookup));
        }
    }
    return readerState;
}

// The frames at `pc` in the program's own image, named from its debug
// information; empty where it cannot name them.
std::vector<std::string> namedFrames(const platform::Module& module, std::uintptr_t pc) {
    backtrace_state* const state = reader();
    std::uintptr_t const address = state != nullptr ? platform::debugAddressOf(module.base, pc) : 0;
    if (address == 0) {
        return {};
    }
    Lookup lookup{state, {}, {}, false};
    static_cast<void>(backtrace_pcinfo(state, address, onLine, onError, &lookup));
    return lookup.failed ? std::vector<std::string>{} : std::move(lookup.frames);
}

// The C library's and the C runtime's start-up, which calls main: what lies
// beyond main, the same in every report. Told by name where main did not
// mark it (a test's own main); main itself may be gone from the stack, by a
// tail call.
bool isStartUp(std::string_view frame) {
    return frame.starts_with("__libc_start") || frame == "_start" || frame.starts_with("__tmainCRTStartup") ||
           frame.starts_with("mainCRTStartup");
}

}  // namespace

namespace {

// The frames of `trace` as the report shows them, each line introduced by
// "\n": named from the debug information where `named` says so and it can,
// else by module and offset.
std::string describedFrames(const CallTrace& trace, bool named) {
    std::string described;
    bool leading = true;
    bool ended = false;
    for (std::size_t index = 0; index < trace.count && !ended; ++index) {
        // A return address points past the call; one byte back lands on the
        // call itself, whose line is the one wanted (and on the instruction
        // itself in a frame a signal interrupted: platform.hpp).
        std::uintptr_t const pc = trace.frames.at(index) - 1;
        platform::Module const module = platform::moduleOf(pc);
        // A frame chain may end in an address that lies in no module: what
        // was found before it is the trace.
        if (module.name.empty()) {
            break;
        }
        // Only the program's own image has debug information the reader
        // knows; asked about any other address, it would answer with that
        // image's last symbol.
        std::vector<std::string> frames;
        if (named && module.own) {
            frames = namedFrames(module, pc);
        }
        if (frames.empty()) {
            frames.push_back(moduleAndOffset(module.name, pc - module.base));
        }
        for (const std::string& frame : frames) {
            if (leading && isCaptureFrame(frame)) {
                continue;
            }
            ended = isStartUp(frame);
            if (ended) {
                break;
            }
            leading = false;
            ended = frame == "main" || frame.starts_with("main at ");
            described += '\n';
            described += frame;
            if (ended) {
                break;
            }
        }
    }
    return described;
}

void describeNamedFrames(std::string& text, const void* trace) {
    text = describedFrames(*static_cast<const CallTrace*>(trace), true);
}

}  // namespace

bool describeTrace(const CallTrace& trace, std::string& lines) {
    // Where the stack left does not hold what the reader needs, the trace is
    // left out rather than the process killed while it reads.
    if (!enoughStackFor(StackStep::ReadDebugInformation)) {
        return false;
    }
    // The reader trusts the debug information it reads, which is outside
    // input (a damaged debug file, another tool's output): it is run where
    // its crash, hang or hunger for memory costs only the names, and the
    // trace then goes by offsets.
    std::optional<std::string> named = platform::runIsolated(describeNamedFrames, &trace);
    std::string const described =
        named && !named->empty() ? std::move(*named) : describedFrames(trace, false);
    if (described.empty()) {
        return false;
    }
    // A line of dashes parts the trace from the error's message.
    lines += "\n----------------";
    lines += described;
    return true;
}

}  // namespace hello
