#pragma once

// One run of a program under strace, its standard output on one of the
// objects the sweep puts it on, and what the run left.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "contract.hpp"
#include "harness/process.hpp"
#include "strace_log.hpp"

namespace sweep {

struct Configuration {
    std::string name;
    std::string what;
    hello::test::Output output = hello::test::Output::File;
    std::string behaviour;  // Output::TestFile: the file's behaviours, which its name gives
    bool raises = false;    // the routine's block write comes up short here
};

// The kernel's objects, or with `fuse` the files of the tests' file system
// mounted there, whose names say how they fail.
std::vector<Configuration> configurations(const std::filesystem::path& fuse);

struct Setup {
    std::string strace;
    std::filesystem::path fuse;  // where the tests' file system is mounted, if it is
    std::string hello;
    std::string cProgram;
    std::filesystem::path work;
    std::chrono::milliseconds watchdog{5000};
    bool fixedBreaks = false;  // address randomization is off, so breaks repeat
};

struct Finished {
    Seen seen;
    Log log;
    std::string command;  // the strace command line, to run it again by hand
};

// Runs `program` under strace with `options`, standard output on the
// configuration's object and standard error on a pipe of ours.
Finished runTraced(const Setup& setup, const Configuration& configuration, const std::string& program,
                   const std::vector<std::string>& options);

// How a shell would give the program this standard output, for messages.
std::string redirection(const Configuration& configuration);

// What standard output did to the program, as the run's log shows it.
Output outputFrom(const Log& log);

}  // namespace sweep
