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

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/personality.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "contract.hpp"
#include "strace_log.hpp"

namespace sweep {

namespace {

// What CTest reads as a skipped test.
constexpr int skipped = 77;

// ---------------------------------------------------------------------------
// What is swept: each call and the errors it can really return where the
// program makes it.

struct Fault {
    std::string name;    // as strace names it (EIO, ...), or "refused" for brk
    std::string signal;  // the signal the kernel sends with this error
};

struct SweptCall {
    std::string name;
    std::vector<Fault> faults;
};

std::vector<Fault> outputFaults(bool withSignals) {
    // A write that meets a gone reader or the file-size limit also gets the
    // signal the kernel sends with it; close gets only the error.
    return {{"EIO", ""},    {"ENOSPC", ""}, {"EPIPE", withSignals ? "SIGPIPE" : ""},
            {"EAGAIN", ""}, {"EDQUOT", ""}, {"EFBIG", withSignals ? "SIGXFSZ" : ""},
            {"EBADF", ""},  {"EINTR", ""}};
}

std::vector<SweptCall> sweptCalls() {
    std::vector<Fault> const memory{{"ENOMEM", ""}};
    std::vector<Fault> const status{{"EIO", ""}, {"ENOMEM", ""}, {"EOVERFLOW", ""}};
    return {
        {"write", outputFaults(true)},
        {"close", outputFaults(false)},
        {"openat", {{"EACCES", ""}, {"EMFILE", ""}, {"ENOENT", ""}, {"EIO", ""}}},
        {"read", {{"EIO", ""}}},
        {"pread64", {{"EIO", ""}}},
        {"lseek", {{"EINVAL", ""}, {"EOVERFLOW", ""}}},
        {"mmap", memory},
        {"munmap", memory},
        // The kernel refuses to move the break by leaving it where it was
        // and returning it; it never returns an error.
        {"brk", {{"refused", ""}}},
        {"newfstatat", status},
        {"fstat", status},
        {"readlink", {{"EACCES", ""}, {"ENOENT", ""}}},
    };
}

// ---------------------------------------------------------------------------
// Where standard output goes.

enum class Sink { File, Pipe, Terminal, NullDevice, FullDevice, Closed, PipeWithoutReader, TestFile };

struct Configuration {
    std::string name;
    std::string what;
    Sink sink = Sink::File;
    std::string behaviour;  // Sink::TestFile: the file's behaviours, which its name gives
    bool raises = false;    // the routine's block write comes up short here
};

// The kernel's objects, or with `fuse` the files of the tests' file system
// mounted there, whose names say how they fail.
std::vector<Configuration> configurations(const std::string& fuse) {
    if (!fuse.empty()) {
        // A block size of 1 byte makes the stream write the text straight to
        // the file: the routine's block write fails, and the report is made.
        return {
            {"fuse-block1", "a file of 1-byte blocks that refuses every write", Sink::TestFile,
             "block1+refuse-EIO", true},
            {"fuse-block1-once", "a file of 1-byte blocks that refuses only the first write", Sink::TestFile,
             "block1+refuse-once-ENOSPC", true},
            {"fuse-close", "a file whose close fails, as on NFS", Sink::TestFile, "close-EIO", false},
            {"fuse-once", "a file that refuses only the first write", Sink::TestFile, "refuse-once-ENOSPC",
             false},
        };
    }
    return {
        {"file", "a regular file", Sink::File, "", false},
        {"pipe", "a pipe", Sink::Pipe, "", false},
        {"terminal", "a terminal, where the stream is line-buffered", Sink::Terminal, "", false},
        {"null", "/dev/null", Sink::NullDevice, "", false},
        {"full", "/dev/full", Sink::FullDevice, "", false},
        {"closed", "a closed descriptor", Sink::Closed, "", false},
        {"no-reader", "a pipe whose reader has gone", Sink::PipeWithoutReader, "", false},
    };
}

// ---------------------------------------------------------------------------
// One traced run.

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

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) noexcept : descriptor_{descriptor} {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : descriptor_{std::exchange(other.descriptor_, -1)} {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(descriptor_, other.descriptor_);
        return *this;
    }
    ~Descriptor() { reset(); }

    [[nodiscard]] int get() const noexcept { return descriptor_; }
    void reset() noexcept {
        if (descriptor_ >= 0) {
            static_cast<void>(::close(descriptor_));
        }
        descriptor_ = -1;
    }

private:
    int descriptor_ = -1;
};

struct Pipe {
    Descriptor read;
    Descriptor write;
};

Pipe makePipe() {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error{std::string{"pipe2: "} + std::strerror(errno)};
    }
    return {Descriptor{ends[0]}, Descriptor{ends[1]}};
}

// A terminal in raw mode, so that the line end reaches the other side as it
// was written. Every descriptor is made close-on-exec at once: other threads
// start processes meanwhile, and a copy of the terminal's side left in one of
// them would keep this one from ever seeing its end.
Pipe makeTerminal() {
    Descriptor master{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    std::array<char, 64> name{};
    if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), name.data(), name.size()) != 0) {
        throw std::runtime_error{std::string{"no terminal: "} + std::strerror(errno)};
    }
    Descriptor slave{::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
    termios settings{};
    if (slave.get() < 0 || tcgetattr(slave.get(), &settings) != 0) {
        throw std::runtime_error{std::string{"no terminal: "} + std::strerror(errno)};
    }
    cfmakeraw(&settings);
    static_cast<void>(tcsetattr(slave.get(), TCSANOW, &settings));
    return {std::move(master), std::move(slave)};
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream const file{path, std::ios::binary};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reads what the pipes carry until the process has ended and both are at
// their end, or until the watchdog's limit; true when the limit was reached.
bool collect(pid_t process, std::chrono::milliseconds limit, Descriptor& err, Descriptor& out,
             std::string& errText, std::string& outText) {
    // Through syscall(2): not every C library's headers declare pidfd_open
    // for C++.
    Descriptor const ended{static_cast<int>(syscall(SYS_pidfd_open, process, 0))};
    if (ended.get() < 0) {
        throw std::runtime_error{std::string{"cannot watch a run (pidfd_open): "} + std::strerror(errno)};
    }
    auto const deadline = std::chrono::steady_clock::now() + limit;
    bool exited = false;
    for (;;) {
        std::vector<pollfd> watched;
        if (!exited) {
            watched.push_back({ended.get(), POLLIN, 0});
        }
        for (Descriptor const* const source : {&err, &out}) {
            if (source->get() >= 0) {
                watched.push_back({source->get(), POLLIN, 0});
            }
        }
        if (watched.empty()) {
            return false;
        }
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        int const ready = poll(watched.data(), watched.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error{std::string{"poll: "} + std::strerror(errno)};
        }
        for (pollfd const& entry : watched) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == ended.get()) {
                exited = true;
                continue;
            }
            Descriptor& source = entry.fd == err.get() ? err : out;
            std::string& text = entry.fd == err.get() ? errText : outText;
            std::array<char, 4096> buffer{};
            ssize_t const got = ::read(entry.fd, buffer.data(), buffer.size());
            if (got > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                source.reset();
            }
        }
    }
}

// Ends strace and the program it runs. A traced program outlives a strace
// that is killed, so it is ended first, found among strace's children.
void endWithChildren(pid_t process) {
    std::string const self = std::to_string(process);
    std::ifstream children{"/proc/" + self + "/task/" + self + "/children"};
    for (pid_t child = 0; children >> child;) {
        static_cast<void>(kill(child, SIGKILL));
    }
    static_cast<void>(kill(process, SIGKILL));
}

std::string quotedForShell(const std::string& word) {
    if (word.find_first_of(" \"'$\\|&;<>()*?") == std::string::npos) {
        return word;
    }
    std::string quoted{"'"};
    for (char const character : word) {
        quoted += character == '\'' ? std::string{"'\\''"} : std::string(1, character);
    }
    return quoted + "'";
}

std::string redirection(const Configuration& configuration) {
    switch (configuration.sink) {
    case Sink::File:
        return " >FILE";
    case Sink::Pipe:
        return " | cat";
    case Sink::Terminal:
        return " (on a terminal)";
    case Sink::NullDevice:
        return " >/dev/null";
    case Sink::FullDevice:
        return " >/dev/full";
    case Sink::Closed:
        return " >&-";
    case Sink::PipeWithoutReader:
        return " | (exec <&-; sleep 1)";
    case Sink::TestFile:
        return " >" + quotedForShell(configuration.behaviour + ".TAG");
    }
    return {};
}

// Runs `program` under strace with `options`, standard output on the
// configuration's sink and standard error on a pipe of ours.
Finished runTraced(const Setup& setup, const Configuration& configuration, const std::string& program,
                   const std::vector<std::string>& options, std::size_t slot) {
    std::filesystem::path const logPath = setup.work / ("run-" + std::to_string(slot) + ".log");
    // A file of the test file system of its own for each run, never used
    // again: such a file remembers a refusal it made, and one that could not
    // be removed (see below) must not be met by a later run.
    static std::atomic<unsigned long> testFiles{0};
    std::filesystem::path const outPath =
        configuration.sink == Sink::TestFile
            ? setup.fuse / (configuration.behaviour + ".sweep" + std::to_string(getpid()) + "-" +
                            std::to_string(testFiles++))
            : setup.work / ("run-" + std::to_string(slot) + ".out");
    std::vector<std::string> words{setup.strace, "-q", "-o", logPath.string()};
    words.insert(words.end(), options.begin(), options.end());
    words.emplace_back("--");
    words.push_back(program);

    Finished finished;
    for (std::size_t index = 0; index < words.size(); ++index) {
        if (index == 2 || index == 3) {
            continue;  // the log's path: a detail of this sweep
        }
        finished.command += (finished.command.empty() ? "" : " ") + quotedForShell(words.at(index));
    }
    finished.command += redirection(configuration);

    Pipe err = makePipe();
    Pipe out;
    Descriptor file;
    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (configuration.sink) {
    case Sink::File:
        file = Descriptor{::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (file.get() < 0) {
            throw std::runtime_error{"cannot make " + outPath.string() + ": " + std::strerror(errno)};
        }
        posix_spawn_file_actions_adddup2(&actions, file.get(), STDOUT_FILENO);
        break;
    case Sink::Pipe:
    case Sink::PipeWithoutReader:
        out = makePipe();
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
        if (configuration.sink == Sink::PipeWithoutReader) {
            out.read.reset();
        }
        break;
    case Sink::Terminal:
        out = makeTerminal();
        posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
        break;
    case Sink::NullDevice:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        break;
    case Sink::FullDevice:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case Sink::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case Sink::TestFile:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    // Nothing else of the sweep's (or of whatever started it) reaches the
    // run, so every run's descriptors are the same.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // Started as from a shell: the signals the program ignores at their
    // defaults, none blocked. It stays in the sweep's process group, so that
    // whatever ends the sweep ends it too.
    posix_spawnattr_t attributes{};
    posix_spawnattr_init(&attributes);
    sigset_t defaults{};
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none{};
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    pid_t process = -1;
    int const spawned =
        posix_spawn(&process, setup.strace.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        throw std::runtime_error{"cannot start " + setup.strace + ": " + std::strerror(spawned)};
    }
    err.write.reset();
    out.write.reset();
    file.reset();

    std::string errText;
    std::string outText;
    finished.seen.hung = collect(process, setup.watchdog, err.read, out.read, errText, outText);
    if (finished.seen.hung) {
        endWithChildren(process);
    }
    int wait = 0;
    static_cast<void>(waitpid(process, &wait, 0));

    finished.log = parseLog(readFile(logPath));
    std::filesystem::remove(logPath);
    if (configuration.sink == Sink::File || configuration.sink == Sink::TestFile) {
        outText = readFile(outPath);
        // On the test file system the unlink may come before the kernel has
        // told it of the last close, and it then refuses (libfuse would hide
        // the file under another name, a rename it does not offer); names of
        // their own keep such leftovers out of later runs' way.
        static_cast<void>(::unlink(outPath.c_str()));
    } else if (configuration.sink == Sink::NullDevice) {
        // What the device took is what the writes that went through carried.
        for (Call const& call : finished.log.calls) {
            if (call.name == "write" && call.argument(0) == "1" && !call.result.starts_with('-')) {
                outText += unquoted(call.argument(1));
            }
        }
    }

    // strace warns on its own standard error, which is the program's, that
    // an address returned for brk would be cut short for a 32-bit process;
    // the program is not one, and the warning is not the program's output.
    std::size_t const lineEnd = errText.find('\n');
    if (lineEnd != std::string::npos && errText.starts_with(setup.strace + ": Injected return value ") &&
        std::string_view{errText}.substr(0, lineEnd).ends_with(" in compat personality")) {
        errText.erase(0, lineEnd + 1);
    }
    finished.seen.out = std::move(outText);
    finished.seen.err = std::move(errText);
    if (finished.log.exited) {
        finished.seen.status = finished.log.status;
    } else if (!finished.log.signal.empty()) {
        finished.seen.signal = finished.log.signal;
    } else if (WIFEXITED(wait)) {
        finished.seen.status = WEXITSTATUS(wait);  // strace's own failure
    } else if (WIFSIGNALED(wait)) {
        finished.seen.signal = strsignal(WTERMSIG(wait));
    }
    return finished;
}

// ---------------------------------------------------------------------------
// Error numbers by the names strace prints.

int errorNamed(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 22> names{{
        {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},   {"EIO", EIO},
        {"ENXIO", ENXIO},   {"EBADF", EBADF},         {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
        {"EACCES", EACCES}, {"EFAULT", EFAULT},       {"ENODEV", ENODEV}, {"EINVAL", EINVAL},
        {"ENFILE", ENFILE}, {"EMFILE", EMFILE},       {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},
        {"ESPIPE", ESPIPE}, {"EROFS", EROFS},         {"EPIPE", EPIPE},   {"EDQUOT", EDQUOT},
        {"ENOSYS", ENOSYS}, {"EOVERFLOW", EOVERFLOW},
    }};
    auto const* const found =
        std::find_if(names.begin(), names.end(), [&](const auto& entry) { return entry.first == name; });
    return found == names.end() ? 0 : found->second;
}

// "-1 EIO (Input/output error)": EIO; 0 for a call that succeeded.
int errorOf(const Call& call) {
    if (!call.result.starts_with("-1 ")) {
        return 0;
    }
    std::string_view const rest = std::string_view{call.result}.substr(3);
    return errorNamed(rest.substr(0, rest.find(' ')));
}

// What standard output did to the program: the error of its first failed
// write or close, and whether the routine's own block write (the text
// without its line end: the stream wrote it straight to the device) failed.
Output outputFrom(const Log& log) {
    Output output;
    for (Call const& call : log.calls) {
        int const error = errorOf(call);
        output.closed = output.closed || (call.name == "close" && call.argument(0) == "1");
        if ((call.name != "write" && call.name != "close") || call.argument(0) != "1" || error == 0) {
            continue;
        }
        if (output.firstError == 0) {
            output.firstError = error;
        }
        if (call.name == "write" && output.blockError == 0 && !unquoted(call.argument(1)).ends_with('\n')) {
            output.blockError = error;
        }
    }
    return output;
}

// ---------------------------------------------------------------------------
// Discovery: every call a run makes, and which of them come before main.

bool beforeMain(const Call& call) {
    // Every call made while main runs (or after it returns, in exit) has the
    // C library's caller of main on its stack; start-up calls do not.
    if (call.frames.empty()) {
        return false;
    }
    return std::none_of(call.frames.begin(), call.frames.end(),
                        [](const std::string& function) { return function == "__libc_start_call_main"; });
}

struct Discovered {
    Log log;
    Seen seen;  // what the caller saw of this run, with no fault injected
    std::map<std::string, std::vector<std::size_t>> byName;  // positions in log.calls

    [[nodiscard]] const Call* find(const std::string& name, std::size_t index) const {
        auto const found = byName.find(name);
        if (found == byName.end() || index == 0 || index > found->second.size()) {
            return nullptr;
        }
        return &log.calls.at(found->second.at(index - 1));
    }
};

Discovered discover(const Setup& setup, const Configuration& configuration, const std::string& program,
                    std::size_t slot) {
    Finished finished = runTraced(setup, configuration, program, {"-k", "-s", "64"}, slot);
    Discovered discovered;
    discovered.log = std::move(finished.log);
    discovered.seen = std::move(finished.seen);
    for (std::size_t position = 0; position < discovered.log.calls.size(); ++position) {
        discovered.byName[discovered.log.calls.at(position).name].push_back(position);
    }
    return discovered;
}

// ---------------------------------------------------------------------------
// The sweep.

struct Job {
    std::size_t configuration = 0;
    std::string call;                  // the kind of call, or "memory": brk and mmap together
    std::size_t index = 0;             // the call's number among those of its kind, from 1
    std::size_t count = 0;             // how many of its kind the run makes
    std::string fault;                 // the error's name, "refused" (brk) or "exhausted" (memory)
    bool onward = false;               // this call and every later one of its kind fail
    std::vector<std::string> injects;  // for strace's -e inject=
    std::string tampered;              // the calls those name
    std::string hit;                   // the call the fault lands on first
    std::size_t hitIndex = 0;          // and its number among its kind
    bool startUp = false;
    std::string where;  // the function that made the call
    std::string first;  // the call's first argument, as discovered
};

struct Result {
    std::vector<std::string> broken;
    std::vector<Injection> injections;
    bool reached = false;
    bool sameCall = true;
    std::vector<std::string> brokenByC;
    bool cLibrary = false;
    Finished finished;
};

std::vector<std::string> injectionOptions(const Job& job) {
    // Writes and closes are traced in every run, for what standard output
    // did; only the calls named are tampered with.
    std::vector<std::string> options{"-s", "64", "-e", "trace=write,close," + job.tampered};
    for (std::string const& inject : job.injects) {
        options.emplace_back("-e");
        options.push_back("inject=" + inject);
    }
    return options;
}

std::string whenClause(std::size_t index, bool onward) {
    return ":when=" + std::to_string(index) + (onward ? "+" : "");
}

std::vector<Injection> injectionsIn(const Log& log) {
    std::vector<Injection> injections;
    for (Call const& call : log.calls) {
        if (call.injected) {
            injections.push_back({call.name, call.argument(0),
                                  call.name == "write" ? unquoted(call.argument(1)) : "", errorOf(call)});
        }
    }
    return injections;
}

// The function of ours or the C library's that made the call: the first
// frame below the system call's own wrapper.
std::string madeBy(const Call& call) {
    auto const made = std::find_if(call.frames.begin(), call.frames.end(), [&](const std::string& function) {
        return !function.empty() && !function.starts_with("__") && function != call.name;
    });
    if (made != call.frames.end()) {
        return *made;
    }
    return call.frames.empty() ? std::string{} : call.frames.front();
}

// Memory running out for good from one call on: from then on every brk is
// refused (the break stays where it is) and every mmap fails with ENOMEM.
void planExhaustion(const Setup& setup, std::size_t which, const Discovered& discovered,
                    std::vector<Job>& jobs) {
    if (!setup.fixedBreaks) {
        return;
    }
    std::size_t breaks = 0;
    std::size_t maps = 0;
    std::string lastBreak;
    std::vector<Job> planned;
    for (Call const& call : discovered.log.calls) {
        bool const isBreak = call.name == "brk";
        if (!isBreak && call.name != "mmap") {
            continue;
        }
        if (isBreak && call.argument(0) == "NULL") {
            ++breaks;
            lastBreak = call.result;
            continue;  // a query cannot be refused
        }
        if (!lastBreak.empty()) {
            Job job{which,
                    "memory",
                    planned.size() + 1,
                    0,
                    "exhausted",
                    true,
                    {},
                    "brk,mmap",
                    call.name,
                    (isBreak ? breaks : maps) + 1,
                    beforeMain(call),
                    madeBy(call),
                    call.argument(0)};
            job.injects = {"brk:retval=" + lastBreak + whenClause(breaks + 1, true),
                           "mmap:error=ENOMEM" + whenClause(maps + 1, true)};
            planned.push_back(std::move(job));
        }
        ++(isBreak ? breaks : maps);
        if (isBreak) {
            lastBreak = call.result;
        }
    }
    for (Job& job : planned) {
        job.count = planned.size();
        jobs.push_back(std::move(job));
    }
}

std::vector<Job> plan(const Setup& setup, const std::vector<Configuration>& list,
                      const std::vector<Discovered>& runs, std::map<std::string, std::size_t>& leftOut) {
    std::vector<Job> jobs;
    std::vector<SweptCall> const swept = sweptCalls();
    for (std::size_t which = 0; which < list.size(); ++which) {
        Discovered const& discovered = runs.at(which);
        // The run with no fault at all comes first: the output itself must
        // keep the contract.
        jobs.push_back({which, "none", 0, 0, "none", false, {}, "", "", 0, false, "", ""});
        if (discovered.seen.hung || !discovered.seen.signal.empty()) {
            continue;  // a run that never ends well by itself has nothing to sweep
        }
        std::map<std::string, std::size_t> skippedHere;
        for (auto const& [name, positions] : discovered.byName) {
            auto const kind = std::find_if(swept.begin(), swept.end(), [&](const SweptCall& candidate) {
                return candidate.name == name;
            });
            if (kind == swept.end()) {
                leftOut[name] = std::max(leftOut[name], positions.size());
                continue;
            }
            for (std::size_t index = 1; index <= positions.size(); ++index) {
                Call const& call = *discovered.find(name, index);
                std::string refusal;
                if (name == "brk") {
                    // A query of the break (brk(NULL)) cannot be refused, and
                    // the break a refusal leaves is the one before the call.
                    Call const* const previous = discovered.find(name, index - 1);
                    if (call.argument(0) == "NULL" || previous == nullptr || !setup.fixedBreaks) {
                        ++skippedHere[call.argument(0) == "NULL" ? "brk(NULL), a query"
                                                                 : "brk, its break unknown"];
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
                        jobs.push_back({which,
                                        name,
                                        index,
                                        positions.size(),
                                        fault.name,
                                        onward,
                                        {inject},
                                        name,
                                        name,
                                        index,
                                        beforeMain(call),
                                        madeBy(call),
                                        call.argument(0)});
                    }
                }
            }
        }
        planExhaustion(setup, which, discovered, jobs);
        for (auto const& [name, count] : skippedHere) {
            leftOut[name] = std::max(leftOut[name], count);
        }
    }
    return jobs;
}

template <typename Work>
void inParallel(std::size_t count, unsigned workers, Work work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    std::vector<std::jthread> threads;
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

Result runJob(const Setup& setup, const Configuration& configuration, const Job& job,
              const Discovered& discovered, std::size_t slot) {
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
    result.finished = runTraced(setup, configuration, setup.hello, injectionOptions(job), slot);
    result.injections = injectionsIn(result.finished.log);
    result.reached = !result.injections.empty();
    if (result.reached) {
        Call const* const expected = discovered.find(job.hit, job.hitIndex);
        Injection const& landed = result.injections.front();
        result.sameCall =
            expected != nullptr && landed.call == job.hit && landed.descriptor == expected->argument(0);
    }
    result.broken = brokenClauses(outputFrom(result.finished.log), result.injections, result.finished.seen);
    // Where the run traces the opens, none may name another file.
    std::vector<std::string> opened;
    for (Call const& call : result.finished.log.calls) {
        if (call.name == "openat" || call.name == "open") {
            opened.push_back(unquoted(call.argument(call.name == "openat" ? 1 : 0)));
        }
    }
    if (std::string problem = openedProblem(opened); !problem.empty()) {
        result.broken.push_back(std::move(problem));
    }
    return result;
}

// A start-up fault that broke the contract is the C library's when the plain
// C program, given the same fault at the same start-up call, breaks too.
void attribute(const Setup& setup, const Configuration& configuration, const Job& job,
               const Discovered& cDiscovered, Result& result, std::size_t slot) {
    Call const* const call = cDiscovered.find(job.hit, job.hitIndex);
    if (call == nullptr || !beforeMain(*call) || madeBy(*call) != job.where) {
        return;  // not a call the C library makes at start-up: the program's own
    }
    Finished const c = runTraced(setup, configuration, setup.cProgram, injectionOptions(job), slot);
    result.brokenByC = brokenByCProgram(cDiscovered.seen, c.seen);
    result.cLibrary = !result.brokenByC.empty();
}

std::string describe(const Configuration& configuration, const Job& job) {
    std::ostringstream text;
    text << "[" << configuration.name << "] ";
    if (job.call == "none") {
        text << "no fault";
        return text.str();
    }
    if (job.call == "memory") {
        text << "memory exhausted from " << job.hit << " #" << job.hitIndex << " on (memory call "
             << job.index << " of " << job.count << ", in " << job.where
             << (job.startUp ? ", before main" : "") << ")";
        return text.str();
    }
    text << job.call << " #" << job.index << " of " << job.count << " (" << job.call << "(" << job.first
         << ", ...) in " << (job.where.empty() ? "?" : job.where) << (job.startUp ? ", before main" : "")
         << ") " << (job.fault == "refused" ? "refused" : "failing with " + job.fault)
         << (job.onward ? ", and every later one" : "");
    return text.str();
}

struct Row {
    std::size_t indices = 0;
    std::size_t errors = 0;
    std::size_t runs = 0;
    std::size_t held = 0;
    std::size_t cLibrary = 0;
    std::size_t broken = 0;
};

void printTable(const std::vector<Configuration>& list, const std::vector<Job>& jobs,
                const std::vector<Result>& results) {
    // Rows in the order the configurations and calls were swept.
    std::vector<std::pair<std::string, Row>> rows;
    std::map<std::string, std::size_t> rowOf;
    std::map<std::string, std::map<std::size_t, bool>> indicesOf;
    std::map<std::string, std::map<std::string, bool>> errorsOf;
    for (std::size_t item = 0; item < jobs.size(); ++item) {
        Job const& job = jobs.at(item);
        Result const& result = results.at(item);
        std::ostringstream key;
        // Writes and closes by descriptor: standard output's, standard
        // error's, the trace reader's.
        bool const byDescriptor = job.call == "write" || job.call == "close";
        key << std::left << std::setw(18) << list.at(job.configuration).name << std::setw(12)
            << (byDescriptor ? job.call + "(" + job.first + ")" : job.call) << std::setw(10)
            << (job.startUp ? "start-up" : "main") << std::setw(8) << (job.onward ? "onward" : "once");
        auto [position, added] = rowOf.try_emplace(key.str(), rows.size());
        if (added) {
            rows.emplace_back(key.str(), Row{});
        }
        Row& row = rows.at(position->second).second;
        indicesOf[key.str()][job.index] = true;
        errorsOf[key.str()][job.fault] = true;
        row.indices = indicesOf[key.str()].size();
        row.errors = errorsOf[key.str()].size();
        ++row.runs;
        if (result.broken.empty()) {
            ++row.held;
        } else if (result.cLibrary) {
            ++row.cLibrary;
        } else {
            ++row.broken;
        }
    }
    std::cout << std::left << std::setw(18) << "output" << std::setw(12) << "call" << std::setw(10) << "made"
              << std::setw(8) << "fails" << std::right << std::setw(8) << "indices" << std::setw(8)
              << "errors" << std::setw(7) << "runs" << std::setw(7) << "held" << std::setw(11) << "C library"
              << std::setw(8) << "broken" << '\n';
    Row total;
    for (auto const& [key, row] : rows) {
        std::cout << key << std::right << std::setw(8) << row.indices << std::setw(8) << row.errors
                  << std::setw(7) << row.runs << std::setw(7) << row.held << std::setw(11) << row.cLibrary
                  << std::setw(8) << row.broken << '\n';
        total.runs += row.runs;
        total.held += row.held;
        total.cLibrary += row.cLibrary;
        total.broken += row.broken;
    }
    std::cout << std::left << std::setw(48) << "all" << std::right << std::setw(8) << "" << std::setw(8) << ""
              << std::setw(7) << total.runs << std::setw(7) << total.held << std::setw(11) << total.cLibrary
              << std::setw(8) << total.broken << '\n';
}

void printOutcome(const Configuration& configuration, const Job& job, const Result& result) {
    if (result.cLibrary) {
        // Listed, not failed: the C library's start-up does the same to any
        // program linked as this one is.
        std::cout << "C library: " << describe(configuration, job) << ": " << result.broken.front()
                  << "; the plain C program: " << result.brokenByC.front() << '\n';
        return;
    }
    std::cout << "BROKEN " << describe(configuration, job) << '\n';
    for (std::string const& clause : result.broken) {
        std::cout << "  - " << clause << '\n';
    }
    std::cout << "  again: " << result.finished.command << '\n';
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
    // FUSE's magic number, as statfs(2) gives it.
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs mounted {};
    if (!options.setup.fuse.empty() &&
        (statfs(options.setup.fuse.c_str(), &mounted) != 0 || mounted.f_type != fuseMagic)) {
        return "the tests' file system is not mounted at " + options.setup.fuse.string();
    }
    Configuration const quiet{"null", "/dev/null", Sink::NullDevice, "", false};
    Finished const probe = runTraced(options.setup, quiet, options.setup.cProgram, {"-e", "trace=write"}, 0);
    if (probe.seen.status != 0 || !probe.seen.err.empty() || probe.log.calls.empty()) {
        return "strace cannot trace here (is ptrace permitted?): " + shown(probe.seen.err);
    }
    return {};
}

std::vector<std::string> fields(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        std::size_t const at = text.find(separator);
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// One case, chosen by what the call is rather than by its number, so that it
// still finds its call when the program makes calls before it that it did
// not make before: "#3" (the third of its kind), "fd=1" (the first whose
// first argument is 1), "path=/proc/self/exe" (the first that opens it),
// "text=Failed" (the first write whose bytes begin so), "by=sysmalloc" (the
// first that function makes).
int runOne(const Setup& setup, const std::vector<Configuration>& list, const std::string& wanted) {
    std::vector<std::string> const words = fields(wanted, ',');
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
    std::vector<Discovered> const runs{discover(setup, one.front(), setup.hello, 0)};
    std::map<std::string, std::size_t> leftOut;
    std::vector<Job> const jobs = plan(setup, one, runs, leftOut);
    std::string const& which = words.at(3);
    auto const matches = [&](const Job& job) {
        bool const onward = words.at(2).ends_with('+');
        std::string const fault = onward ? words.at(2).substr(0, words.at(2).size() - 1) : words.at(2);
        if (job.call != words.at(1) || job.fault != fault || job.onward != onward) {
            return false;
        }
        Call const& call = *runs.front().find(job.call, job.index);
        if (which.starts_with('#')) {
            return std::to_string(job.index) == which.substr(1);
        }
        if (which.starts_with("fd=")) {
            return call.argument(0) == which.substr(3);
        }
        if (which.starts_with("path=")) {
            return unquoted(call.argument(1)) == which.substr(5);
        }
        if (which.starts_with("text=")) {
            return unquoted(call.argument(1)).starts_with(which.substr(5));
        }
        if (which.starts_with("by=")) {
            return madeBy(call) == which.substr(3);
        }
        return false;
    };
    auto const job = std::find_if(jobs.begin(), jobs.end(), matches);
    if (job == jobs.end()) {
        std::cout << "FAILED: the run on " << configuration->what << " makes no call " << words.at(1) << " "
                  << which << " to fail with " << words.at(2) << "\n";
        return 1;
    }
    Result const result = runJob(setup, one.front(), *job, runs.front(), 1);
    if (!result.reached || !result.sameCall) {
        std::cout << "FAILED: the fault did not land on the call it was meant for\n";
        return 1;
    }
    if (!result.broken.empty()) {
        printOutcome(one.front(), *job, result);
        return 1;
    }
    std::cout << "held: " << describe(one.front(), *job) << "\n  " << result.finished.command << "\n  status "
              << result.finished.seen.status << ", standard error " << shown(result.finished.seen.err)
              << '\n';
    return 0;
}

int sweepAll(const Setup& setup, const std::vector<Configuration>& list, unsigned workers) {
    auto const started = std::chrono::steady_clock::now();
    std::vector<Discovered> runs(list.size());
    std::vector<Discovered> cRuns(list.size());
    inParallel(2 * list.size(), workers, [&](std::size_t item) {
        std::size_t const which = item / 2;
        bool const c = item % 2 != 0;
        (c ? cRuns : runs).at(which) =
            discover(setup, list.at(which), c ? setup.cProgram : setup.hello, item);
    });
    std::map<std::string, std::size_t> leftOut;
    std::vector<Job> const jobs = plan(setup, list, runs, leftOut);
    std::vector<Result> results(jobs.size());
    inParallel(jobs.size(), workers, [&](std::size_t item) {
        Job const& job = jobs.at(item);
        Configuration const& configuration = list.at(job.configuration);
        Result& result = results.at(item);
        result = runJob(setup, configuration, job, runs.at(job.configuration), item);
        if (!result.broken.empty() && job.startUp) {
            attribute(setup, configuration, job, cRuns.at(job.configuration), result, item);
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
    std::cout << "\nMade but not swept (most in any one run):";
    char const* separator = " ";
    for (auto const& [name, count] : leftOut) {
        std::cout << separator << name << " x" << count;
        separator = ", ";
    }
    std::cout << "\n";
    std::cout << (status == 0 ? "The contract held on every run but those the C library breaks by itself.\n"
                              : "The contract was broken.\n");
    return status;
}

int runSweep(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    if (options.setup.strace.empty()) {
        options.setup.strace = findInPath("strace");
    }
    std::filesystem::create_directories(options.setup.work);
    // With the address space laid out the same in every run, the break a
    // refused brk leaves is the one the discovering run saw.
    options.setup.fixedBreaks = personality(ADDR_NO_RANDOMIZE) != -1;
    std::vector<Configuration> const list = configurations(options.setup.fuse.string());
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
