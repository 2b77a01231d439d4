// The sweep's runs, planned from what discovery found.

#include "plan.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "calls.hpp"
#include "harness/text.hpp"

namespace sweep {

namespace {

std::string whenClause(std::size_t index, bool onward) {
    return ":when=" + std::to_string(index) + (onward ? "+" : "");
}

// What strace must show of every run for what standard output did: the
// writes and closes, and the opens that may give a file standard output's
// number where it was closed, by whichever names the run makes them; and
// the waits that reap the processes the program starts.
std::string outputCalls(const Discovered& discovered) {
    std::string names{"write,close"};
    for (std::string const& name : discovered.names()) {
        if (name != "write" && name != "close" &&
            (isOfKind(name, "write") || isOfKind(name, "close") || isOfKind(name, "open") ||
             isOfKind(name, "wait"))) {
            names += "," + name;
        }
    }
    return names;
}

std::string processName(std::size_t process) {
    return process == 0 ? "the program" : process == 1 ? "its child" : "its child " + std::to_string(process);
}

// The calls of processes other than `process` that a fault on its
// `index`-th call of `name` lands on too, in words.
std::string alsoHit(const Discovered& discovered, const std::string& name, std::size_t index,
                    std::size_t process) {
    std::string words;
    for (std::size_t other = 0; other < discovered.byProcess.size(); ++other) {
        Call const* const call = discovered.find(name, index, other);
        if (other != process && call != nullptr) {
            words += (words.empty() ? "" : ", ") + processName(other) + "'s #" + std::to_string(index) +
                     " (" + name + "(" + call->argument(0) + ", ...) in " + madeBy(*call) + ")";
        }
    }
    return words;
}

std::vector<std::string> injectionOptions(const Job& job) {
    std::vector<std::string> options{"-s", "64", "-e", "trace=" + job.traced};
    for (std::string const& inject : job.injects) {
        options.emplace_back("-e");
        options.push_back("inject=" + inject);
    }
    return options;
}

std::vector<Injection> injectionsIn(const Log& log) {
    std::vector<Injection> injections;
    for (Call const& call : log.calls) {
        if (call.injected) {
            Kind const* const kind = sweptKind(call.name);
            injections.push_back({kind != nullptr ? kind->name : call.name, call.argument(0),
                                  isOfKind(call.name, "write") ? unquoted(call.argument(1)) : "",
                                  errorOf(call), call.process});
        }
    }
    return injections;
}

// Memory running out for good from one call on: from then on every brk is
// refused (the break stays where it is) and every mmap fails with ENOMEM.
void planExhaustion(const Setup& setup, std::size_t which, const Discovered& discovered,
                    const std::string& output, std::vector<Job>& jobs) {
    if (!setup.fixedBreaks) {
        return;
    }
    // Of each name so far, and the break, in each process: the one a child
    // starts with is the program's when it started it.
    std::map<std::pair<std::size_t, std::string>, std::size_t> made;
    std::map<std::size_t, std::string> lastBreaks;
    std::vector<Job> planned;
    for (Call const& call : discovered.log.calls) {
        std::string const& lastBreak = lastBreaks.try_emplace(call.process, lastBreaks[0]).first->second;
        bool const isBreak = isOfKind(call.name, "break");
        if (!isBreak && !isOfKind(call.name, "map")) {
            continue;
        }
        // The loader's calls count in strace's numbering, but memory does not
        // run out from one of them on: where the loader cannot map what it
        // loads it gives up, as each of its calls failed alone shows.
        // A query of the break cannot be refused.
        bool const left = (isBreak && call.argument(0) == "NULL") || byLoader(call, discovered.image);
        // Memory that runs out from a child's call on, where the program's
        // call of that number comes before the child starts, runs out in
        // the program first: that is the program's own run, planned already.
        bool const programFirst =
            call.process != 0 &&
            discovered.before(call.name, made[{call.process, call.name}] + 1, 0, call.process);
        if (!left && !programFirst && !lastBreak.empty()) {
            Job job;
            job.configuration = which;
            job.call = "memory";
            job.process = call.process;
            job.index = planned.size() + 1;
            job.fault = "exhausted";
            job.onward = true;
            job.hit = call.name;
            job.hitIndex = made[{call.process, call.name}] + 1;
            job.startUp = discovered.startUp(call);
            job.where = madeBy(call);
            job.first = call.argument(0);
            // Every allocating call of the process from this one on, by
            // the names it makes them. (The other processes' calls of the
            // same numbers fail as well: strace counts each process's
            // calls apart.)
            std::string tampered;
            for (auto const& [name, positions] : discovered.byProcess.at(call.process)) {
                std::size_t const from = made[{call.process, name}] + 1;
                if (isOfKind(name, "break")) {
                    std::string inject = name;
                    inject.append(":retval=").append(lastBreak).append(whenClause(from, true));
                    job.injects.push_back(std::move(inject));
                } else if (isOfKind(name, "map")) {
                    job.injects.push_back(name + ":error=ENOMEM" + whenClause(from, true));
                } else {
                    continue;
                }
                tampered += "," + name;
            }
            job.traced = output + tampered;
            planned.push_back(std::move(job));
        }
        ++made[{call.process, call.name}];
        if (isBreak) {
            lastBreaks[call.process] = call.result;
        }
    }
    for (Job& job : planned) {
        job.count = planned.size();
        jobs.push_back(std::move(job));
    }
}

void leaveAlone(std::map<std::string, LeftAlone>& leftAlone, const std::string& name, std::size_t count,
                std::string_view why) {
    LeftAlone& entry = leftAlone[name];
    entry.most = std::max(entry.most, count);
    entry.why = why;
}

}  // namespace

Plan plan(const Setup& setup, const std::vector<Configuration>& list, const std::vector<Discovered>& runs) {
    Plan planned;
    for (std::size_t which = 0; which < list.size(); ++which) {
        Discovered const& discovered = runs.at(which);
        // The run with no fault at all comes first: the output itself must
        // keep the contract.
        Job none;
        none.configuration = which;
        none.call = "none";
        none.fault = "none";
        planned.jobs.push_back(none);
        if (discovered.seen.hung || !discovered.seen.signal.empty()) {
            continue;  // a run that never ends well by itself has nothing to sweep
        }
        std::string const output = outputCalls(discovered);
        std::map<std::string, std::size_t> skippedHere;
        for (std::string const& name : discovered.names()) {
            Kind const* const kind = sweptKind(name);
            std::size_t most = 0;
            for (std::size_t process = 0; process < discovered.byProcess.size(); ++process) {
                most = std::max(most, discovered.count(name, process));
            }
            if (kind == nullptr) {
                std::string_view const why = whyNotSwept(name);
                if (why.empty()) {
                    auto const maker = std::find_if(discovered.log.calls.begin(), discovered.log.calls.end(),
                                                    [&](const Call& call) { return call.name == name; });
                    planned.unknown.try_emplace(name, madeBy(*maker));
                } else {
                    leaveAlone(planned.leftAlone, name, most, why);
                }
                continue;
            }
            // Each number once, in the first process that makes a call of
            // it: the fault lands on the others' calls of that number too
            // (strace counts each process's calls apart, and has no way to
            // fail one process's call alone), where they still start.
            for (std::size_t index = 1; index <= most; ++index) {
                std::size_t process = 0;
                while (discovered.count(name, process) < index) {
                    ++process;
                }
                Call const& call = *discovered.find(name, index, process);
                std::string refusal;
                if (kind->name == "break") {
                    // A query of the break (brk(NULL)) cannot be refused, and
                    // the break a refusal leaves is the one before the call.
                    Call const* const previous = discovered.find(name, index - 1, process);
                    if (call.argument(0) == "NULL" || previous == nullptr || !setup.fixedBreaks) {
                        ++skippedHere[call.argument(0) == "NULL" ? name + "(NULL)"
                                                                 : name + ", its break unknown"];
                        continue;
                    }
                    refusal = "retval=" + previous->result;
                }
                for (Fault const& fault : kind->faults) {
                    for (bool const onward : {false, true}) {
                        std::string inject = name + ":" + (refusal.empty() ? "error=" + fault.name : refusal);
                        if (!fault.signal.empty()) {
                            inject += ":signal=" + fault.signal;
                        }
                        inject += whenClause(index, onward);
                        Job job;
                        job.configuration = which;
                        job.call = name;
                        job.process = process;
                        job.index = index;
                        job.count = discovered.count(name, process);
                        job.alsoHits = alsoHit(discovered, name, index, process);
                        job.fault = fault.name;
                        job.onward = onward;
                        job.injects = {inject};
                        job.traced = output;
                        job.traced.append(",").append(name);
                        job.hit = name;
                        job.hitIndex = index;
                        job.startUp = discovered.startUp(call);
                        job.loader = byLoader(call, discovered.image);
                        job.where = madeBy(call);
                        job.first = call.argument(0);
                        planned.jobs.push_back(std::move(job));
                    }
                }
            }
        }
        planExhaustion(setup, which, discovered, output, planned.jobs);
        for (auto const& [name, count] : skippedHere) {
            leaveAlone(planned.leftAlone, name, count,
                       "a query of the break, or a break whose refusal cannot be told");
        }
    }
    return planned;
}

Result runJob(const Setup& setup, const Configuration& configuration, const Job& job,
              const Discovered& discovered) {
    Result result;
    if (job.call == "none") {
        result.reached = true;
        result.broken =
            brokenClauses(outputFrom(discovered.log), {}, discovered.seen, TraceLeftOut::OnlyWithoutMemory);
        for (std::string& problem : processProblems(discovered.log)) {
            result.broken.push_back(std::move(problem));
        }
        if ((outputFrom(discovered.log).blockError != 0) != configuration.raises) {
            result.broken.emplace_back(configuration.raises
                                           ? "the routine's block write went through: the report is untested"
                                           : "the routine's block write failed where it should not have");
        }
        result.finished.seen = discovered.seen;
        result.finished.command = "strace -k" + redirection(configuration);
        return result;
    }
    result.finished = runTraced(setup, configuration, setup.hello, injectionOptions(job));
    result.injections = injectionsIn(result.finished.log);
    result.reached = !result.injections.empty();
    if (result.reached) {
        // The first fault in the job's process is the call it was meant
        // for; those in the others land on their calls of the same number.
        Call const* const expected = discovered.find(job.hit, job.hitIndex, job.process);
        auto const landed =
            std::find_if(result.injections.begin(), result.injections.end(),
                         [&](const Injection& injection) { return injection.process == job.process; });
        result.sameCall = expected != nullptr && landed != result.injections.end() &&
                          isOfKind(job.hit, landed->call) &&
                          (!firstArgumentRepeats(job.hit) || landed->descriptor == expected->argument(0));
    }
    result.broken = brokenClauses(outputFrom(result.finished.log), result.injections, result.finished.seen,
                                  TraceLeftOut::OnlyWithoutMemory);
    // The program opens nothing but its own image and its debug file, which
    // only the report reads, after the routine's first write. What the
    // dynamic loader and the C library's start-up open before main (the
    // libraries, in a dynamically linked build, wherever they search for
    // them) comes before any write.
    // Once standard error refused the probe the report has nowhere to go:
    // it is not even built, so nothing is opened to read its trace.
    std::vector<Opened> opened;
    bool written = false;
    bool probeRefused = false;
    for (Call const& call : result.finished.log.calls) {
        written = written || isOfKind(call.name, "write");
        if (written && isOfKind(call.name, "open")) {
            std::string path = unquoted(call.argument(call.name == "open" ? 0 : 1));
            if (probeRefused) {
                result.broken.push_back("opened " + hello::test::shown(path) +
                                        " after standard error refused the probe");
            }
            opened.push_back({std::move(path), call.process});
        }
        probeRefused = probeRefused || (call.injected && call.process == 0 && isOfKind(call.name, "write") &&
                                        call.argument(0) == "2" && unquoted(call.argument(1)) == "\n");
    }
    if (std::string problem = openedProblem(opened); !problem.empty()) {
        result.broken.push_back(std::move(problem));
    }
    for (std::string& problem : processProblems(result.finished.log)) {
        result.broken.push_back(std::move(problem));
    }
    return result;
}

std::vector<std::string> processProblems(const Log& log) {
    std::vector<std::string> problems;
    if (log.processes.empty()) {
        return problems;
    }
    Ending const& program = log.processes.front();
    for (std::size_t process = 1; process < log.processes.size(); ++process) {
        Ending const& child = log.processes.at(process);
        std::string const pid = std::to_string(child.pid);
        if (child.order < 0 || (program.order >= 0 && child.order > program.order)) {
            problems.push_back("process " + pid + ", which the program started, outlived it");
        }
        bool const reaped = std::any_of(log.calls.begin(), log.calls.end(), [&](const Call& call) {
            return call.process == 0 && isOfKind(call.name, "wait") &&
                   (call.argument(0) == pid || call.argument(1) == pid) &&
                   (call.result == pid || call.injected || (call.name == "waitid" && call.result == "0"));
        });
        if (!reaped) {
            problems.push_back("process " + pid + ", which the program started, was never reaped by it");
        }
    }
    return problems;
}

std::vector<std::string> unreached(const std::vector<Configuration>& list, const std::vector<Job>& jobs,
                                   const std::vector<Result>& results, const std::vector<Discovered>& runs) {
    // By configuration, call, number and process: whether a run failed it.
    std::map<std::tuple<std::size_t, std::string, std::size_t, std::size_t>, bool> reached;
    for (std::size_t item = 0; item < jobs.size(); ++item) {
        Job const& job = jobs.at(item);
        Kind const* const kind = sweptKind(job.call);
        if (kind == nullptr) {
            continue;  // no fault, or memory running out
        }
        Discovered const& discovered = runs.at(job.configuration);
        for (std::size_t other = 0; other < discovered.byProcess.size(); ++other) {
            if (other == job.process || discovered.find(job.call, job.index, other) == nullptr) {
                continue;
            }
            bool& flag = reached[{job.configuration, job.call, job.index, other}];
            auto const& injections = results.at(item).injections;
            flag = flag || std::any_of(injections.begin(), injections.end(), [&](const Injection& injection) {
                       return injection.process == other && injection.call == kind->name;
                   });
        }
    }
    std::vector<std::string> missed;
    for (auto const& [key, flag] : reached) {
        auto const& [configuration, call, index, process] = key;
        if (!flag) {
            missed.push_back("[" + list.at(configuration).name + "] " + call + " #" + std::to_string(index) +
                             " in " + processName(process));
        }
    }
    return missed;
}

void attribute(const Setup& setup, const Configuration& configuration, const Job& job,
               const Discovered& cDiscovered, Result& result) {
    // The dynamic loader exits with 127 where it cannot load what the
    // program needs, before any of the program's code has run.
    constexpr int loaderGaveUp = 127;
    if (job.loader && result.finished.seen.status == loaderGaveUp && result.finished.seen.signal.empty()) {
        result.brokenByC = {"the dynamic loader gave up before the program started"};
        result.cLibrary = true;
        return;
    }
    Call const* const call = cDiscovered.find(job.hit, job.hitIndex);
    bool const madeThere = call != nullptr && madeBy(*call) == job.where &&
                           (job.loader ? byLoader(*call, cDiscovered.image) : cDiscovered.startUp(*call));
    if (!madeThere) {
        return;  // not a call the C library makes at start-up: the program's own
    }
    Finished const c = runTraced(setup, configuration, setup.cProgram, injectionOptions(job));
    result.brokenByC = brokenByCProgram(cDiscovered.seen, c.seen);
    result.cLibrary = !result.brokenByC.empty();
}

}  // namespace sweep
