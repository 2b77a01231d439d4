#pragma once

// The sweep's runs: from what discovery found, every call of the kinds
// swept failed with each of its errors, once and from then on, and memory
// running out from each allocation on; each run checked against the
// contract.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "contract.hpp"
#include "discovery.hpp"
#include "traced_run.hpp"

namespace sweep {

struct Job {
    std::size_t configuration = 0;
    std::string call;  // the system call, "memory" (every allocation) or "none"
    // The process whose call it is: 0 the program, 1 the child it starts to
    // name its trace's frames, ... strace numbers each process's calls of a
    // name apart, so the fault lands on the call of that number in every
    // process that makes as many (`alsoHits`).
    std::size_t process = 0;
    std::size_t index = 0;             // the call's number among those of its name in its process, from 1
    std::size_t count = 0;             // how many of that name the process makes
    std::string alsoHits;              // the other processes' calls it lands on, in words
    std::string fault;                 // the error's name, "refused" (brk) or "exhausted" (memory)
    bool onward = false;               // this call and every later one of its name fail
    std::vector<std::string> injects;  // for strace's -e inject=
    std::string traced;                // the calls strace shows: the output's and those tampered with
    std::string hit;                   // the call the fault lands on first
    std::size_t hitIndex = 0;          // and its number among its name
    bool startUp = false;
    bool loader = false;  // the dynamic loader makes the call, before the program's code runs
    std::string where;    // the function that made the call
    std::string first;    // the call's first argument, as discovered
};

// The calls a run made that the sweep leaves alone, by name: the most in
// any one run, and why.
struct LeftAlone {
    std::size_t most = 0;
    std::string why;
};

struct Plan {
    std::vector<Job> jobs;
    std::map<std::string, LeftAlone> leftAlone;
    // Calls the sweep knows nothing of, with where one was made: a C library
    // that makes a call by a new name must not go unswept without a word.
    std::map<std::string, std::string> unknown;
};

Plan plan(const Setup& setup, const std::vector<Configuration>& list, const std::vector<Discovered>& runs);

struct Result {
    std::vector<std::string> broken;
    std::vector<Injection> injections;
    bool reached = false;
    bool sameCall = true;
    std::vector<std::string> brokenByC;
    bool cLibrary = false;
    Finished finished;
};

Result runJob(const Setup& setup, const Configuration& configuration, const Job& job,
              const Discovered& discovered);

// What is wrong with the processes of the run, in words: each that the
// program started must have ended before it, and been reaped by its wait
// (unless strace made that wait fail): nothing outlives the run.
std::vector<std::string> processProblems(const Log& log);

// The calls of the runs' other processes that no run failed, in words: a
// fault lands on every process's call of its number, but where it keeps
// the program from starting its child (the child's stack cannot be
// mapped), the child's call of that number is never reached.
std::vector<std::string> unreached(const std::vector<Configuration>& list, const std::vector<Job>& jobs,
                                   const std::vector<Result>& results, const std::vector<Discovered>& runs);

// A start-up fault that broke the contract is the C library's when the plain
// C program, given the same fault at the same start-up call, breaks too; a
// fault in the dynamic loader's own calls is the loader's when it gave up
// loading the program.
void attribute(const Setup& setup, const Configuration& configuration, const Job& job,
               const Discovered& cDiscovered, Result& result);

}  // namespace sweep
