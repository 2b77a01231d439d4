#pragma once

// What is swept: each thing the program asks of the kernel, under every
// name a C library makes the call by, with the errors the call can really
// return where the program makes it; and the calls left alone, each with
// the reason.

#include <string>
#include <string_view>
#include <vector>

#include "strace_log.hpp"

namespace sweep {

struct Fault {
    std::string name;    // as strace names it (EIO, ...), or "refused" for brk
    std::string signal;  // the signal the kernel sends with this error
};

// One thing asked of the kernel, say "status" (of an open file or a path),
// which one C library asks by newfstatat and another by fstat or statx.
struct Kind {
    std::string name;                // what the sweep's cases call it
    std::vector<std::string> calls;  // the system calls, as strace names them
    std::vector<Fault> faults;
};

// The kind a system call of this name belongs to, or nullptr where the
// sweep does not fail it.
const Kind* sweptKind(std::string_view call);

// Why a call of this name is left alone, or an empty string where the sweep
// knows nothing of it.
std::string_view whyNotSwept(std::string_view call);

// Whether `call` is of the kind `kind` names, or is that very call.
bool isOfKind(std::string_view call, std::string_view kind);

// Whether the call's first argument, as strace prints it, is the same in
// every run that makes the call: not a process id (kill, wait4), nor what
// the call gives back (pipe2's pair of descriptors, an address once it
// failed).
bool firstArgumentRepeats(std::string_view call);

// Whether `who` is on the call's stack: a function, or a part of the C
// library by the names its versions give its functions ("allocator":
// malloc, or __libc_malloc, or sysmalloc where it asks for more memory).
bool madeWithin(const Call& call, std::string_view who);

// The errors the kinds list that tests/error_names.h has no number for,
// as "kind: name": a log's error of such a name would read as no error.
std::vector<std::string> unnamedErrors();

// "-1 EIO (Input/output error)": EIO; 0 for a call that succeeded.
int errorOf(const Call& call);

}  // namespace sweep
