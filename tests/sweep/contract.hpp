#pragma once

// What a caller of the program may rely on after any one failed call, and
// the check of one run against it.

#include <string>
#include <string_view>
#include <vector>

#include "harness/report_check.hpp"

namespace sweep {

inline constexpr std::string_view greetingLine{"Hello World!\n"};
inline constexpr std::string_view flushHead = hello::test::flushHead;

// What standard output did in the run, as the run's own trace shows it.
struct Output {
    int blockError = 0;   // the routine's block write (the text alone) failed so: it raised
    int firstError = 0;   // the first failed write or close of standard output
    bool closed = false;  // the program closed standard output itself
    // The program made no call on standard output at all (where the
    // platform's log can tell; false where it cannot).
    bool untouched = false;
};

// The call that strace made fail, as the run's own log shows it.
struct Injection {
    std::string call;  // what was asked, by its kind: write, close, map, break, memory (an allocation), ...
    std::string descriptor;   // its first argument as printed
    std::string data;         // what a write carried
    int error = 0;            // 0: a refused brk, which is not an error
    std::size_t process = 0;  // whose call it was: 0 the program, 1 its child, ...
};

// What the caller saw.
struct Seen {
    std::string out;
    std::string err;
    int status = -1;
    std::string signal;  // the signal that ended the run, if one did
    bool hung = false;   // the watchdog ended it
    // What the platform showed where standard error could not take it (the
    // message boxes on Windows); nothing on Linux.
    std::string elsewhere;
};

// Where the report's trace may be left out: wherever its reader failed
// (Windows, where it reads in the process), or only where the program
// itself had no memory or the report's own write was cut (Linux, where a
// child names the frames and the trace falls back to offsets whenever the
// child fails).
enum class TraceLeftOut { WhereUnread, OnlyWithoutMemory };

// Each clause of the contract the run broke, in words; empty when it held.
// `injections`: every call strace made fail, in order; none when the run had
// no fault.

std::vector<std::string> brokenClauses(const Output& output, const std::vector<Injection>& injections,
                                       const Seen& seen, TraceLeftOut leftOut = TraceLeftOut::WhereUnread);

// A file the run opened, and by which process (0 the program).
struct Opened {
    std::string path;
    std::size_t process = 0;
};

// What is wrong with the files the run opened (`opened`: its open calls'
// paths, in order), in words; empty when nothing is. Reading its trace,
// which its child does, the program opens itself as the kernel holds it,
// /proc/self/exe, and the debug file of its build ID, nothing else: no other
// name could be trusted to be the program, and a FIFO under one would block
// the report for ever. The child also reads the address space it holds
// from /proc/self/statm, to bound what it may take beyond it.
std::string openedProblem(const std::vector<Opened>& opened);

// The same for a plain C program that only writes the line and tests the
// flush, against what it does with no fault injected (`unharmed`): it
// ignores no signal, so a pipe without a reader ends it by SIGPIPE either way.
std::vector<std::string> brokenByCProgram(const Seen& unharmed, const Seen& seen);

}  // namespace sweep
