// A program started on the kernel objects a test asks for, and what it left collected.

#include "process.hpp"

#include "text.hpp"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace hello::test {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error{what + ": " + std::strerror(errno)};
}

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

// Every descriptor is made close-on-exec at once: other threads start
// processes meanwhile, and a copy of a pipe's or terminal's end left in one
// of them would keep this run from ever seeing its end. None is one of the
// standard three, which the child's dup2 calls would overwrite.
Descriptor owned(int descriptor, const char* what) {
    if (descriptor < 0) {
        fail(what);
    }
    if (descriptor > STDERR_FILENO) {
        return Descriptor{descriptor};
    }
    Descriptor const low{descriptor};
    int const moved = fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        fail(what);
    }
    return Descriptor{moved};
}

struct Ends {
    Descriptor read;
    Descriptor write;
};

Ends makePipe() {
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    return {owned(ends[0], "pipe2"), owned(ends[1], "pipe2")};
}

Ends makeTerminal(bool raw) {
    Descriptor master = owned(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    std::array<char, 64> name{};
    if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), name.data(), name.size()) != 0) {
        fail("no terminal");
    }
    Descriptor slave = owned(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC), "no terminal");
    if (raw) {
        termios settings{};
        if (tcgetattr(slave.get(), &settings) != 0) {
            fail("tcgetattr");
        }
        cfmakeraw(&settings);
        static_cast<void>(tcsetattr(slave.get(), TCSANOW, &settings));
    }
    return {std::move(master), std::move(slave)};
}

Descriptor openFile(const std::filesystem::path& path, int flags) {
    return owned(::open(path.c_str(), flags | O_CLOEXEC, 0600), ("cannot open " + path.string()).c_str());
}

// Reads the file back and removes it. On the tests' file system the unlink
// may come before the kernel has told it of the last close, and it then
// refuses; the names are never used again, so such a leftover is in no
// later run's way.
std::string takeFile(const std::filesystem::path& path) {
    std::string text = readFile(path);
    static_cast<void>(::unlink(path.c_str()));
    return text;
}

// Reads what the pipes carry until the process has ended and both are at
// their end, or until the watchdog's limit; true when the limit was reached.
// `reaped` says whether the wait for the process took its status (`wait`)
// and its use of resources (`usage`) already.
bool collect(pid_t process, std::chrono::milliseconds limit, Descriptor& err, Descriptor& out,
             std::string& errText, std::string& outText, bool& reaped, int& wait, rusage& usage) {
    // Through syscall(2): not every C library's headers declare pidfd_open
    // for C++. Kernels before 5.3 have none; there the wait is polled.
    Descriptor const ended{static_cast<int>(syscall(SYS_pidfd_open, process, 0))};
    constexpr int pollMilliseconds = 10;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!reaped && ended.get() < 0) {
            reaped = wait4(process, &wait, WNOHANG, &usage) == process;
        }
        bool const running = !reaped && ended.get() >= 0;
        std::vector<pollfd> watched;
        if (running) {
            watched.push_back({ended.get(), POLLIN, 0});
        }
        for (Descriptor const* const source : {&err, &out}) {
            if (source->get() >= 0) {
                watched.push_back({source->get(), POLLIN, 0});
            }
        }
        if (watched.empty() && (reaped || ended.get() >= 0)) {
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        if (!reaped && ended.get() < 0) {
            left = std::min(left, std::chrono::milliseconds{pollMilliseconds});
        }
        int const ready = poll(watched.data(), watched.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            fail("poll");
        }
        for (pollfd const& entry : watched) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == ended.get()) {
                reaped = wait4(process, &wait, 0, &usage) == process;
                continue;
            }
            Descriptor& source = entry.fd == err.get() ? err : out;
            std::string& text = entry.fd == err.get() ? errText : outText;
            std::array<char, 4096> buffer{};
            ssize_t const got = ::read(entry.fd, buffer.data(), buffer.size());
            if (got > 0) {
                text.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                source.reset();  // a terminal's side says EIO once the program's side is closed
            }
        }
    }
}

// Ends a run and what it started: a program traced by strace outlives a
// strace that is killed, so the children go first.
void endWithChildren(pid_t process) {
    std::string const self = std::to_string(process);
    std::ifstream children{"/proc/" + self + "/task/" + self + "/children"};
    for (pid_t child = 0; children >> child;) {
        static_cast<void>(kill(child, SIGKILL));
    }
    static_cast<void>(kill(process, SIGKILL));
}

std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers(words.size() + 1, nullptr);
    // Not const: only a string's non-const data() gives the char* that argv holds.
    // cppcheck-suppress constParameterReference
    auto const pointer = [](std::string& word) {
        return word.data();
    };
    std::transform(words.begin(), words.end(), pointers.begin(), pointer);
    return pointers;
}

void lowerLimit(int resource, rlim_t bytes) {
    rlimit limit{};
    if (bytes != 0 && getrlimit(resource, &limit) == 0) {
        limit.rlim_cur = bytes;
        static_cast<void>(setrlimit(resource, &limit));
    }
}

// Standard output's object for the run; `path` names the file to read back
// afterwards, where it is one.
Ends makeOutput(const Launch& launch, std::filesystem::path& path) {
    Ends out;  // read: where the run's output comes back; write: the run's standard output
    switch (launch.output) {
    case Output::File:
    case Output::FileSizeLimit: {
        std::string name = (launch.scratch / "hello-test-XXXXXX").string();
        out.write = owned(mkostemp(name.data(), O_CLOEXEC), "mkostemp");
        path = name;
        break;
    }
    case Output::TestFile:
        path = launch.outFile;
        out.write = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case Output::Pipe:
        out = makePipe();
        break;
    case Output::PipeWithoutReader:
        out = makePipe();
        out.read.reset();
        break;
    case Output::Terminal:
    case Output::RawTerminal:
        out = makeTerminal(launch.output == Output::RawTerminal);
        break;
    case Output::NullDevice:
        out.write = openFile("/dev/null", O_WRONLY);
        break;
    case Output::FullDevice:
        out.write = openFile("/dev/full", O_WRONLY);
        break;
    case Output::Closed:
        break;
    }
    return out;
}

// All the child needs, made before it is forked: between fork and exec a
// process of several threads may only make system calls.
struct Child {
    char* const* arguments = nullptr;
    char* const* environment = nullptr;
    int input = -1;
    int output = -1;  // -1: standard output closed
    int error = -1;
    rlim_t fileSizeLimit = 0;
    rlim_t stackLimit = 0;
    rlim_t memoryLimit = 0;
    bool limitsHidden = false;
    bool fixedAddresses = false;
    const char* directory = nullptr;
    int lastDescriptor = 0;
};

// Installs a system-call filter that refuses the question for a resource
// limit with EPERM and lets every other call through; the program inherits
// it across execve. The C library asks by prlimit64 alone.
void hideLimits() {
    std::array<sock_filter, 4> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    sock_fprog const filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        _exit(127);
    }
}

// In the forked child: set up as from a shell, then the program.
[[noreturn]] void becomeProgram(const Child& child) {
    // The signals the program ignores at their defaults, none blocked.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    static_cast<void>(sigaction(SIGPIPE, &defaults, nullptr));
    static_cast<void>(sigaction(SIGXFSZ, &defaults, nullptr));
    sigset_t none{};
    sigemptyset(&none);
    static_cast<void>(sigprocmask(SIG_SETMASK, &none, nullptr));
    if (child.fileSizeLimit != 0) {
        rlimit const limit{child.fileSizeLimit, child.fileSizeLimit};
        static_cast<void>(setrlimit(RLIMIT_FSIZE, &limit));
    }
    lowerLimit(RLIMIT_STACK, child.stackLimit);
    lowerLimit(RLIMIT_AS, child.memoryLimit);
    if (child.fixedAddresses) {
        static_cast<void>(personality(ADDR_NO_RANDOMIZE));
    }
    if (child.directory != nullptr && chdir(child.directory) != 0) {
        _exit(127);
    }
    static_cast<void>(dup2(child.input, STDIN_FILENO));
    static_cast<void>(child.output >= 0 ? dup2(child.output, STDOUT_FILENO) : close(STDOUT_FILENO));
    static_cast<void>(dup2(child.error, STDERR_FILENO));
    // Nothing else of the tests' (or of whatever started them) reaches the
    // run, so every run's descriptors are the same.
    if (syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
        for (int descriptor = STDERR_FILENO + 1; descriptor < child.lastDescriptor; ++descriptor) {
            static_cast<void>(close(descriptor));
        }
    }
    // Last: the limits above were set by the calls it refuses.
    if (child.limitsHidden) {
        hideLimits();
    }
    execve(child.arguments[0], child.arguments, child.environment);
    _exit(127);
}

}  // namespace

Finished run(const Launch& launch) {
    if (launch.command.empty()) {
        throw std::runtime_error{"no program to run"};
    }
    Ends err = makePipe();
    Descriptor errFile;
    if (!launch.errFile.empty()) {
        errFile = openFile(launch.errFile, O_WRONLY | O_CREAT | O_TRUNC);
    }
    Descriptor const input = openFile("/dev/null", O_RDONLY);
    std::filesystem::path outPath;
    Ends out = makeOutput(launch, outPath);

    std::vector<std::string> command = launch.command;
    std::vector<char*> const arguments = pointersTo(command);
    std::vector<std::string> environment = launch.environment.value_or(std::vector<std::string>{});
    std::vector<char*> const environmentPointers = pointersTo(environment);
    rlimit files{};
    static_cast<void>(getrlimit(RLIMIT_NOFILE, &files));
    Child child;
    child.arguments = arguments.data();
    child.environment = launch.environment ? environmentPointers.data() : environ;
    child.input = input.get();
    child.output = out.write.get();
    child.error = errFile.get() >= 0 ? errFile.get() : err.write.get();
    child.fileSizeLimit = launch.output == Output::FileSizeLimit ? fileSizeLimit : 0;
    child.stackLimit = launch.stackLimit;
    child.memoryLimit = launch.memoryLimit;
    child.limitsHidden = launch.limitsHidden;
    child.fixedAddresses = launch.fixedAddresses;
    child.directory = launch.directory.empty() ? nullptr : launch.directory.c_str();
    child.lastDescriptor = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536));

    pid_t const pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        becomeProgram(child);
    }
    err.write.reset();
    out.write.reset();
    errFile.reset();

    Finished finished;
    bool reaped = false;
    int wait = 0;
    rusage usage{};
    finished.hung =
        collect(pid, launch.watchdog, err.read, out.read, finished.err, finished.out, reaped, wait, usage);
    if (finished.hung) {
        endWithChildren(pid);
    }
    if (!reaped) {
        static_cast<void>(wait4(pid, &wait, 0, &usage));
    }
    // The C library declares ru_maxrss in a union with its word-sized pad.
    finished.peakKilobytes = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access)
    finished.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    finished.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : 0;
    if (!outPath.empty()) {
        finished.out = takeFile(outPath);
    }
    if (!launch.errFile.empty()) {
        finished.err = takeFile(launch.errFile);
    }
    return finished;
}

bool canPlaceDebugFileByBuildId() {
    Launch launch;
    launch.command = {
        "/bin/sh", "-c",
        "exec unshare --mount --map-root-user /bin/sh -c 'mount -t tmpfs hello-test /usr/lib/debug'"};
    launch.output = Output::NullDevice;
    return run(launch).status == 0;
}

std::vector<std::string> commandWithDebugFileByBuildId(const std::vector<std::string>& program,
                                                       const std::string& debugFile,
                                                       const std::string& buildId) {
    std::string const folder = "/usr/lib/debug/.build-id/" + buildId.substr(0, 2);
    std::string const inside = "mount -t tmpfs hello-test /usr/lib/debug && mkdir -p " + folder +
                               " && ln -s '" + debugFile + "' " + folder + "/" + buildId.substr(2) +
                               ".debug || exit " + std::to_string(noDebugFilePlace) + "; exec \"$@\"";
    std::vector<std::string> command{
        "/bin/sh", "-c", R"(exec unshare --mount --map-root-user /bin/sh -c "$@")", "-", inside, "-"};
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

bool isTestFileSystem(const std::filesystem::path& mount) {
    // FUSE's magic number, as statfs(2) gives it.
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs mounted = {};
    return !mount.empty() && statfs(mount.c_str(), &mounted) == 0 && mounted.f_type == fuseMagic;
}

std::string whyNoTestFileSystem(const std::filesystem::path& mount) {
    if (isTestFileSystem(mount)) {
        return {};
    }
    // test_fs_mount exists only where the build has the file system.
    return mount.empty()
               ? "this build has no test file system (it needs libfuse3, and a build for this machine)"
               : "the tests' FUSE file system is not mounted here (see the test_fs_mount test)";
}

std::filesystem::path testFilePath(const std::filesystem::path& mount, std::string_view behaviour) {
    static std::atomic<unsigned long> files{0};
    return mount / (std::string{behaviour} + "." + std::to_string(getpid()) + "-" + std::to_string(++files));
}

}  // namespace hello::test
