#pragma once

// What strace wrote about a run (its -o file), read back into calls.

#include <string>
#include <string_view>
#include <vector>

namespace sweep {

// A frame of a call's stack as strace -k printed it.
struct Frame {
    std::string module;    // the loaded file's path
    std::string function;  // the nearest symbol, or empty
};

// One system call as strace printed it.
struct Call {
    std::string name;
    std::vector<std::string> arguments;  // as printed: 1, "Hello World!\n", NULL, ...
    std::string result;                  // as printed: 13, -1 EIO (Input/output error), 0x5555...
    std::vector<Frame> frames;           // with -k: the stack, innermost first
    bool injected = false;               // strace tampered with this one

    // The argument as printed, or an empty string past the last one.
    [[nodiscard]] std::string argument(std::size_t index) const;
};

struct Log {
    std::vector<Call> calls;
    bool exited = false;  // "+++ exited with N +++"
    int status = -1;
    std::string signal;  // "+++ killed by SIGSEGV +++": "SIGSEGV"
};

Log parseLog(std::string_view text);

// The text inside a quoted argument, its escapes undone ("\n" becomes a line
// end); strace's "..." after the quotes (a longer buffer cut short) is dropped.
std::string unquoted(std::string_view argument);

}  // namespace sweep
