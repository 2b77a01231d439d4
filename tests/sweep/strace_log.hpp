#pragma once

// What strace wrote about a run (its -o file), read back into calls.

#include <cstddef>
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
    // Which of the run's processes made it, in the order they first show in
    // the log: 0 the program, 1 the first process it started, ...
    std::size_t process = 0;
    std::string name;
    std::vector<std::string> arguments;  // as printed: 1, "Hello World!\n", NULL, ...
    std::string result;                  // as printed: 13, -1 EIO (Input/output error), 0x5555...
    std::vector<Frame> frames;           // with -k: the stack, innermost first
    bool injected = false;               // strace tampered with this one

    // The argument as printed, or an empty string past the last one.
    [[nodiscard]] std::string argument(std::size_t index) const;
};

// How a process of the run ended, as strace saw it.
struct Ending {
    int pid = 0;
    bool exited = false;  // "+++ exited with N +++"
    int status = -1;
    std::string signal;  // "+++ killed by SIGSEGV +++": "SIGSEGV"
    int order = -1;      // its place among the processes' ends, from 0; -1 where none was seen
};

struct Log {
    std::vector<Call> calls;  // in the order they ended
    // Each process of the run, by its number in Call::process; the first is
    // the program's, whose end is the run's.
    std::vector<Ending> processes;
    bool exited = false;
    int status = -1;
    std::string signal;
};

// strace -f's log, each line led by the process's id: a call another
// process's call interrupted ("<unfinished ...>") is joined to its end
// ("<... name resumed>") and takes its place there. A log of one process,
// whose lines are led by nothing, reads the same.
Log parseLog(std::string_view text);

// The text inside a quoted argument, its escapes undone ("\n" becomes a line
// end); strace's "..." after the quotes (a longer buffer cut short) is dropped.
std::string unquoted(std::string_view argument);

}  // namespace sweep
