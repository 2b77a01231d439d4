// clang-format off
#include <windows.h>
// clang-format on
#include <backtrace.h>
#include <program_image_only.h>

#include <utility>

#include "demangle.hpp"
#include "trace_names.hpp"
#include "windows_image.hpp"

namespace hello::platform {

namespace {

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

}  // namespace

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

}  // namespace hello::platform
