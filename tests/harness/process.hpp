#pragma once

// Runs a program as a shell would start it, its standard output on the kind
// of kernel object a test asks for, and collects what it left: the one way
// the tests start the program, shared by the process tests and the fault
// sweep.

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hello::test {

enum class Output {
    File,
    Pipe,
    Terminal,     // its line discipline as a user's terminal has it
    RawTerminal,  // a terminal that passes the bytes through as written
    NullDevice,
    FullDevice,
    Closed,
    PipeWithoutReader,
    FileSizeLimit,  // a file, under a file-size limit of fileSizeLimit bytes
    TestFile,       // a file of the tests' file system (Launch::outFile)
};

// The file-size limit of Output::FileSizeLimit: less than the greeting line.
inline constexpr rlim_t fileSizeLimit = 5;

struct Launch {
    std::vector<std::string> command;  // the program, then its arguments
    // The environment; without one, the tests' own.
    std::optional<std::vector<std::string>> environment;
    Output output = Output::File;
    // Output::TestFile: the path of standard output's file, made afresh.
    std::filesystem::path outFile;
    // Standard error on this file, made afresh, instead of a pipe.
    std::filesystem::path errFile;
    // Where Output::File makes its file.
    std::filesystem::path scratch = std::filesystem::temp_directory_path();
    // The working directory; empty: the tests' own.
    std::filesystem::path directory;
    rlim_t stackLimit = 0;   // RLIMIT_STACK in bytes; 0 leaves it as it is
    rlim_t memoryLimit = 0;  // RLIMIT_AS in bytes; 0 leaves it as it is
    // Every question for a resource limit refused with EPERM, as a
    // container's system-call filter may refuse them: the program cannot
    // tell its stack limit.
    bool limitsHidden = false;
    // The address space laid out the same in every run.
    bool fixedAddresses = false;
    // The program takes a millisecond; only a run that hangs meets it.
    std::chrono::milliseconds watchdog{60000};
};

struct Finished {
    std::string out;  // what reached the file, pipe or terminal
    std::string err;
    int status = -1;    // the exit status, -1 where it did not exit
    int signal = 0;     // the signal that ended it
    bool hung = false;  // the watchdog ended it (and whatever it started)
    // The most memory it held resident at once, in KiB (ru_maxrss): the
    // largest of the program's own and of each process it waited for. The
    // kernel counts in it what the tests' process held resident when it
    // forked the run, which therefore must stay small where this is read.
    long peakKilobytes = 0;
};

// Throws std::runtime_error where the run cannot be set up.
Finished run(const Launch& launch);

// The status of a run of commandWithDebugFileByBuildId whose mount
// namespace, or the debug file's place in it, could not be made.
inline constexpr int noDebugFilePlace = 125;

// Whether a private /usr/lib/debug can be mounted here (unshare --mount
// --map-root-user, a tmpfs on it), as commandWithDebugFileByBuildId needs.
bool canPlaceDebugFileByBuildId();

// The command that runs `program` (its arguments after it) with
// `debugFile` where the build ID `buildId` (hex digits) names it, under
// /usr/lib/debug/.build-id/ of a mount namespace of the run's own, which no
// other process sees; the run ends with noDebugFilePlace where that cannot
// be made.
std::vector<std::string> commandWithDebugFileByBuildId(const std::vector<std::string>& program,
                                                       const std::string& debugFile,
                                                       const std::string& buildId);

// Whether the tests' FUSE file system is mounted at `mount`.
bool isTestFileSystem(const std::filesystem::path& mount);

// Why the tests that need that file system at `mount` cannot run, in words;
// empty where it is mounted. An empty `mount` is a build without it.
std::string whyNoTestFileSystem(const std::filesystem::path& mount);

// A path on the tests' file system for a file that behaves as `behaviour`
// says (tests/fuse/test_fs.c), under a name no other run of any process
// uses: such a file remembers the refusals it made.
std::filesystem::path testFilePath(const std::filesystem::path& mount, std::string_view behaviour);

}  // namespace hello::test
