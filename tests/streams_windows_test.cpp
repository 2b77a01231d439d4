// The process frame on real Windows handles that fail, each as the C runtime reports it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "frame.hpp"
#include "greeting.hpp"
#include "test_platform.hpp"

namespace hello {
namespace {

using test::TestStream;

// The run on real Windows handles that fail, each in the way the C runtime
// reports it, with standard error on a file that takes everything.
struct Handle {
    const char* name;
    TestStream::Device out;
    std::string expectedErr;
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

class FrameOnHandle : public testing::TestWithParam<Handle> {};

TEST_P(FrameOnHandle, ReportsTheFlushWithTheRuntimesError) {
    const Handle& handle = GetParam();
    HELLO_NEEDS_DEVICE(handle.out);
    TestStream out{handle.out};
    TestStream const err{{}};
    int const status = runFramed(writeGreeting, out.get(), err.get());
    out.closedElsewhere();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.written(), handle.expectedErr);
}

INSTANTIATE_TEST_SUITE_P(Handles, FrameOnHandle,
                         testing::Values(
                             // Buffered: the block goes into the buffer, and only the flush fails.
                             Handle{"FileOpenedForReading",
                                    {.capacity = 0, .error = EBADF, .bufferMode = _IOFBF},
                                    "Failed to flush stdout: Bad file descriptor\n"},
                             Handle{"PipeWithoutReader",
                                    {.capacity = 0, .error = EINVAL, .bufferMode = _IOFBF},
                                    "Failed to flush stdout: Invalid argument\n"}),
                         test::CaseName{});

// NUL takes everything and keeps nothing: a success.
TEST(FrameOnHandle, NulTakesTheGreeting) {
    std::FILE* const out = std::fopen("NUL", "w");
    ASSERT_NE(out, nullptr);
    TestStream const err{{}};
    EXPECT_EQ(runFramed(writeGreeting, out, err.get()), 0);
    EXPECT_EQ(err.written(), "");
}

}  // namespace
}  // namespace hello
