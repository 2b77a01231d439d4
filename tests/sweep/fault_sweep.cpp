// The fault sweep: the release program is run again and again under strace,
// each run making one system call fail (the n-th call of one kind, with one
// error that call can really return there), or that call and every later one
// of its kind, or all memory from one allocation on, until every call of the
// output and report paths has failed with each of its errors; after each run
// the contract a caller relies on is checked (contract.cpp).
//
// Faults that land before main, in the C library's own start-up, are told
// apart: where such a fault breaks the contract, the same fault is injected
// into a plain C program that writes the same line, and when that program
// breaks too, the fault is the C library's, not the program's.

#include <sched.h>
#include <sys/personality.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calls.hpp"
#include "contract.hpp"
#include "discovery.hpp"
#include "harness/process.hpp"
#include "harness/text.hpp"
#include "plan.hpp"
#include "strace_log.hpp"
#include "summary.hpp"
#include "traced_run.hpp"

namespace sweep {

namespace {

// What CTest reads as a skipped test.
constexpr int skipped = 77;

template <typename Work>
void inParallel(std::size_t count, unsigned workers, Work work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&] {
            for (std::size_t item = next++; item < count; item = next++) {
                try {
                    work(item);
                } catch (...) {
                    std::lock_guard const guard{failureLock};
                    failure = std::current_exception();
                    next = count;
                }
            }
        });
    }
    threads.clear();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

unsigned processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

// ---------------------------------------------------------------------------
// The command line.

struct Options {
    Setup setup;
    std::string only;  // one case: configuration,call,fault,selector
    std::string skip;
    unsigned jobs = 0;
};

std::string findInPath(const std::string& name) {
    char const* const path = std::getenv("PATH");
    std::string_view directories{path != nullptr ? path : "/usr/bin:/bin"};
    while (!directories.empty()) {
        std::size_t const colon = directories.find(':');
        std::filesystem::path const candidate = std::filesystem::path{directories.substr(0, colon)} / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        directories.remove_prefix(colon == std::string_view::npos ? directories.size() : colon + 1);
    }
    return {};
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> const words(argv + 1, argv + argc);
    for (std::size_t index = 0; index + 1 < words.size(); index += 2) {
        std::string const& name = words.at(index);
        std::string const& value = words.at(index + 1);
        if (name == "--hello") {
            options.setup.hello = value;
        } else if (name == "--c-program") {
            options.setup.cProgram = value;
        } else if (name == "--work") {
            options.setup.work = value;
        } else if (name == "--strace") {
            options.setup.strace = value;
        } else if (name == "--fuse") {
            options.setup.fuse = value;
        } else if (name == "--case") {
            options.only = value;
        } else if (name == "--skip") {
            options.skip = value;
        } else if (name == "--jobs") {
            options.jobs = static_cast<unsigned>(std::stoul(value));
        } else {
            throw std::runtime_error{"unknown option " + name};
        }
    }
    if (words.size() % 2 != 0 || options.setup.hello.empty() || options.setup.cProgram.empty() ||
        options.setup.work.empty()) {
        throw std::runtime_error{
            "usage: hello_fault_sweep --hello PATH --c-program PATH --work DIR [--strace PATH] [--fuse DIR] "
            "[--jobs N] [--case OUTPUT,CALL,FAULT,WHICH] [--skip REASON]"};
    }
    return options;
}

// Why the sweep cannot run here, or nothing when it can.
std::string whyNot(const Options& options) {
    if (!options.skip.empty()) {
        return options.skip;
    }
    if (options.setup.strace.empty()) {
        return "strace is not installed";
    }
    if (!options.setup.fuse.empty() && !hello::test::isTestFileSystem(options.setup.fuse)) {
        return "the tests' file system is not mounted at " + options.setup.fuse.string();
    }
    std::vector<Configuration> const objects = configurations({});
    auto const quiet = std::find_if(objects.begin(), objects.end(), [](const Configuration& object) {
        return object.output == hello::test::Output::NullDevice;
    });
    Finished const probe = runTraced(options.setup, *quiet, options.setup.cProgram, {"-e", "trace=write"});
    if (probe.seen.status != 0 || !probe.seen.err.empty() || probe.log.calls.empty()) {
        return "strace cannot trace here (is ptrace permitted?): " + hello::test::shown(probe.seen.err);
    }
    return {};
}

// One case, chosen by what the call is rather than by its number, so that it
// still finds its call when the program makes calls before it that it did
// not make before, and by what is asked of the kernel rather than by the
// system call one C library asks it by ("status" is newfstatat, fstat or
// statx; see calls.cpp): "#3" (the third of its name), "fd=1" (the first
// whose first argument is 1), "path=/proc/self/exe" (the first that opens
// it), "text=Failed" (the first write whose bytes begin so), "by=allocator"
// (the first made with that function, or that part of the C library, on the
// stack; see calls.cpp).
int runOne(const Setup& setup, const std::vector<Configuration>& list, const std::string& wanted) {
    std::vector<std::string_view> const words = hello::test::fieldsOf(wanted, ',');
    if (words.size() != 4) {
        throw std::runtime_error{"a case is OUTPUT,CALL,FAULT,WHICH: " + wanted};
    }
    auto const configuration = std::find_if(list.begin(), list.end(), [&](const Configuration& candidate) {
        return candidate.name == words.at(0);
    });
    if (configuration == list.end()) {
        std::cout << "SKIPPED: no output " << words.at(0) << " here\n";
        return skipped;
    }
    std::vector<Configuration> const one{*configuration};
    std::vector<Discovered> const runs{discover(setup, one.front(), setup.hello)};
    std::vector<Job> const jobs = plan(setup, one, runs).jobs;
    std::string_view const which = words.at(3);
    // Whether `call`, the `index`-th of its name in its process, is the one
    // asked for.
    auto const callMatches = [&](const Call& call, std::size_t index) {
        if (which.starts_with('#')) {
            return std::to_string(index) == which.substr(1);
        }
        if (which.starts_with("fd=")) {
            return call.argument(0) == which.substr(3);
        }
        if (which.starts_with("path=")) {
            return unquoted(call.argument(call.name == "open" ? 0 : 1)) == which.substr(5);
        }
        if (which.starts_with("text=")) {
            return unquoted(call.argument(1)).starts_with(which.substr(5));
        }
        if (which.starts_with("by=")) {
            return madeWithin(call, which.substr(3));
        }
        return false;
    };
    // Whether the job fails a call of the kind asked for, with the fault
    // asked for.
    auto const ofTheKind = [&](const Job& job) {
        bool const onward = words.at(2).ends_with('+');
        std::string_view const fault = onward ? words.at(2).substr(0, words.at(2).size() - 1) : words.at(2);
        return job.call != "none" && job.call != "memory" && isOfKind(job.call, words.at(1)) &&
               job.fault == fault && job.onward == onward;
    };
    auto const matches = [&](const Job& job) {
        return ofTheKind(job) && callMatches(*runs.front().find(job.call, job.index, job.process), job.index);
    };
    // Whether the call asked for is another process's call of the job's
    // number: the fault lands on both, and on the job's own process's first.
    auto const matchesElsewhere = [&](const Job& job) {
        if (!ofTheKind(job)) {
            return false;
        }
        for (std::size_t process = 0; process < runs.front().byProcess.size(); ++process) {
            Call const* const call = runs.front().find(job.call, job.index, process);
            if (process != job.process && call != nullptr && callMatches(*call, job.index)) {
                return true;
            }
        }
        return false;
    };
    // The first such call the run makes, whatever its name or process.
    auto const position = [&](const Job& job) {
        return runs.front().byProcess.at(job.process).at(job.call).at(job.index - 1);
    };
    auto job = jobs.end();
    bool elsewhere = false;
    for (auto candidate = jobs.begin(); candidate != jobs.end(); ++candidate) {
        if (matches(*candidate) && (job == jobs.end() || position(*candidate) < position(*job))) {
            job = candidate;
        }
        elsewhere = elsewhere || matchesElsewhere(*candidate);
    }
    if (job == jobs.end() && elsewhere) {
        // strace counts each process's calls apart and cannot fail one
        // process's alone: the program's own call of that number (in a
        // dynamically linked program, the loader's opens of its libraries)
        // would fail first, and the child would not even start.
        std::cout << "SKIPPED: on " << configuration->what << " the call " << words.at(1) << " " << which
                  << " is made only by a child, and the program's own call of its number comes first\n";
        return skipped;
    }
    if (job == jobs.end()) {
        std::cout << "FAILED: the run on " << configuration->what << " makes no call " << words.at(1) << " "
                  << which << " to fail with " << words.at(2) << "\n";
        return 1;
    }
    Result const result = runJob(setup, one.front(), *job, runs.front());
    if (!result.reached || !result.sameCall) {
        std::cout << "FAILED: the fault did not land on the call it was meant for\n";
        return 1;
    }
    if (!result.broken.empty()) {
        printOutcome(one.front(), *job, result);
        return 1;
    }
    std::cout << "held: " << describe(one.front(), *job) << "\n  " << result.finished.command << "\n  status "
              << result.finished.seen.status << ", standard error "
              << hello::test::shown(result.finished.seen.err) << '\n';
    return 0;
}

int sweepAll(const Setup& setup, const std::vector<Configuration>& list, unsigned workers) {
    auto const started = std::chrono::steady_clock::now();
    std::vector<Discovered> runs(list.size());
    std::vector<Discovered> cRuns(list.size());
    inParallel(2 * list.size(), workers, [&](std::size_t item) {
        std::size_t const which = item / 2;
        bool const c = item % 2 != 0;
        (c ? cRuns : runs).at(which) = discover(setup, list.at(which), c ? setup.cProgram : setup.hello);
    });
    Plan const planned = plan(setup, list, runs);
    std::vector<Job> const& jobs = planned.jobs;
    std::vector<Result> results(jobs.size());
    inParallel(jobs.size(), workers, [&](std::size_t item) {
        Job const& job = jobs.at(item);
        Configuration const& configuration = list.at(job.configuration);
        Result& result = results.at(item);
        result = runJob(setup, configuration, job, runs.at(job.configuration));
        if (!result.broken.empty() && (job.startUp || job.loader)) {
            attribute(setup, configuration, job, cRuns.at(job.configuration), result);
        }
    });
    auto const took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);

    std::cout << "Fault sweep of " << setup.hello << ": " << jobs.size() << " runs, " << workers
              << " at a time, " << std::fixed << std::setprecision(1) << took.count() << " s\n";
    if (!setup.fixedBreaks) {
        std::cout << "  address space randomization cannot be turned off here: no break is refused, "
                     "and memory never runs out\n";
    }
    for (Configuration const& configuration : list) {
        std::cout << "  " << std::left << std::setw(17) << configuration.name << " standard output on "
                  << configuration.what << '\n';
    }
    std::cout << '\n';

    // Each run that broke the contract, then the table of all of them.
    int status = 0;
    std::size_t cLibrary = 0;
    for (std::size_t item = 0; item < jobs.size(); ++item) {
        Job const& job = jobs.at(item);
        Result const& result = results.at(item);
        Configuration const& configuration = list.at(job.configuration);
        if (!result.reached || !result.sameCall) {
            std::cout << "MISSED " << describe(configuration, job)
                      << ": the fault did not land on the call it was meant for\n  again: "
                      << result.finished.command << '\n';
            status = 1;
        }
        if (!result.broken.empty()) {
            printOutcome(configuration, job, result);
            status = result.cLibrary ? status : 1;
            cLibrary += result.cLibrary ? 1 : 0;
        }
    }
    if (status != 0 || cLibrary != 0) {
        std::cout << '\n';
    }
    printTable(list, jobs, results);
    std::cout << "\nMade but not swept (most in any one run):\n";
    for (auto const& [name, left] : planned.leftAlone) {
        std::cout << "  " << name << " x" << left.most << ": " << left.why << '\n';
    }
    std::vector<std::string> const missed = unreached(list, jobs, results, runs);
    if (!missed.empty()) {
        std::cout << "\nMade but never failed: strace fails each process's call of a number with the "
                     "others', and these are the child's whose number's run never starts it:\n";
        for (std::string const& call : missed) {
            std::cout << "  " << call << '\n';
        }
    }
    // A call of a name the sweep has never met goes unswept only with a
    // word: the C library makes it where it made another before, and the
    // sweep's table of names must learn it (calls.cpp).
    for (auto const& [name, where] : planned.unknown) {
        std::cout << "UNKNOWN call " << name << " (made in " << (where.empty() ? "?" : where)
                  << "): neither swept nor left alone for a reason; add it to calls.cpp\n";
        status = 1;
    }
    std::cout << (status == 0 ? "The contract held on every run but those the C library breaks by itself.\n"
                              : "The contract was broken.\n");
    return status;
}

int runSweep(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    // An error without a number in tests/error_names.h would read from the
    // logs as no error at all, and its runs would check nothing.
    if (std::vector<std::string> const unnamed = unnamedErrors(); !unnamed.empty()) {
        std::string list;
        for (std::string const& name : unnamed) {
            list += (list.empty() ? "" : ", ") + name;
        }
        throw std::runtime_error{"calls.cpp lists errors that tests/error_names.h does not name: " + list};
    }
    if (options.setup.strace.empty()) {
        options.setup.strace = findInPath("strace");
    }
    std::filesystem::create_directories(options.setup.work);
    // With the address space laid out the same in every run, the break a
    // refused brk leaves is the one the discovering run saw.
    options.setup.fixedBreaks = personality(ADDR_NO_RANDOMIZE) != -1;
    std::vector<Configuration> const list = configurations(options.setup.fuse);
    std::string const reason = whyNot(options);
    if (!reason.empty()) {
        std::cout << "SKIPPED: " << reason << '\n';
        return skipped;
    }
    if (!options.only.empty()) {
        return runOne(options.setup, list, options.only);
    }
    unsigned const workers = options.jobs != 0 ? options.jobs : processorsAvailable();
    return sweepAll(options.setup, list, workers);
}

}  // namespace

}  // namespace sweep

int main(int argc, char** argv) {
    try {
        return sweep::runSweep(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "hello_fault_sweep: " << error.what() << '\n';
        return 2;
    }
}
