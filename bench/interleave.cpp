// Runs several programs in interleaved rounds (A B C ... C A B ...), so that
// a slow moment of the machine falls on all of them alike, each round in an
// order of its own, and prints one line per program, in the order given: its
// median wall time per run in microseconds, its median peak resident memory
// in KiB, and its median private memory at exit in KiB. Every program gets
// this program's own environment.
//
//   interleave ROUNDS -- PROGRAM [ARG...] -- PROGRAM [ARG...] ...
//
// Memory is read from /proc when the program exits (stopped there under
// ptrace, in runs apart from the timed ones). The private memory (RssAnon:
// the pages the program wrote, its own copies of relocated data included) is
// the figure that counts: the peak resident size (VmHWM) is mostly page
// cache that the kernel maps around each touched page, shared with every
// other process and moving with the cache's history. The ru_maxrss that
// wait4 and /usr/bin/time report also counts the pages of the process that
// forked it before its exec, which for programs this small is most of the
// figure.

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

double runOnce(const std::vector<char*>& argv, const posix_spawn_file_actions_t* actions) {
    auto const start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.front(), actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv.front());
        std::exit(2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto const elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>{elapsed}.count();
}

struct Memory {
    long peak = -1;     // VmHWM: all resident pages, file-backed ones included
    long private_ = -1;  // RssAnon at exit: the pages the program made its own
};

Memory peakMemory(const std::vector<char*>& argv) {
    pid_t const pid = fork();
    if (pid == 0) {
        int const devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv.front(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);  // stopped after the exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    Memory memory;
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream statusFile{"/proc/" + std::to_string(pid) + "/status"};
            for (std::string line; std::getline(statusFile, line);) {
                if (line.starts_with("VmHWM:")) {
                    memory.peak = std::strtol(line.c_str() + 6, nullptr, 10);
                } else if (line.starts_with("RssAnon:")) {
                    memory.private_ = std::strtol(line.c_str() + 8, nullptr, 10);
                }
            }
        }
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    }
    return memory;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4 || std::string_view{argv[2]} != "--") {
        static_cast<void>(std::fputs("usage: interleave ROUNDS -- PROGRAM [ARG...] [-- PROGRAM ...]\n", stderr));
        return 2;
    }
    long const rounds = std::strtol(argv[1], nullptr, 10);
    std::vector<std::vector<char*>> programs;
    for (int index = 2; index < argc; ++index) {
        if (std::string_view{argv[index]} == "--") {
            programs.emplace_back();
        } else {
            programs.back().push_back(argv[index]);
        }
    }
    for (auto& program : programs) {
        program.push_back(nullptr);
    }

    // The programs write to /dev/null: the cost measured is theirs, not a
    // terminal's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // A program that always ran right after the same one would pay for what
    // that one left in the caches; a fixed seed gives every run the same
    // orders, so that two runs differ by the machine only.
    std::vector<std::size_t> order(programs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 shuffler{1};

    std::vector<std::vector<double>> times(programs.size());
    for (auto& program : programs) {
        runOnce(program, &actions);  // warm the page cache
    }
    for (long round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t const index : order) {
            times[index].push_back(runOnce(programs[index], &actions));
        }
    }
    std::vector<std::vector<long>> peaks(programs.size());
    std::vector<std::vector<long>> privates(programs.size());
    for (int round = 0; round < 15; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (std::size_t const index : order) {
            Memory const memory = peakMemory(programs[index]);
            peaks[index].push_back(memory.peak);
            privates[index].push_back(memory.private_);
        }
    }
    auto median = [](auto& samples) {
        std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
        return samples[samples.size() / 2];
    };
    for (std::size_t index = 0; index < programs.size(); ++index) {
        std::printf("%.1f %ld %ld\n", median(times[index]), median(peaks[index]), median(privates[index]));
    }
    posix_spawn_file_actions_destroy(&actions);
    return 0;
}
