// The built program run as a user runs it, its standard output wired to
// each kind of kernel object it may meet.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.hpp"
#include "harness/kernel_objects.hpp"
#include "harness/process.hpp"
#include "harness/report_check.hpp"
#include "harness/text.hpp"

namespace {

using hello::test::Finished;
using hello::test::Output;

// What the working directory holds under the name the vDSO goes by: a trace
// reader that opens loaded objects by name as paths would open this one.
enum class Directory { AsTheTestsRun, VdsoFifo, VdsoGarbage };

// Which copy of the program runs: as built, or as it is installed without
// its debug information, or with it split off into a file of its own that
// the program names (.gnu_debuglink) and that lies beside it, or with
// another program's debug information in that file's place.
// Or stripped, under a file name that holds a terminal's control sequence.
enum class Program { AsBuilt, Stripped, DebugApart, DebugApartStale, StrippedUnderControlName };

// The process around the program, beyond its standard output.
struct Surroundings {
    // For Output::TestFile: the name of standard output's file on the tests'
    // file system, which says how it fails (tests/fuse/test_fs.c).
    const char* outFile = nullptr;
    // Standard error on such a file instead of a pipe.
    const char* errFile = nullptr;
    // RLIMIT_STACK in bytes; 0 leaves it as it is.
    rlim_t stackLimit = 0;
    // RLIMIT_AS in bytes; 0 leaves it as it is. When set, the environment
    // holds only LD_LIBRARY_PATH, of libraryPathLength bytes, and what makes
    // the limit bite at each page.
    rlim_t memoryLimit = 0;
    std::size_t libraryPathLength = 0;
    Directory directory = Directory::AsTheTestsRun;
    Program program = Program::AsBuilt;
    // The dynamic loader that starts the program, given it as its argument
    // (`ld.so PROGRAM`); null: the kernel starts it.
    const char* loader = nullptr;
    // The question for the stack's limit refused, as a container's
    // system-call filter may refuse it.
    bool limitsHidden = false;
    // Under a stack limit: an environment of this many bytes, in variables
    // of 256 bytes each (the last one shorter), so that what walks the
    // environment's strings walks many.
    std::size_t environmentSize = 0;
};

// Whether the tests' file system is mounted where this build put it.
bool haveTestFileSystem() {
    return hello::test::isTestFileSystem(HELLO_TEST_FS);
}

constexpr const char* vdsoName = "linux-vdso.so.1";

// A directory of its own for the run, holding what `kind` asks for.
std::string makeWorkingDirectory(Directory kind) {
    char name[] = "/tmp/hello-test-XXXXXX";
    if (kind == Directory::AsTheTestsRun || mkdtemp(name) == nullptr) {
        return {};
    }
    std::string const entry = std::string{name} + "/" + vdsoName;
    if (kind == Directory::VdsoFifo) {
        // Opened for reading, it blocks until a writer comes: none ever does.
        static_cast<void>(mkfifo(entry.c_str(), 0600));
    } else {
        // An ELF header that goes wrong right after the magic.
        std::string garbage(256, '\377');
        garbage.replace(0, 7, "\177ELF\2\1\1");
        int const file = open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (write(file, garbage.data(), garbage.size()) != static_cast<ssize_t>(garbage.size())) {
            ADD_FAILURE() << "cannot write " << entry;
        }
        close(file);
    }
    return name;
}

void removeWorkingDirectory(const std::string& directory) {
    if (!directory.empty()) {
        unlink((directory + "/" + vdsoName).c_str());
        rmdir(directory.c_str());
    }
}

// Runs a command line through the shell and returns what it printed, or
// nothing where it failed.
std::string commandOutput(const std::string& command) {
    // The binutils that make and read the copies are commands of their own.
    std::FILE* const pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c)
    if (pipe == nullptr) {
        return {};
    }
    std::string text;
    std::array<char, 4096> buffer{};
    for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        text.append(buffer.data(), got);
    }
    return pclose(pipe) == 0 ? text : std::string{};
}

// The directories of the copies made, removed when the tests end.
std::vector<std::filesystem::path>& madeDirectories() {
    static std::vector<std::filesystem::path> directories;
    return directories;
}

void removeMadeDirectories() {
    for (const std::filesystem::path& directory : madeDirectories()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

// A copy of the program under its own name in a directory of its own, made
// by the shell commands that `steps` gives for the copy's path. Empty where
// it cannot be made.
std::string madeCopy(const char* kind,
                     std::string (*steps)(const std::string& objcopy, const std::string& path)) {
    std::string directory = std::string{"/tmp/hello-"} + kind + "-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
        return {};
    }
    if (madeDirectories().empty()) {
        static_cast<void>(std::atexit(removeMadeDirectories));
    }
    madeDirectories().emplace_back(directory);
    std::string const path = directory + "/hello";
    std::string const objcopy = std::string{"'"} + HELLO_OBJCOPY + "' ";
    return commandOutput(steps(objcopy, path) + " && echo made") == "made\n" ? path : std::string{};
}

// The program's debug information split off into PATH.debug, which the copy
// at PATH names.
std::string splitOff(const std::string& objcopy, const std::string& path) {
    return objcopy + "--only-keep-debug '" + HELLO_EXECUTABLE + "' '" + path + ".debug' && " + objcopy +
           "--strip-debug --add-gnu-debuglink='" + path + ".debug' '" + HELLO_EXECUTABLE + "' '" + path + "'";
}

std::string strippedCopy() {
    static std::string const path =
        madeCopy("stripped", [](const std::string& objcopy, const std::string& copy) {
            return objcopy + "--strip-all '" + HELLO_EXECUTABLE + "' '" + copy + "'";
        });
    return path;
}

std::string copyWithDebugApart() {
    static std::string const path = madeCopy("debug-apart", splitOff);
    return path;
}

std::string copyWithStaleDebug() {
    static std::string const path =
        madeCopy("debug-stale", [](const std::string& objcopy, const std::string& copy) {
            return splitOff(objcopy, copy) + " && " + objcopy + "--only-keep-debug '" + HELLO_OTHER_PROGRAM +
                   "' '" + copy + ".debug'";
        });
    return path;
}

// The name of that copy: what a terminal would take for "show in red".
constexpr const char* controlName = "hel\x1b[31mlo";

std::string strippedUnderControlName() {
    static std::string const path = [] {
        std::string const stripped = strippedCopy();
        if (stripped.empty()) {
            return std::string{};
        }
        std::filesystem::path const renamed = std::filesystem::path{stripped}.parent_path() / controlName;
        std::error_code failed;
        std::filesystem::copy_file(stripped, renamed, failed);
        return failed ? std::string{} : renamed.string();
    }();
    return path;
}

// The program to run, each copy made at its first use.
std::string programPath(Program program) {
    switch (program) {
    case Program::Stripped:
        return strippedCopy();
    case Program::DebugApart:
        return copyWithDebugApart();
    case Program::DebugApartStale:
        return copyWithStaleDebug();
    case Program::StrippedUnderControlName:
        return strippedUnderControlName();
    case Program::AsBuilt:
        break;
    }
    return HELLO_EXECUTABLE;
}

Finished runHello(Output output, const Surroundings& around = {},
                  const std::vector<std::string>& arguments = {}) {
    hello::test::Launch launch;
    // HELLO_EMULATOR: the emulator's command line in a cross build, empty otherwise.
    launch.command = {HELLO_EMULATOR programPath(around.program)};
    if (around.loader != nullptr) {
        launch.command.insert(launch.command.begin(), around.loader);
    }
    launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
    launch.output = output;
    if (around.outFile != nullptr) {
        launch.outFile = hello::test::testFilePath(HELLO_TEST_FS, around.outFile);
    }
    if (around.errFile != nullptr) {
        launch.errFile = hello::test::testFilePath(HELLO_TEST_FS, around.errFile);
    }
    launch.stackLimit = around.stackLimit;
    launch.memoryLimit = around.memoryLimit;
    launch.limitsHidden = around.limitsHidden;
    // Under a small stack limit the random start of the stack would decide
    // whether a run fits.
    launch.fixedAddresses = around.stackLimit != 0;
    if (around.stackLimit != 0) {
        // The kernel takes the arguments and the environment from a quarter
        // of the stack limit at most: under a small one, the environment
        // stays out.
        launch.environment.emplace();
        constexpr std::size_t variableSize = 256;
        for (std::size_t made = 0; made < around.environmentSize; made += variableSize) {
            // Its string's length, its terminating zero counted.
            std::size_t const length = std::min(variableSize, around.environmentSize - made);
            std::string variable{"X"};
            variable += std::to_string(made / variableSize);
            variable += '=';
            variable.append(length - std::min(length, variable.size() + 1), 'x');
            launch.environment->push_back(std::move(variable));
        }
    } else if (around.memoryLimit != 0) {
        // The allocator asks the kernel for 128 KiB more than each request
        // needs; without that pad a memory limit bites at the page it falls
        // on, not at the next 128 KiB step.
        launch.environment =
            std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.top_pad=0",
                                     "LD_LIBRARY_PATH=/" + std::string(around.libraryPathLength, 'x')};
    }
    std::string const directory = makeWorkingDirectory(around.directory);
    launch.directory = directory;
    Finished finished = hello::test::run(launch);
    removeWorkingDirectory(directory);
    EXPECT_FALSE(finished.hung) << "the program had not ended after " << launch.watchdog.count() / 1000
                                << " s: it hangs, and was killed";
    return finished;
}

using hello::test::flushMessage;

// What standard error holds after the greeting's block write was refused
// with `error`: the probe's line end, the report (main's frames past
// runFramed only where it was not reached by a tail call, in a build
// without optimization) and the flush message.
hello::test::ExpectedErr refusedBlock(const std::string& error) {
    return {{}, hello::test::greetingReport(error), error};
}

// The report's first line after the block write was refused with ENOSPC.
std::string fullDiskHead() {
    return hello::test::headLine(hello::test::greetingReport("No space left on device").head);
}

// That line from the '@' on: the type's name may be left unreadable.
std::string refusedBlockPlace() {
    std::string const head = fullDiskHead();
    return head.substr(head.find('@'));
}

// A stack of 8 KiB, where it starts not randomized: about what `ulimit -s 12`
// leaves on average, as the kernel starts the stack up to 8 KiB below the
// top of the limit at random. Enough for the program's success path.
constexpr rlim_t smallStack = rlim_t{8} * 1024;

struct Case {
    const char* name;
    Output output;
    std::string expectedOut;
    std::string expectedErr;
    int expectedStatus;
    Surroundings around = {};
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using hello::test::PrintTo;  // NOLINT(misc-unused-using-decls)

class Process : public testing::TestWithParam<Case> {};

// Under an emulator, limits on the process bind the emulator, not the
// program it runs.
bool underEmulator() {
    return !std::vector<std::string>{HELLO_EMULATOR}.empty();
}

// What a test needs of this machine and build beyond the program itself.
enum class Need {
    TestFileSystem,  // the tests' FUSE file system, mounted
    StackLimit,      // a stack limit that binds the program alone, as it ships (not sanitized)
    MemoryLimit,     // an address-space limit that binds the program alone
};

// Why a test with these needs cannot run here, in words; empty where it
// can. The test skips itself with it (GTEST_SKIP returns from the test).
std::string cannotRun(const std::vector<Need>& needs) {
    for (Need const need : needs) {
        switch (need) {
        case Need::TestFileSystem:
            if (std::string why = hello::test::whyNoTestFileSystem(HELLO_TEST_FS); !why.empty()) {
                return why;
            }
            break;
        case Need::StackLimit:
            if (underEmulator()) {
                return "a stack limit would bind the emulator, not the program";
            }
            if (HELLO_SANITIZED) {
                return "a sanitized build needs far more stack than the program it checks";
            }
            break;
        case Need::MemoryLimit:
            if (HELLO_SANITIZED) {
                return "a sanitizer's shadow memory takes more address space than any limit here allows";
            }
            if (underEmulator()) {
                return "a memory limit would bind the emulator, not the program";
            }
            break;
        }
    }
    return {};
}

// Why a test that needs a copy of the program made with objcopy cannot run.
constexpr std::string_view noCopy{"no copy of the program could be made with " HELLO_OBJCOPY};

// Why a run with standard output on `output` in `around` cannot be had
// here, in words; empty where it can.
std::string cannotRunIn(Output output, const Surroundings& around) {
    std::vector<Need> needs;
    if (output == Output::TestFile || around.errFile != nullptr) {
        needs.push_back(Need::TestFileSystem);
    }
    if (around.stackLimit != 0) {
        needs.push_back(Need::StackLimit);
    }
    if (std::string why = cannotRun(needs); !why.empty()) {
        return why;
    }
    rlimit stack{};
    if (around.stackLimit == RLIM_INFINITY &&
        (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_max != RLIM_INFINITY)) {
        return "the stack's hard limit here does not let it go without one";
    }
    if (programPath(around.program).empty()) {
        return std::string{noCopy};
    }
    return {};
}

// Standard output on each of the kernel's objects, with no fault of ours:
// the line where it is taken, else the flush message naming the error.
class KernelObjects : public testing::TestWithParam<hello::test::KernelObject> {};

TEST_P(KernelObjects, EndWithTheseStreamsAndStatus) {
    hello::test::KernelObject const& object = GetParam();
    Finished const run = runHello(object.output);
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, object.flushError == 0 ? 0 : 1);
    EXPECT_EQ(run.out, object.out);
    EXPECT_EQ(run.err, object.flushError == 0 ? "" : flushMessage(std::strerror(object.flushError)));
}

INSTANTIATE_TEST_SUITE_P(Outputs, KernelObjects, testing::ValuesIn(hello::test::kernelObjects),
                         hello::test::CaseName{});

TEST_P(Process, EndsWithTheseStreamsAndStatus) {
    const Case& expected = GetParam();
    if (std::string const why = cannotRunIn(expected.output, expected.around); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Finished const run = runHello(expected.output, expected.around);
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, expected.expectedStatus);
    EXPECT_EQ(run.out, expected.expectedOut);
    EXPECT_EQ(run.err, expected.expectedErr);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, Process,
    testing::Values(
        // As on NFS, CIFS and FUSE: every write is taken, and the failure to
        // store them shows only as the result of close(2).
        Case{"FileFailingAtClose",
             Output::TestFile,
             "Hello World!\n",
             flushMessage("Input/output error"),
             1,
             {.outFile = "close-EIO"}},
        // Refused at the flush and at the close: one message, the flush's.
        Case{"FileRefusingAndFailingAtClose",
             Output::TestFile,
             "",
             flushMessage("No space left on device"),
             1,
             {.outFile = "refuse-ENOSPC+close-EIO"}},
        // The text goes to the device in one block write, the line end in
        // the final flush.
        Case{"FileOfOneByteBlocks", Output::TestFile, "Hello World!\n", "", 0, {.outFile = "block1"}},
        // A refused probe means no report on Linux, though standard error
        // takes what comes after it: only the flush message, which stands
        // on a line of its own.
        Case{"ProbeRefusedOnce",
             Output::TestFile,
             "",
             flushMessage("No space left on device"),
             1,
             {.outFile = "block1+refuse-ENOSPC", .errFile = "refuse-once-EIO"}},
        // Standard error takes two bytes, then is full: the probe and the
        // report's first byte arrive, and nothing follows them.
        Case{"ReportRefusedAfterTwoBytes",
             Output::TestFile,
             "",
             "\nh",
             1,
             {.outFile = "block1+refuse-ENOSPC", .errFile = "take2+refuse-ENOSPC"}},
        // The same, where standard error would take later writes again: the
        // flush message written after the torn report would garble it.
        Case{"ReportRefusedOnceAfterTwoBytes",
             Output::TestFile,
             "",
             "\nh",
             1,
             {.outFile = "block1+refuse-ENOSPC", .errFile = "take2+refuse-once-ENOSPC"}},
        // The failure path may not need more stack than the success path.
        Case{"SmallStack", Output::File, "Hello World!\n", "", 0, {.stackLimit = smallStack}},
        Case{"FullDeviceOnASmallStack",
             Output::FullDevice,
             "",
             flushMessage("No space left on device"),
             1,
             {.stackLimit = smallStack}}),
    hello::test::CaseName{});

struct RefusedBlockCase {
    const char* name;
    Surroundings around;  // standard output on a file of 1-byte blocks that refuses them
    const char* reason;   // the refusal's error, in words
};

class RefusedBlock : public testing::TestWithParam<RefusedBlockCase> {};

// With a one-byte block the stream library writes the text to the device at
// once; the device refuses it, and the program raises for real: the whole
// report, its trace read from the program's image, then the flush message.
// Later writes may pass, but nothing of the line follows the refused block:
// the file stays empty.
TEST_P(RefusedBlock, IsReportedThenTheFlushFails) {
    const RefusedBlockCase& expected = GetParam();
    if (std::string const why = cannotRunIn(Output::TestFile, expected.around); !why.empty()) {
        GTEST_SKIP() << why;
    }
    Finished const run = runHello(Output::TestFile, expected.around);
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> const problems =
        hello::test::errProblems(run.err, refusedBlock(expected.reason));
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\nstandard error:\n" << run.err;
}

constexpr const char* blockRefused = "block1+refuse-ENOSPC";

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedBlock,
    testing::Values(RefusedBlockCase{"Alone", {.outFile = blockRefused}, "No space left on device"},
                    RefusedBlockCase{"Once", {.outFile = "block1+refuse-once-EIO"}, "Input/output error"},
                    // Objects in the working directory under the vDSO's name are none
                    // of the trace reader's business: a FIFO would block it for ever,
                    // garbage would cost the trace.
                    RefusedBlockCase{"BesideAVdsoFifo",
                                     {.outFile = blockRefused, .directory = Directory::VdsoFifo},
                                     "No space left on device"},
                    RefusedBlockCase{"BesideVdsoGarbage",
                                     {.outFile = blockRefused, .directory = Directory::VdsoGarbage},
                                     "No space left on device"},
                    // The debug information split off into a file of its own, which the
                    // program names and which lies beside it: the same report, every
                    // frame named.
                    RefusedBlockCase{"WithDebugInformationApart",
                                     {.outFile = blockRefused, .program = Program::DebugApart},
                                     "No space left on device"},
                    // A stack without a limit leaves room for all of the report.
                    RefusedBlockCase{"OnAStackWithoutLimit",
                                     {.outFile = blockRefused, .stackLimit = RLIM_INFINITY},
                                     "No space left on device"}),
    hello::test::CaseName{});

// Each padding a long argument, which the kernel puts at the top of the
// stack: it moves where the program's stack starts down by its length, and
// the room left under the limit with it, a few bytes at a time. The report
// path does more than the greeting (unwinding, demangling, reading debug
// information) and leaves out what there is no room for (the trace, the
// readable type name, the report itself), so that wherever the greeting fits
// the run still ends by exit, not by a signal.

// Whether the greeting fits under `around` with `arguments`: written,
// status 0, to a file of the same kind the failing runs write to (one-byte blocks, so the stream library
// takes the same path up to the refused write), only one that takes it.
bool greetingFits(Surroundings around, const std::vector<std::string>& arguments) {
    around.outFile = "block1";
    return runHello(Output::TestFile, around, arguments).status == 0;
}

// What went wrong when the block write is refused under `around` with those
// arguments; empty where the run ended as it should: by exit with status 1,
// its report whole as far as it goes.
std::string reportPathProblem(Surroundings around, const std::vector<std::string>& arguments) {
    around.outFile = "block1+refuse-ENOSPC";
    Finished const run = runHello(Output::TestFile, around, arguments);
    if (run.signal != 0) {
        return "died by signal " + std::to_string(run.signal);
    }
    if (run.status != 1 || !run.out.empty()) {
        return "status " + std::to_string(run.status) + ", standard output " +
               testing::PrintToString(run.out);
    }
    // Whatever fitted of the report (its type name perhaps unreadable, its
    // trace perhaps left out), then the flush message; or, with less room,
    // the message alone or nothing.
    std::string const flushed = flushMessage("No space left on device");
    std::string const raised = refusedBlockPlace() + "\n";
    bool const whole = run.err.empty() || run.err == flushed || run.err == "\n" + flushed ||
                       (run.err.starts_with("\n") && run.err.find(raised) != std::string::npos &&
                        run.err.ends_with(flushed));
    return whole ? std::string{} : "standard error " + testing::PrintToString(run.err);
}

// Runs the program under `around` with paddings from 0 to `largest` bytes:
// every 128 bytes, and every 8 bytes (finer than the stack's 16-byte
// alignment moves) over the 512 below each padding where the greeting stops
// fitting. That edge is where the report path has least room to spare, and
// where it lies depends on the length of the program's path, which the
// kernel also puts on the stack: it is found, not assumed. Wherever the
// greeting fits, the report path must end by exit.
void expectReportPathFitsWhereverTheGreetingFits(const Surroundings& around, std::size_t largest) {
    constexpr std::size_t coarse = 128;
    constexpr std::size_t fine = 8;
    constexpr std::size_t belowTheEdge = 512;
    std::vector<std::string> problems;
    std::size_t tried = 0;
    auto const tryPadding = [&](std::size_t padding) {
        std::vector<std::string> const arguments{std::string(padding, 'a')};
        if (!greetingFits(around, arguments)) {
            return false;
        }
        ++tried;
        if (std::string const problem = reportPathProblem(around, arguments); !problem.empty()) {
            problems.push_back("padding " + std::to_string(padding) + ": " + problem);
        }
        return true;
    };
    bool fitted = false;
    for (std::size_t padding = 0; padding <= largest; padding += coarse) {
        bool const fits = tryPadding(padding);
        if (!fits && fitted) {
            for (std::size_t below = padding - std::min(padding, belowTheEdge); below < padding;
                 below += fine) {
                if (below % coarse != 0) {
                    static_cast<void>(tryPadding(below));
                }
            }
        }
        fitted = fits;
    }
    if (tried == 0) {
        GTEST_SKIP() << "with no padding up to " << largest
                     << " bytes does even the greeting fit under the limit";
    }
    EXPECT_TRUE(problems.empty()) << tried
                                  << " paddings where the greeting fits; the report path failed at:\n"
                                  << testing::PrintToString(problems);
}

// Stack limits in KiB: the edge falls elsewhere in the stack's pages under
// each.
class StackRoom : public testing::TestWithParam<std::size_t> {};

TEST_P(StackRoom, ReportPathFitsWhereverTheGreetingFits) {
    if (std::string const why = cannotRun({Need::TestFileSystem, Need::StackLimit}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    rlim_t const limit = rlim_t{GetParam()} * 1024;
    expectReportPathFitsWhereverTheGreetingFits({.stackLimit = limit}, limit);
}

INSTANTIATE_TEST_SUITE_P(Limits, StackRoom, testing::Values(12, 14, 16, 20), hello::test::KibibytesName{});

// The same where the program cannot ask what its stack limit is: no room
// is known, so nothing is done that needs more than the greeting does (the
// exit status tells), rather than every guard taking the stack for
// unlimited and the report killed at its edge.
TEST(StackRoomUnknown, ReportPathFitsWhereverTheGreetingFits) {
    if (std::string const why = cannotRun({Need::TestFileSystem, Need::StackLimit}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    rlim_t const limit = rlim_t{14} * 1024;
    expectReportPathFitsWhereverTheGreetingFits({.stackLimit = limit, .limitsHidden = true}, limit);
}

// The path of the dynamic loader named by the ELF file `image`; empty where
// it names none.
std::string interpreterOf(const std::string& image) {
    ElfW(Ehdr) header{};
    if (image.size() < sizeof header) {
        return {};
    }
    std::memcpy(&header, image.data(), sizeof header);
    for (std::size_t index = 0; index < header.e_phnum; ++index) {
        ElfW(Phdr) program{};
        std::size_t const at = header.e_phoff + index * sizeof program;
        if (image.size() < at + sizeof program) {
            break;
        }
        std::memcpy(&program, image.data() + at, sizeof program);
        if (program.p_type == PT_INTERP && image.size() >= program.p_offset + program.p_filesz) {
            return std::string{image.c_str() + program.p_offset};
        }
    }
    return {};
}

// The room the error needs to be raised is the stack budget's, and no more:
// 4 KiB for the unwind, and 8 KiB besides only where the dynamic loader binds
// the C++ runtime's calls at their first use, on the stack. Under a stack
// limit that leaves some 6 KiB when the block write is refused, a program
// linked as one image still raises and reports the error; one that the
// loader binds gets 8 KiB more limit for the same.
TEST(StackRoom, ErrorIsRaisedWhereItsBudgetFits) {
    if (std::string const why = cannotRun({Need::TestFileSystem, Need::StackLimit}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    bool const dynamic = !interpreterOf(hello::test::readFile(HELLO_EXECUTABLE)).empty();
    rlim_t const limit = rlim_t{dynamic ? 18U : 10U} * 1024;
    Finished const run = runHello(Output::TestFile, {.outFile = "block1+refuse-ENOSPC", .stackLimit = limit});
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(refusedBlockPlace() + "\n"), std::string::npos)
        << "under a stack limit of " << limit / 1024 << " KiB the error was not raised:\n"
        << run.err;
}

// The same, a dynamically linked program started by the dynamic loader with
// the program as its argument, under an environment of many strings: the
// loader leaves the kernel's strings where they are but moves the argument
// and environment vectors, points AT_EXECFN at the program's argument,
// below the environment, and leaves AT_BASE 0, so neither tells the stack's
// top or that the loader binds calls on the stack. A program linked as one
// image names no loader, and the machine's loader would only start it anew
// by execve: there is no such start to test.
TEST(StackRoomThroughTheLoader, ReportPathFitsWhereverTheGreetingFits) {
    if (std::string const why = cannotRun({Need::TestFileSystem, Need::StackLimit}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string const loader = interpreterOf(hello::test::readFile(HELLO_EXECUTABLE));
    if (loader.empty()) {
        GTEST_SKIP() << "the program is linked as one image: no dynamic loader starts it";
    }
    expectReportPathFitsWhereverTheGreetingFits({.stackLimit = rlim_t{20} * 1024,
                                                 .loader = loader.c_str(),
                                                 .environmentSize = std::size_t{12} * 1024},
                                                std::size_t{4} * 1024);
}

constexpr rlim_t pageSize = 4096;

// Whether the program starts under this memory and writes the greeting to a
// file: below some limit the C library's own start-up fails, before main.
bool startsUnder(Surroundings around) {
    around.outFile = nullptr;
    Finished const run = runHello(Output::File, around);
    return run.status == 0 && run.out == "Hello World!\n";
}

// The least memory limit, in whole pages, under which the program starts.
rlim_t leastMemoryLimit(Surroundings around) {
    rlim_t fails = 0;
    rlim_t works = (rlim_t{256} << 20U) / pageSize;
    around.memoryLimit = works * pageSize;
    if (!startsUnder(around)) {
        return 0;
    }
    while (works - fails > 1) {
        rlim_t const middle = fails + (works - fails) / 2;
        around.memoryLimit = middle * pageSize;
        (startsUnder(around) ? works : fails) = middle;
    }
    return works * pageSize;
}

// Memory runs out for real, just after start-up: under the least limit the
// program starts in, the C++ runtime's emergency exception pool and
// standard output's buffer cannot be had. The C library copies
// LD_LIBRARY_PATH at start-up (a static program may still load others), so
// its length moves where in the heap's last page start-up ends, and with it
// which allocation is the first to fail: the exception, its message, the
// report, the trace reader's. Whichever it is, the run ends by exit with
// status 1, never by std::terminate or a signal, and the flush message
// names the write's own error.
TEST(Process, EndsWithStatusOneWhereverMemoryRunsOut) {
    if (std::string const why = cannotRun({Need::MemoryLimit}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    std::string const flushed = flushMessage("No space left on device");
    std::string const raised = "\n" + fullDiskHead() + "\n";
    // On the refusing file the routine always raises; on the full device
    // only where standard output's buffer could not be had.
    std::vector<const char*> outFiles{nullptr};
    if (haveTestFileSystem()) {
        outFiles.push_back("block1+refuse-ENOSPC");
    }
    constexpr std::size_t longestPath = 2048;
    constexpr std::size_t pathStep = 64;
    rlim_t least = leastMemoryLimit({});
    ASSERT_NE(least, 0U) << "the program does not start even with 256 MiB of address space";
    for (std::size_t length = 0; length <= longestPath; length += pathStep) {
        Surroundings around{.libraryPathLength = length};
        // A longer path needs as much or a little more.
        around.memoryLimit = least;
        while (!startsUnder(around) && around.memoryLimit < least + 64 * pageSize) {
            around.memoryLimit += pageSize;
        }
        ASSERT_TRUE(startsUnder(around)) << "no start with LD_LIBRARY_PATH of " << length << " bytes";
        least = around.memoryLimit;
        for (const char* const outFile : outFiles) {
            around.outFile = outFile;
            Finished const run = runHello(outFile != nullptr ? Output::TestFile : Output::FullDevice, around);
            SCOPED_TRACE(std::string{outFile != nullptr ? outFile : "/dev/full"} + ", address space limit " +
                         std::to_string(around.memoryLimit) + " bytes, LD_LIBRARY_PATH of " +
                         std::to_string(length) + " bytes");
            EXPECT_EQ(run.signal, 0) << "the program died by a signal";
            EXPECT_EQ(run.status, 1);
            // Which allocation fails first decides the outcome, and that
            // moves with the C library's start-up (its version, the path it
            // copies), so each of these is right for some limit:
            // - the report (its trace perhaps left out, where the reader's
            //   state found no memory), then the flush message: the error
            //   and its report had memory;
            // - the report's line end, then the flush message: the error was
            //   raised from the runtime's emergency pool, but its report
            //   could not be built;
            // - the flush message alone: not even the error could be made,
            //   and the run ended through std::terminate; or, on the full
            //   device, standard output's buffer could be had, so that its
            //   write failed only at the flush and nothing was raised.
            // Every one names the write's own error, recorded before the
            // error was made.
            EXPECT_TRUE(run.err == flushed || run.err == "\n" + flushed ||
                        (run.err.starts_with(raised) && run.err.ends_with(flushed)))
                << run.err;
        }
    }
}

// The lines of a report's trace section: those after its rule, before the
// flush message.
std::vector<std::string> traceLines(const std::string& err) {
    hello::test::StandardError const parsed = hello::test::parseStandardError(err);
    return parsed.report.empty() ? std::vector<std::string>{} : parsed.report.front().frames;
}

// A program that cannot name its frames gives each of its own by the offset
// into its image: turned back into functions and places by addr2line on the
// unstripped program, they are the frames the named trace names, in its
// order, and nothing before the routine or past main.
TEST(Process, StrippedProgramGivesTheNamedFramesByTheirOffsets) {
    if (std::string const why = cannotRun({Need::TestFileSystem}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (programPath(Program::Stripped).empty() || std::string_view{HELLO_ADDR2LINE}.empty()) {
        GTEST_SKIP() << "no stripped copy can be made, or no addr2line to read it back, in this build";
    }
    Finished const stripped =
        runHello(Output::TestFile, {.outFile = blockRefused, .program = Program::Stripped});
    EXPECT_EQ(stripped.signal, 0) << "the program died by a signal";
    EXPECT_EQ(stripped.status, 1);
    hello::test::ExpectedReport byOffsets = hello::test::greetingReport("No space left on device");
    byOffsets.naming.byOffsets = true;
    hello::test::ExpectedErr const expected{{}, byOffsets, "No space left on device"};
    std::vector<std::string> const problems = hello::test::errProblems(stripped.err, expected);
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << stripped.err;
    std::string command = std::string{"'"} + HELLO_ADDR2LINE + "' -f -i -C -e '" + HELLO_EXECUTABLE + "'";
    std::vector<std::string> const frames = traceLines(stripped.err);
    ASSERT_FALSE(frames.empty()) << stripped.err;
    for (const std::string& frame : frames) {
        std::optional<std::string> const offset = hello::test::frameOffset(frame);
        ASSERT_TRUE(frame.starts_with("hello+") && offset.has_value())
            << "not the program's name and an offset: " << frame;
        command += ' ' + offset.value_or("");
    }
    std::vector<std::string> const mapped =
        hello::test::mappedProblems(commandOutput(command), hello::test::greetingReport(""));
    EXPECT_TRUE(mapped.empty()) << testing::PrintToString(mapped) << "\n" << stripped.err;
}

// A debug file named by the program but not made for it (its CRC is not the
// one the program records) is not read: the frames go by the program's own
// symbols, and no line of the other program is shown.
// A program file named with a terminal's control sequence: its frames go by
// that name, shown by its bytes, and nothing of the report acts on the
// terminal that shows it.
TEST(Process, ReportShowsControlCharactersInNamesByTheirBytes) {
    if (std::string const why = cannotRun({Need::TestFileSystem}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (programPath(Program::StrippedUnderControlName).empty()) {
        GTEST_SKIP() << "no stripped copy can be made in this build";
    }
    Finished const run =
        runHello(Output::TestFile, {.outFile = blockRefused, .program = Program::StrippedUnderControlName});
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\nhel\\x1b[31mlo+0x"), std::string::npos) << run.err;
}

TEST(Process, DebugFileOfAnotherProgramIsNotRead) {
    if (std::string const why = cannotRun({Need::TestFileSystem}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (programPath(Program::DebugApartStale).empty()) {
        GTEST_SKIP() << noCopy;
    }
    Finished const run =
        runHello(Output::TestFile, {.outFile = "block1+refuse-ENOSPC", .program = Program::DebugApartStale});
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> const frames = traceLines(run.err);
    ASSERT_FALSE(frames.empty()) << run.err;
    EXPECT_TRUE(frames.front().starts_with("hello::writeGreeting(")) << run.err;
    for (const std::string& frame : frames) {
        EXPECT_EQ(frame.find(" at "), std::string::npos)
            << "a line from the other program's debug file: " << frame;
    }
}

// Where a debug file is put for the program to find: under the build-ID
// path (a copy without a debuglink), or at the name the copy's
// .gnu_debuglink gives, beside it.
enum class Place { BuildIdPath, DebuglinkName };

// What is put there.
enum class DebugFile {
    Own,                  // the program's own, whole
    CutShort,             // its first two thirds, as a copy that ran out of room leaves it
    DwarfPastItsEnd,      // cut in half, its section headers put back after the cut
    BadPage,              // whole, on a file system whose reads of one page fail with EIO
    CutWhileRead,         // whole, on a file system whose reads end early, its size as before
    Interrupted,          // whole, on a file system whose reads fail with EINTR, each again
    CompressionBomb,      // its .debug_info as .zdebug_info, which inflates to 258 MB of zeros
    AlteredAfterTheLink,  // a section added after the program recorded its CRC
    OtherBuildId,         // its build ID note's last byte changed
    AnotherPrograms,      // the unit tests' debug information
    Fifo,                 // a FIFO with no writer
};

// How the report's trace must name the frames: from the debug file,
// function, file and line; or by symbols alone (the copy's own, or those of
// a debug file taken whose DWARF could not be read).
enum class Trace { Lines, Symbols };

struct DebugFileCase {
    const char* name;
    Place place;
    DebugFile file;
    Trace trace;
};

using hello::test::PrintTo;  // NOLINT(misc-unused-using-decls)

// The GNU build ID note's bytes in the ELF file `image`; empty where it
// has none.
std::string buildIdIn(const std::string& image) {
    constexpr std::uint32_t nameSize = 4;
    constexpr std::uint32_t buildIdType = 3;
    std::string const name{"GNU\0", 4};
    for (std::size_t at = image.find(name); at != std::string::npos; at = image.find(name, at + 1)) {
        if (at < 12) {
            continue;
        }
        std::uint32_t header[3] = {};
        std::memcpy(header, image.data() + at - 12, sizeof header);
        if (header[0] == nameSize && header[2] == buildIdType && header[1] > 0 &&
            image.size() - at - 4 >= header[1]) {
            return image.substr(at + 4, header[1]);
        }
    }
    return {};
}

std::string hexOf(const std::string& bytes) {
    std::string hex;
    for (char const character : bytes) {
        constexpr std::string_view digits{"0123456789abcdef"};
        auto const byte = static_cast<unsigned char>(character);
        hex += digits[byte >> 4U];
        hex += digits[byte & 15U];
    }
    return hex;
}

using hello::test::writeFile;

// `debug`, cut in half, with its section headers put back after the cut:
// every section it lists past the half lies past the file's end.
std::string withDwarfPastItsEnd(const std::string& debug) {
    ElfW(Ehdr) header{};
    std::memcpy(&header, debug.data(), sizeof header);
    std::size_t const cut = debug.size() / 2;
    std::string const sections =
        debug.substr(header.e_shoff, std::size_t{header.e_shnum} * header.e_shentsize);
    header.e_shoff = cut;
    std::string made = debug.substr(0, cut) + sections;
    std::memcpy(made.data(), &header, sizeof header);
    return made;
}

// A zlib stream, as a .zdebug_ section holds it after its "ZLIB" and its
// size, that inflates to `matches` * 258 + 1 zero bytes: one fixed-Huffman
// block of a literal 0 and then matches of 258 bytes at distance 1, 13 bits
// each. Made here: no compressor needed, and seconds of zlib's work saved.
std::string zerosInflatingTo(std::size_t matches, std::uint64_t& size) {
    std::string stream{"\x78\x01"};  // deflate, a 32 KiB window, no dictionary
    unsigned pending = 0;
    unsigned pendingBits = 0;
    // Deflate packs its bits from each byte's lowest; a Huffman code goes in
    // from its highest bit.
    auto const put = [&](unsigned code, unsigned bits, bool highFirst) {
        for (unsigned index = 0; index < bits; ++index) {
            unsigned const bit = highFirst ? (code >> (bits - 1 - index)) & 1U : (code >> index) & 1U;
            pending |= bit << pendingBits;
            if (++pendingBits == 8) {
                stream += static_cast<char>(pending);
                pending = 0;
                pendingBits = 0;
            }
        }
    };
    put(1, 1, false);    // the last block
    put(1, 2, false);    // of fixed Huffman codes
    put(0x30, 8, true);  // the literal 0
    for (std::size_t index = 0; index < matches; ++index) {
        put(0xc5, 8, true);  // length 258 (code 285)
        put(0, 5, true);     // distance 1 (code 0)
    }
    put(0, 7, true);  // the block's end (code 256)
    put(0, (8 - pendingBits) % 8, false);
    size = std::uint64_t{matches} * 258 + 1;
    // Adler-32 of zeros: its low half stays 1, its high half counts them.
    std::uint32_t const adler = static_cast<std::uint32_t>(size % 65521) << 16U | 1U;
    for (unsigned shift = 32; shift > 0; shift -= 8) {
        stream += static_cast<char>(adler >> (shift - 8));
    }
    return stream;
}

// The bytes a file of DebugFile::CutWhileRead or DebugFile::Interrupted
// serves before its reads end or fail: more than the checks of a debug file
// read (its header, section headers and notes), less than the reader's
// views of it then take, which read past them.
constexpr std::size_t servedBeforeTheFault = 16384;

// Puts what `kind` asks for at `target`, made from the program's own debug
// file `own`; whether it could.
bool placeDebugFile(DebugFile kind, const std::string& own, const std::string& target) {
    std::string const debug = hello::test::readFile(own);
    std::string const objcopy = std::string{"'"} + HELLO_OBJCOPY + "' ";
    switch (kind) {
    case DebugFile::Own:
        return writeFile(target, debug);
    case DebugFile::CutShort:
        return writeFile(target, debug.substr(0, debug.size() / 3 * 2));
    case DebugFile::DwarfPastItsEnd:
        return writeFile(target, withDwarfPastItsEnd(debug));
    case DebugFile::BadPage: {
        std::string const bad =
            hello::test::testFilePath(HELLO_TEST_FS, "badpage" + std::to_string(debug.size() / 2));
        return writeFile(bad, debug) && symlink(bad.c_str(), target.c_str()) == 0;
    }
    case DebugFile::CutWhileRead:
    case DebugFile::Interrupted: {
        // Named apart for each run (its copy's folder), as its count of bytes read is its own.
        std::string const folder = std::filesystem::path{target}.parent_path().filename();
        std::string const served =
            hello::test::testFilePath(HELLO_TEST_FS, (kind == DebugFile::CutWhileRead ? "cut" : "interrupt") +
                                                         std::to_string(servedBeforeTheFault) + "." + folder);
        return writeFile(served, debug) && symlink(served.c_str(), target.c_str()) == 0;
    }
    case DebugFile::CompressionBomb: {
        // Four times the most the reader may hold: read whole, a report
        // would take its memory.
        std::uint64_t size = 0;
        std::string const deflated = zerosInflatingTo(std::size_t{1} << 20U, size);
        std::string zdebug{"ZLIB"};
        for (std::size_t index = 0; index < 8; ++index) {
            zdebug += static_cast<char>(size >> (56 - 8 * index));  // big-endian
        }
        zdebug += deflated;
        return writeFile(target + ".zdebug", zdebug) &&
               commandOutput(objcopy + "--remove-section=.debug_info --add-section=.zdebug_info='" + target +
                             ".zdebug' '" + own + "' '" + target + "' && echo made") == "made\n";
    }
    case DebugFile::AlteredAfterTheLink:
        return writeFile(target + ".extra", "extra") &&
               commandOutput(objcopy + "--add-section .hello_extra='" + target + ".extra' '" + own + "' '" +
                             target + "' && echo made") == "made\n";
    case DebugFile::OtherBuildId: {
        std::string const id = buildIdIn(debug);
        std::string altered = debug;
        std::size_t const at = debug.find(id);
        if (id.empty() || at == std::string::npos) {
            return false;
        }
        altered[at + id.size() - 1] = static_cast<char>(altered[at + id.size() - 1] ^ 1);
        return writeFile(target, altered);
    }
    case DebugFile::AnotherPrograms:
        return commandOutput(objcopy + "--only-keep-debug '" + HELLO_OTHER_PROGRAM + "' '" + target +
                             "' && echo made") == "made\n";
    case DebugFile::Fifo:
        return mkfifo(target.c_str(), 0600) == 0;
    }
    return false;
}

// 44 bytes, as Debian's debuglink names are.
constexpr const char* debuglinkName = "0123456789abcdef0123456789abcdef012345.debug";
static_assert(std::string_view{debuglinkName}.size() == 44);

class DebugFiles : public testing::TestWithParam<DebugFileCase> {};

// However the debug file found for the program is damaged, unreadable or
// not its own, the run ends by exit with status 1, the report's first line
// and the flush message whole, and a trace that is true: the debug file's
// names where it is the program's own and can be read, else the program's
// own symbols or its offsets, never another program's names and never a
// SIGBUS from a page that cannot be read. The debuglink name is 44 bytes
// long, as Debian's are (38 hex digits and ".debug"): its CRC lies right
// after the name's NUL and padding, where a reader that rounds up the
// name's length alone finds the padding, 0, and compares nothing.
TEST_P(DebugFiles, GiveATrueTraceOrNone) {
    const DebugFileCase& expected = GetParam();
    if (std::string const why = cannotRun({Need::TestFileSystem}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (expected.place == Place::BuildIdPath && underEmulator()) {
        GTEST_SKIP() << "an emulator may look for /usr/lib/debug in its own root";
    }
    std::string const id = hexOf(buildIdIn(hello::test::readFile(HELLO_EXECUTABLE)));
    if (expected.place == Place::BuildIdPath &&
        (id.size() < 4 || !hello::test::canPlaceDebugFileByBuildId())) {
        GTEST_SKIP() << "no build ID, or no private /usr/lib/debug can be mounted here (unshare, tmpfs)";
    }
    std::string const copy = madeCopy("debug-file", [](const std::string& objcopy, const std::string& path) {
        std::string const linked = path.substr(0, path.rfind('/') + 1) + debuglinkName;
        return objcopy + "--only-keep-debug '" + HELLO_EXECUTABLE + "' '" + path + ".own' && cp '" + path +
               ".own' '" + linked + "' && " + objcopy + "--strip-debug '" + HELLO_EXECUTABLE + "' '" + path +
               ".plain' && " + objcopy + "--strip-debug --add-gnu-debuglink='" + linked + "' '" +
               HELLO_EXECUTABLE + "' '" + path + ".linked'";
    });
    if (copy.empty()) {
        GTEST_SKIP() << noCopy;
    }
    std::string const linkName = copy.substr(0, copy.rfind('/') + 1) + debuglinkName;
    std::string const target = expected.place == Place::DebuglinkName ? linkName : copy + ".by-build-id";
    std::filesystem::remove(target);
    ASSERT_TRUE(placeDebugFile(expected.file, copy + ".own", target)) << "cannot make the debug file";

    hello::test::Launch launch;
    std::string const program = copy + (expected.place == Place::DebuglinkName ? ".linked" : ".plain");
    std::filesystem::rename(program, copy);
    launch.command = {HELLO_EMULATOR copy};
    if (expected.place == Place::BuildIdPath) {
        launch.command = hello::test::commandWithDebugFileByBuildId({copy}, target, id);
    }
    launch.output = Output::TestFile;
    launch.outFile = hello::test::testFilePath(HELLO_TEST_FS, "block1+refuse-ENOSPC");
    Finished const run = hello::test::run(launch);
    ASSERT_NE(run.status, hello::test::noDebugFilePlace)
        << "the mount namespace could not be made: " << run.err;
    EXPECT_FALSE(run.hung) << "the program hangs";
    // The reader holds at most 64 MiB at once; the rest of the run, a few.
    constexpr long mostResidentKiB = long{96} * 1024;
    EXPECT_LT(run.peakKilobytes, mostResidentKiB) << "the report took this much memory (KiB)";
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    std::string const head = "\n" + fullDiskHead() + "\n";
    EXPECT_TRUE(run.err.starts_with(head)) << run.err;
    EXPECT_TRUE(run.err.ends_with(flushMessage("No space left on device"))) << run.err;
    std::vector<std::string> const frames = traceLines(run.err);
    ASSERT_FALSE(frames.empty()) << run.err;
    switch (expected.trace) {
    case Trace::Lines: {
        std::vector<std::string> const problems =
            hello::test::errProblems(run.err, refusedBlock("No space left on device"));
        EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems) << "\n" << run.err;
        break;
    }
    case Trace::Symbols:
        EXPECT_TRUE(frames.front().starts_with("hello::writeGreeting(")) << run.err;
        for (const std::string& frame : frames) {
            EXPECT_TRUE(frame.find(" at ") == std::string::npos && !frame.starts_with("hello+0x"))
                << "not named by the program's own symbols: " << frame;
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placed, DebugFiles,
    testing::Values(
        DebugFileCase{"OwnAtTheDebuglinkName", Place::DebuglinkName, DebugFile::Own, Trace::Lines},
        DebugFileCase{"OwnAtTheBuildIdPath", Place::BuildIdPath, DebugFile::Own, Trace::Lines},
        DebugFileCase{"CutShortAtTheDebuglinkName", Place::DebuglinkName, DebugFile::CutShort,
                      Trace::Symbols},
        DebugFileCase{"CutShortAtTheBuildIdPath", Place::BuildIdPath, DebugFile::CutShort, Trace::Symbols},
        DebugFileCase{"DwarfPastItsEndAtTheBuildIdPath", Place::BuildIdPath, DebugFile::DwarfPastItsEnd,
                      Trace::Symbols},
        DebugFileCase{"BadPageAtTheDebuglinkName", Place::DebuglinkName, DebugFile::BadPage, Trace::Symbols},
        // Taken (its build ID is the program's), then its DWARF
        // unreadable: the symbols read before it name the frames.
        DebugFileCase{"BadPageAtTheBuildIdPath", Place::BuildIdPath, DebugFile::BadPage, Trace::Symbols},
        // Reads that end early or fail with EINTR each time they are made
        // again: the file is left, in bounded time, as the file that cannot
        // be read.
        DebugFileCase{"CutWhileReadAtTheBuildIdPath", Place::BuildIdPath, DebugFile::CutWhileRead,
                      Trace::Symbols},
        DebugFileCase{"InterruptedAtTheBuildIdPath", Place::BuildIdPath, DebugFile::Interrupted,
                      Trace::Symbols},
        DebugFileCase{"InterruptedAtTheDebuglinkName", Place::DebuglinkName, DebugFile::Interrupted,
                      Trace::Symbols},
        // A section that claims more than the reader may hold is left out.
        DebugFileCase{"CompressionBombAtTheBuildIdPath", Place::BuildIdPath, DebugFile::CompressionBomb,
                      Trace::Symbols},
        DebugFileCase{"AlteredAfterTheLinkAtTheDebuglinkName", Place::DebuglinkName,
                      DebugFile::AlteredAfterTheLink, Trace::Symbols},
        DebugFileCase{"AnotherProgramsAtTheDebuglinkName", Place::DebuglinkName, DebugFile::AnotherPrograms,
                      Trace::Symbols},
        DebugFileCase{"OtherBuildIdAtTheBuildIdPath", Place::BuildIdPath, DebugFile::OtherBuildId,
                      Trace::Symbols},
        DebugFileCase{"FifoAtTheDebuglinkName", Place::DebuglinkName, DebugFile::Fifo, Trace::Symbols},
        DebugFileCase{"FifoAtTheBuildIdPath", Place::BuildIdPath, DebugFile::Fifo, Trace::Symbols}),
    hello::test::CaseName{});

// A program deleted while it runs, beside its debug file, and in its place
// a link under the name the kernel then gives it ("hello (deleted)") that
// points to itself: the reader, resolving the program's name to find the
// debug file beside it, would follow the link for ever. It is given its
// time, then the trace goes by offsets.
TEST(Process, DeletedProgramBesideALinkToItselfIsReportedInTime) {
    if (std::string const why = cannotRun({Need::TestFileSystem}); !why.empty()) {
        GTEST_SKIP() << why;
    }
    if (underEmulator()) {
        GTEST_SKIP() << "the program is started from its descriptor by the shell, not by the emulator";
    }
    std::string const copy = madeCopy("deleted", splitOff);
    if (copy.empty()) {
        GTEST_SKIP() << "no copy with its debug information apart can be made in this build";
    }
    hello::test::Launch launch;
    // Opened, deleted, replaced by the link, then started from the
    // descriptor.
    launch.command = {
        "/bin/sh", "-c",
        R"sh(exec 3<"$0" && rm "$0" && ln -s "${0##*/} (deleted)" "$0 (deleted)" && exec /proc/self/fd/3)sh",
        copy};
    launch.output = Output::TestFile;
    launch.outFile = hello::test::testFilePath(HELLO_TEST_FS, blockRefused);
    launch.watchdog = std::chrono::seconds{20};
    Finished const run = hello::test::run(launch);
    EXPECT_FALSE(run.hung) << "the program hangs";
    EXPECT_EQ(run.signal, 0) << "the program died by a signal";
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("\n" + fullDiskHead() + "\n")) << run.err;
    EXPECT_TRUE(run.err.ends_with(flushMessage("No space left on device"))) << run.err;
}

TEST(Process, IgnoresItsArguments) {
    std::vector<std::string> const odd{
        "--help", "-v", "", "--", "\xff\xfe not text", std::string(10000, 'x')};
    Finished const run = runHello(Output::File, {}, odd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Hello World!\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace
