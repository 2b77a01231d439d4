#pragma once

// The kernel's objects that standard output may be on, and what the program
// leaves on each with no fault of ours: one table for the process tests and
// the fault sweep.

#include <array>
#include <cerrno>
#include <string_view>

#include "process.hpp"

namespace hello::test {

struct KernelObject {
    std::string_view name;       // in test names: "FullDevice"
    std::string_view sweepName;  // on the sweep's command line and in its findings: "full"
    std::string_view what;       // in words
    Output output;
    std::string_view out;  // what reaches it (nothing that can be read back from /dev/null)
    int flushError;        // the error the final flush meets there; 0: none
    // Whether the sweep puts standard output there too. It reads a terminal
    // raw, so that the line end arrives as the program wrote it; a file-size
    // limit would bind the writes of strace's own log as well.
    bool swept;
};

inline constexpr std::array kernelObjects{
    KernelObject{"File", "file", "a regular file", Output::File, "Hello World!\n", 0, true},
    KernelObject{"Pipe", "pipe", "a pipe", Output::Pipe, "Hello World!\n", 0, true},
    // The terminal's line discipline turns the line end into CR LF.
    KernelObject{"Terminal", "", "a terminal", Output::Terminal, "Hello World!\r\n", 0, false},
    KernelObject{"RawTerminal", "terminal", "a terminal, where the stream is line-buffered",
                 Output::RawTerminal, "Hello World!\n", 0, true},
    KernelObject{"NullDevice", "null", "/dev/null", Output::NullDevice, "", 0, true},
    KernelObject{"FullDevice", "full", "/dev/full", Output::FullDevice, "", ENOSPC, true},
    KernelObject{"Closed", "closed", "a closed descriptor", Output::Closed, "", EBADF, true},
    KernelObject{"PipeWithoutReader", "no-reader", "a pipe whose reader has gone", Output::PipeWithoutReader,
                 "", EPIPE, true},
    // What fitted under the limit stays in the file.
    KernelObject{"FileSizeLimit", "", "a file under a size limit shorter than the line",
                 Output::FileSizeLimit, "Hello", EFBIG, false},
};

}  // namespace hello::test
