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
    std::map<std::string, std::vector<std::size_t>> byName;  // positions in log.calls
    std::string image;  // the program's file, as the kernel names it in the stack's frames

    [[nodiscard]] const Call* find(const std::string& name, std::size_t index) const;
};

Discovered discover(const Setup& setup, const Configuration& configuration, const std::string& program);

// Whether the C library's start-up (or the dynamic loader) makes the call,
// before main.
bool beforeMain(const Call& call, const std::string& image);

// Whether the dynamic loader makes the call on its own, before any code of
// the program's file has run: loading the libraries it needs. None of the
// program's code can answer a fault there.
bool byLoader(const Call& call, const std::string& image);

// The function of ours or the C library's that made the call: the first
// frame below the system call's own wrapper.
std::string madeBy(const Call& call);

}  // namespace sweep
