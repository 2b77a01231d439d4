#pragma once

// Discovery: every call a run makes with no fault injected, and where in
// the run each is made.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "contract.hpp"
#include "strace_log.hpp"
#include "traced_run.hpp"

namespace sweep {

struct Discovered {
    Log log;
    Seen seen;  // what the caller saw of this run, with no fault injected
    // Each process's calls by name, as positions in log.calls: the
    // program's first. strace numbers each process's calls of a name apart
    // (its when= counts them from 1 in each), and so do the sweep's cases.
    std::vector<std::map<std::string, std::vector<std::size_t>>> byProcess;
    std::string image;         // the program's file, as the kernel names it in the stack's frames
    std::size_t mainFrom = 0;  // the position of the first call made from main

    // The process's `index`-th call of that name, from 1; nullptr past the
    // last.
    [[nodiscard]] const Call* find(const std::string& name, std::size_t index, std::size_t process = 0) const;
    // How many calls of that name the process made.
    [[nodiscard]] std::size_t count(const std::string& name, std::size_t process) const;
    // Where in log.calls the process's first call is.
    [[nodiscard]] std::size_t startOf(std::size_t process) const;
    // Whether `earlier`'s call of that name and number comes before `later`
    // has made any call: a fault from it on lands in `earlier` before
    // `later` exists.
    [[nodiscard]] bool before(const std::string& name, std::size_t index, std::size_t earlier,
                              std::size_t later) const;
    // Whether the call, one of log.calls, is made before main (beforeMain):
    // never after a call made from main, whatever strace could unwind of
    // its stack (a new process's start confuses it).
    [[nodiscard]] bool startUp(const Call& call) const;
    // Every name any process called, each once.
    [[nodiscard]] std::vector<std::string> names() const;
};

Discovered discover(const Setup& setup, const Configuration& configuration, const std::string& program);

// Whether the C library's start-up (or the dynamic loader) makes the call,
// before main: never in a process the program started, nor where strace
// could not unwind the call's stack.
bool beforeMain(const Call& call, const std::string& image);

// Whether the dynamic loader makes the call on its own, before any code of
// the program's file has run: loading the libraries it needs. None of the
// program's code can answer a fault there.
bool byLoader(const Call& call, const std::string& image);

// The function of ours or the C library's that made the call: the first
// frame below the system call's own wrapper.
std::string madeBy(const Call& call);

}  // namespace sweep
