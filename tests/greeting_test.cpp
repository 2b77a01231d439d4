// The greeting's tests: its text and line end, and what a failed write leaves.

#include "greeting.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "exception.hpp"
#include "test_platform.hpp"

namespace hello {
namespace {

using test::TestStream;

TEST(Greeting, WritesTheTextAndOneLineEnd) {
    TestStream const out{{.bufferMode = _IOFBF}};
    EXPECT_EQ(writeGreeting(out.get()), 0);
    ASSERT_EQ(std::fflush(out.get()), 0);
    EXPECT_EQ(out.written(), "Hello World!\n");
    EXPECT_EQ(greetingText.size(), 12U);
}

struct ShortWrite {
    const char* name;
    std::size_t capacity;
    int error;
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

class GreetingShortWrite : public testing::TestWithParam<ShortWrite> {};

TEST_P(GreetingShortWrite, RaisesWithTheErrorAndWritesNoLineEnd) {
    auto const [name, capacity, error] = GetParam();
    TestStream::Device const device{.capacity = capacity, .error = error};
    HELLO_NEEDS_DEVICE(device);
    TestStream const out{device};
    try {
        writeGreeting(out.get());
        FAIL() << "the short write went unnoticed";
    } catch (const ErrnoException& raised) {
        EXPECT_EQ(raised.errorNumber(), error);
        EXPECT_EQ(std::string{raised.what()},
                  std::string{"Enforcement failed ("} + std::strerror(error) + ")");
        EXPECT_STREQ(raised.file(), "src/greeting.cpp");
        EXPECT_GT(raised.trace().count, 0U);
    }
    EXPECT_EQ(out.written(), std::string{greetingText.substr(0, capacity)});
    // What the final flush of the process tests.
    EXPECT_TRUE(std::fflush(out.get()) != 0 || std::ferror(out.get()) != 0) << "the failure is forgotten";
}

INSTANTIATE_TEST_SUITE_P(Devices, GreetingShortWrite,
                         testing::Values(ShortWrite{"ReadOnly", 0, EBADF},
                                         ShortWrite{"NothingFits", 0, ENOSPC},
                                         ShortWrite{"FiveFit", 5, EPIPE},
                                         ShortWrite{"AllButOneFit", greetingText.size() - 1, EIO}),
                         test::CaseName{});

TEST(Greeting, LeavesAFailedLineEndToTheErrorIndicator) {
    TestStream::Device const device{.capacity = greetingText.size(), .error = EPIPE};
    HELLO_NEEDS_DEVICE(device);
    TestStream const out{device};
    EXPECT_EQ(writeGreeting(out.get()), 0);
    EXPECT_EQ(out.written(), "Hello World!");
    EXPECT_NE(std::ferror(out.get()), 0);
}

TEST(Greeting, ReleasesTheStreamWhenItRaises) {
    TestStream const out{{.capacity = 0, .error = EBADF}};
    EXPECT_THROW(writeGreeting(out.get()), ErrnoException);
    // The lock counts its owner's nested takes; another thread gets it only
    // once every take has been given back.
    EXPECT_TRUE(test::lockIsFree(out.get())) << "the stream is still locked";
}

}  // namespace
}  // namespace hello
