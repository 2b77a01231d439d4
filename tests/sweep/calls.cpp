// The calls the sweep makes fail, with the errors each can return, and those it leaves alone.

#include "calls.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "error_names.h"

namespace sweep {

namespace {

std::vector<Fault> outputFaults(bool withSignals) {
    // A write that meets a gone reader or the file-size limit also gets the
    // signal the kernel sends with it; close gets only the error.
    return {{"EIO", ""},    {"ENOSPC", ""}, {"EPIPE", withSignals ? "SIGPIPE" : ""},
            {"EAGAIN", ""}, {"EDQUOT", ""}, {"EFBIG", withSignals ? "SIGXFSZ" : ""},
            {"EBADF", ""},  {"EINTR", ""}};
}

const std::vector<Kind>& kinds() {
    static std::vector<Kind> const all = [] {
        std::vector<Fault> const memory{{"ENOMEM", ""}};
        std::vector<Fault> const status{{"EIO", ""}, {"ENOMEM", ""}, {"EOVERFLOW", ""}};
        return std::vector<Kind>{
            {"write", {"write", "writev", "pwrite64", "pwritev", "pwritev2"}, outputFaults(true)},
            {"close", {"close"}, outputFaults(false)},
            {"open",
             {"open", "openat", "openat2"},
             {{"EACCES", ""}, {"EMFILE", ""}, {"ENOENT", ""}, {"EIO", ""}}},
            // A read of the pipe the child's text comes through may be
            // interrupted by a signal as much as a file's may fail.
            {"read", {"read", "readv"}, {{"EIO", ""}, {"EINTR", ""}}},
            {"pread", {"pread64", "preadv", "preadv2"}, {{"EIO", ""}}},
            {"seek", {"lseek", "_llseek"}, {{"EINVAL", ""}, {"EOVERFLOW", ""}}},
            {"map", {"mmap", "mmap2"}, memory},
            {"unmap", {"munmap"}, memory},
            // The kernel refuses to move the break by leaving it where it
            // was and returning it; it never returns an error.
            {"break", {"brk"}, {{"refused", ""}}},
            {"status",
             {"newfstatat", "fstat", "stat", "lstat", "statx", "fstatat64", "fstat64", "stat64", "lstat64"},
             status},
            {"readlink", {"readlink", "readlinkat"}, {{"EACCES", ""}, {"ENOENT", ""}}},
            // The child that names the trace's frames: the pipe its text
            // comes back through (no descriptor left, in the process or the
            // system), the guard page below its stack (the mappings at their
            // limit), its start (no process or memory to be had), the wait
            // for its text (a signal, no memory for the wait), its end (gone
            // already) and its reaping (a signal; no child where SIGCHLD is
            // ignored and the kernel reaped it).
            {"pipe", {"pipe2", "pipe"}, {{"EMFILE", ""}, {"ENFILE", ""}}},
            {"protect", {"mprotect"}, memory},
            {"start", {"clone", "clone3", "fork", "vfork"}, {{"EAGAIN", ""}, {"ENOMEM", ""}}},
            {"poll", {"poll", "ppoll"}, {{"EINTR", ""}, {"ENOMEM", ""}}},
            {"kill", {"kill"}, {{"ESRCH", ""}}},
            {"wait", {"wait4", "waitid"}, {{"EINTR", ""}, {"ECHILD", ""}}},
        };
    }();
    return all;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> leftAlone{{
    {"execve", "the run's start, made by strace"},
    {"exit_group", "the run's end, which cannot fail"},
    {"exit", "the run's end, which cannot fail"},
    {"arch_prctl", "the C library's thread set-up before main, which it cannot do without"},
    {"set_tid_address", "the C library's thread set-up before main, which it cannot do without"},
    {"set_robust_list", "the C library's thread set-up before main, whose failure it accepts"},
    {"rseq", "the C library's thread set-up before main, whose failure it accepts"},
    // The C library looks at the stack limit before main, the stack guards
    // after it; the child lowers its limits, never raising one, which only
    // a limit above the hard one or a resource that is not one could fail.
    {"prlimit64", "a look at a limit, or the child's lowering of one, which cannot fail"},
    {"getrlimit", "a look at a limit, which cannot fail"},
    {"setrlimit", "the child's lowering of a limit, which cannot fail"},
    // The child compares its parent's process id with the program's, taken
    // before it was started: neither can fail.
    {"getpid", "the program's own process id, which cannot fail"},
    {"getppid", "the child's look at who started it, which cannot fail"},
    // The child asks to be killed when the program ends, should it outlive
    // the program's watch of it; only a signal that is not one fails.
    {"prctl", "the child's request to die with the program, which fails only for a signal that is not one"},
    {"getrandom", "the allocator's random seed, whose failure it accepts"},
    {"access", "the dynamic loader's look for /etc/ld.so.preload, which it may not find"},
    // The program's own (SIGPIPE and SIGXFSZ ignored, SIGCHLD at its
    // default while the child lives): sigaction fails only for a signal
    // number or a handler that is not one, and the program gives neither.
    {"rt_sigaction", "the program's own, which fails only for arguments it never gives"},
    // The stream asks whether its descriptor is a terminal; the answer
    // chooses the buffering, and no answer is a terminal's.
    {"ioctl", "the stream's question whether standard output is a terminal, answered either way"},
    // The trace reader marks what it opens close-on-exec and does not look
    // at the result: the program starts no other.
    {"fcntl", "the trace reader's close-on-exec marking, whose result it does not need"},
    {"fcntl64", "the trace reader's close-on-exec marking, whose result it does not need"},
    // A shared C library wakes the waiters of a lock it releases; the
    // program has one thread, and the library does not look at the result.
    {"futex", "a lock's wake-up of waiters that a program of one thread never has"},
}};

// The parts of the C library a case may name, by their functions' names in
// the versions and linkages met: a static glibc 2.36 names malloc and
// sysmalloc, 2.41 __libc_malloc, a shared one only what it exports.
constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 6>>, 1> parts{{
    {"allocator", {"malloc", "__libc_malloc", "sysmalloc", "_int_malloc", "calloc", "__libc_calloc"}},
}};

}  // namespace

bool madeWithin(const Call& call, std::string_view who) {
    auto const* const part =
        std::find_if(parts.begin(), parts.end(), [&](const auto& entry) { return entry.first == who; });
    return std::any_of(call.frames.begin(), call.frames.end(), [&](const Frame& frame) {
        return frame.function == who ||
               (part != parts.end() &&
                std::find(part->second.begin(), part->second.end(), frame.function) != part->second.end());
    });
}

const Kind* sweptKind(std::string_view call) {
    auto const& all = kinds();
    auto const found = std::find_if(all.begin(), all.end(), [&](const Kind& kind) {
        return std::find(kind.calls.begin(), kind.calls.end(), call) != kind.calls.end();
    });
    return found == all.end() ? nullptr : &*found;
}

std::string_view whyNotSwept(std::string_view call) {
    auto const* const found = std::find_if(leftAlone.begin(), leftAlone.end(),
                                           [&](const auto& entry) { return entry.first == call; });
    return found == leftAlone.end() ? std::string_view{} : found->second;
}

bool isOfKind(std::string_view call, std::string_view kind) {
    const Kind* const found = sweptKind(call);
    return call == kind || (found != nullptr && found->name == kind);
}

std::vector<std::string> unnamedErrors() {
    std::vector<std::string> unnamed;
    for (Kind const& kind : kinds()) {
        for (Fault const& fault : kind.faults) {
            if (fault.name != "refused" && errorNamed(fault.name.data(), fault.name.size()) == 0) {
                unnamed.push_back(kind.name + ": " + fault.name);
            }
        }
    }
    return unnamed;
}

bool firstArgumentRepeats(std::string_view call) {
    return !isOfKind(call, "kill") && !isOfKind(call, "wait") && !isOfKind(call, "pipe");
}

int errorOf(const Call& call) {
    if (!call.result.starts_with("-1 ")) {
        return 0;
    }
    std::string_view const rest = std::string_view{call.result}.substr(3);
    std::string_view const name = rest.substr(0, rest.find(' '));
    return errorNamed(name.data(), name.size());
}

}  // namespace sweep
