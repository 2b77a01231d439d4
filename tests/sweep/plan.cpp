// The sweep's runs, planned from what discovery found.

#include "plan.hpp"

#include <algorithm>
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
// number where it was closed, by whichever names the run makes them.
std::string outputCalls(const Discovered& discovered) {
    std::string names{"write,close"};
    for (auto const& [name, positions] : discovered.byName) {
        if (name != "write" && name != "close" &&
            (isOfKind(name, "write") || isOfKind(name, "close") || isOfKind(name, "open"))) {
            names += "," + name;
        }
    }
    return names;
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
                                  errorOf(call)});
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
    std::map<std::string, std::size_t> made;  // of each name so far
    std::string lastBreak;
    std::vector<Job> planned;
    for (Call const& call : discovered.log.calls) {
        bool const isBreak = isOfKind(call.name, "break");
        if (!isBreak && !isOfKind(call.name, "map")) {
            continue;
        }
        // The loader's calls count in strace's numbering, but memory does not
        // run out from one of them on: where the loader cannot map what it
        // loads it gives up, as each of its calls failed alone shows.
        // A query of the break cannot be refused.
        bool const left = (isBreak && call.argument(0) == "NULL") || byLoader(call, discovered.image);
        if (!left && !lastBreak.empty()) {
            Job job;
            job.configuration = which;
            job.call = "memory";
            job.index = planned.size() + 1;
            job.fault = "exhausted";
            job.onward = true;
            job.hit = call.name;
            job.hitIndex = made[call.name] + 1;
            job.startUp = beforeMain(call, discovered.image);
            job.where = madeBy(call);
            job.first = call.argument(0);
            // Every allocating call of the run from this one on, by the
            // names the run makes them.
            std::string tampered;
            for (auto const& [name, positions] : discovered.byName) {
                if (isOfKind(name, "break")) {
                    std::string inject = name;
                    inject.append(":retval=").append(lastBreak).append(whenClause(made[name] + 1, true));
                    job.injects.push_back(std::move(inject));
                } else if (isOfKind(name, "map")) {
                    job.injects.push_back(name + ":error=ENOMEM" + whenClause(made[name] + 1, true));
                } else {
                    continue;
                }
                tampered += "," + name;
            }
            job.traced = output + tampered;
            planned.push_back(std::move(job));
        }
        ++made[call.name];
        if (isBreak) {
            lastBreak = call.result;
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
        for (auto const& [name, positions] : discovered.byName) {
            Kind const* const kind = sweptKind(name);
            if (kind == nullptr) {
                std::string_view const why = whyNotSwept(name);
                if (why.empty()) {
                    Call const& call = *discovered.find(name, 1);
                    planned.unknown.try_emplace(name, madeBy(call));
                } else {
                    leaveAlone(planned.leftAlone, name, positions.size(), why);
                }
                continue;
            }
            for (std::size_t index = 1; index <= positions.size(); ++index) {
                Call const& call = *discovered.find(name, index);
                std::string refusal;
                if (kind->name == "break") {
                    // A query of the break (brk(NULL)) cannot be refused, and
                    // the break a refusal leaves is the one before the call.
                    Call const* const previous = discovered.find(name, index - 1);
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
                        job.index = index;
                        job.count = positions.size();
                        job.fault = fault.name;
                        job.onward = onward;
                        job.injects = {inject};
                        job.traced = output;
                        job.traced.append(",").append(name);
                        job.hit = name;
                        job.hitIndex = index;
                        job.startUp = beforeMain(call, discovered.image);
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
        result.broken = brokenClauses(outputFrom(discovered.log), {}, discovered.seen);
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
        Call const* const expected = discovered.find(job.hit, job.hitIndex);
        Injection const& landed = result.injections.front();
        result.sameCall = expected != nullptr && isOfKind(job.hit, landed.call) &&
                          landed.descriptor == expected->argument(0);
    }
    result.broken = brokenClauses(outputFrom(result.finished.log), result.injections, result.finished.seen);
    // The program opens nothing but its own image and its debug file, which
    // only the report reads, after the routine's first write. What the
    // dynamic loader and the C library's start-up open before main (the
    // libraries, in a dynamically linked build, wherever they search for
    // them) comes before any write.
    // Once standard error refused the probe the report has nowhere to go:
    // it is not even built, so nothing is opened to read its trace.
    std::vector<std::string> opened;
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
            opened.push_back(std::move(path));
        }
        probeRefused = probeRefused || (call.injected && isOfKind(call.name, "write") &&
                                        call.argument(0) == "2" && unquoted(call.argument(1)) == "\n");
    }
    if (std::string problem = openedProblem(opened); !problem.empty()) {
        result.broken.push_back(std::move(problem));
    }
    return result;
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
    bool const madeThere =
        call != nullptr && madeBy(*call) == job.where &&
        (job.loader ? byLoader(*call, cDiscovered.image) : beforeMain(*call, cDiscovered.image));
    if (!madeThere) {
        return;  // not a call the C library makes at start-up: the program's own
    }
    Finished const c = runTraced(setup, configuration, setup.cProgram, injectionOptions(job));
    result.brokenByC = brokenByCProgram(cDiscovered.seen, c.seen);
    result.cLibrary = !result.brokenByC.empty();
}

}  // namespace sweep
