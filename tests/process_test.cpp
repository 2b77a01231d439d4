// The built program run as a user runs it, its standard output wired to
// each kind of kernel object it may meet.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Output { File, Pipe, Terminal, Closed, FullDevice, PipeWithoutReader, FileSizeLimit };

struct Finished {
    std::string out;
    std::string err;
    int status = -1;
    int signal = 0;
};

std::string readAll(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t const got = read(descriptor, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The size limit for Output::FileSizeLimit: less than the greeting line.
constexpr rlim_t sizeLimit = 5;

Finished runHello(Output output, const std::vector<std::string>& arguments = {}) {
    int err[2];
    int pipeEnds[2] = {-1, -1};
    if (pipe(err) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    std::string path;
    int child = -1;  // the descriptor that becomes the child's standard output
    int parentSide = -1;
    switch (output) {
    case Output::File:
    case Output::FileSizeLimit: {
        char name[] = "/tmp/hello-test-XXXXXX";
        child = mkstemp(name);
        path = name;
        break;
    }
    case Output::Pipe:
    case Output::PipeWithoutReader:
        if (pipe(pipeEnds) == 0) {
            parentSide = pipeEnds[0];
            child = pipeEnds[1];
        }
        if (output == Output::PipeWithoutReader) {
            close(parentSide);
            parentSide = -1;
        }
        break;
    case Output::Terminal: {
        int terminal = -1;
        if (openpty(&parentSide, &terminal, nullptr, nullptr, nullptr) == 0) {
            child = terminal;
        }
        break;
    }
    case Output::FullDevice:
        child = open("/dev/full", O_WRONLY);
        break;
    case Output::Closed:
        break;
    }
    if (output != Output::Closed && child < 0) {
        ADD_FAILURE() << "cannot make the output object";
        return {};
    }

    // HELLO_EMULATOR: the emulator's command line in a cross build, empty otherwise.
    std::vector<std::string> argv{HELLO_EMULATOR HELLO_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), pointers.begin(),
                   [](std::string& argument) { return argument.data(); });

    pid_t const pid = fork();
    if (pid == 0) {
        // The child starts with the signals at their defaults, as from a shell.
        static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
        static_cast<void>(std::signal(SIGXFSZ, SIG_DFL));
        if (output == Output::FileSizeLimit) {
            rlimit const limit{sizeLimit, sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        static_cast<void>(dup2(err[1], STDERR_FILENO));
        if (output == Output::Closed) {
            static_cast<void>(close(STDOUT_FILENO));
        } else {
            static_cast<void>(dup2(child, STDOUT_FILENO));
        }
        execv(pointers[0], pointers.data());
        _exit(127);
    }
    close(err[1]);
    if (child >= 0) {
        close(child);
    }
    Finished finished;
    int wait = 0;
    waitpid(pid, &wait, 0);
    finished.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    finished.signal = WIFSIGNALED(wait) ? WTERMSIG(wait) : 0;
    finished.err = readAll(err[0]);
    close(err[0]);
    if (parentSide >= 0) {
        finished.out = readAll(parentSide);
        close(parentSide);
    }
    if (!path.empty()) {
        int const file = open(path.c_str(), O_RDONLY);
        finished.out = readAll(file);
        close(file);
        unlink(path.c_str());
    }
    return finished;
}

struct Case {
    const char* name;
    Output output;
    const char* expectedOut;
    const char* expectedErr;
    int expectedStatus;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case& value, std::ostream* stream) {
    *stream << value.name;
}

class Process : public testing::TestWithParam<Case> {};

TEST_P(Process, EndsWithTheseStreamsAndStatus) {
    const Case& expected = GetParam();
    Finished const run = runHello(expected.output);
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, expected.expectedStatus);
    EXPECT_EQ(run.out, expected.expectedOut);
    EXPECT_EQ(run.err, expected.expectedErr);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Process,
    testing::Values(
        Case{"File", Output::File, "Hello World!\n", "", 0},
        Case{"Pipe", Output::Pipe, "Hello World!\n", "", 0},
        // The terminal's line discipline turns the line end into CR LF.
        Case{"Terminal", Output::Terminal, "Hello World!\r\n", "", 0},
        Case{"Closed", Output::Closed, "", "Failed to flush stdout: Bad file descriptor\n", 1},
        Case{"FullDevice", Output::FullDevice, "", "Failed to flush stdout: No space left on device\n", 1},
        Case{"PipeWithoutReader", Output::PipeWithoutReader, "", "Failed to flush stdout: Broken pipe\n", 1},
        // What fitted under the limit stays in the file.
        Case{"FileSizeLimit", Output::FileSizeLimit, "Hello", "Failed to flush stdout: File too large\n", 1}),
    [](const testing::TestParamInfo<Case>& param) { return std::string{param.param.name}; });

TEST(Process, IgnoresItsArguments) {
    std::vector<std::string> const odd{
        "--help", "-v", "", "--", "\xff\xfe not text", std::string(10000, 'x')};
    Finished const run = runHello(Output::File, odd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Hello World!\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
