// The process frame on real Windows handles that fail, each as the C runtime reports it.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "frame.hpp"
#include "greeting.hpp"
#include "harness/report_check.hpp"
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
                                    test::flushMessage("Bad file descriptor")},
                             Handle{"PipeWithoutReader",
                                    {.capacity = 0, .error = EINVAL, .bufferMode = _IOFBF},
                                    test::flushMessage("Invalid argument")}),
                         test::CaseName{});

// NUL takes everything and keeps nothing: a success.
TEST(FrameOnHandle, NulTakesTheGreeting) {
    std::FILE* const out = std::fopen("NUL", "w");
    ASSERT_NE(out, nullptr);
    TestStream const err{{}};
    EXPECT_EQ(runFramed(writeGreeting, out, err.get()), 0);
    EXPECT_EQ(err.written(), "");
}

// Near the stack's limit, on a full device: the run makes what the stack
// left lets it make of the report, and ends with the flush message and
// status 1, never by a stack overflow (the stack left counted into the
// pages below the thread's stack, which only raise one).
struct StackLeft {
    const char* name;
    std::size_t bytes;
};

class FrameNearTheStackLimit : public testing::TestWithParam<StackLeft> {};

bool endsAsAFailure() {
    TestStream::Device const full{.capacity = 0, .error = ENOSPC};
    TestStream out{full};
    TestStream const err{{}};
    int const status = runFramed(writeGreeting, out.get(), err.get());
    out.closedElsewhere();
    return status == 1 && err.written().ends_with(test::flushMessage("No space left on device"));
}

TEST_P(FrameNearTheStackLimit, EndsAsAFailure) {
    TestStream::Device const full{.capacity = 0, .error = ENOSPC};
    HELLO_NEEDS_DEVICE(full);
    std::optional<bool> const ended = test::withStackLeft(GetParam().bytes, endsAsAFailure);
    ASSERT_TRUE(ended.has_value()) << "the stack could not be taken down that far";
    EXPECT_TRUE(ended.value_or(false));
}

// Above the write's needs and below the throw's, above the throw's, and below
// the report's.
INSTANTIATE_TEST_SUITE_P(Left, FrameNearTheStackLimit,
                         testing::Values(StackLeft{"ThreeKiB", 3 * 1024}, StackLeft{"SixKiB", 6 * 1024},
                                         StackLeft{"SixteenKiB", 16 * 1024}),
                         test::CaseName{});

}  // namespace
}  // namespace hello
