#include "greeting.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "exception.hpp"
#include "test_streams.hpp"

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
    std::size_t capacity;
    int error;
};

void PrintTo(const ShortWrite& value, std::ostream* stream) {
    *stream << value.capacity << " bytes, then " << std::strerror(value.error);
}

class GreetingShortWrite : public testing::TestWithParam<ShortWrite> {};

TEST_P(GreetingShortWrite, RaisesWithTheErrorAndWritesNoLineEnd) {
    auto const [capacity, error] = GetParam();
    TestStream const out{{.capacity = capacity, .error = error}};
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
    EXPECT_NE(std::ferror(out.get()), 0) << "the final flush relies on the error indicator";
}

INSTANTIATE_TEST_SUITE_P(Devices, GreetingShortWrite,
                         testing::Values(ShortWrite{0, ENOSPC}, ShortWrite{5, EPIPE}, ShortWrite{11, EIO}));

TEST(Greeting, LeavesAFailedLineEndToTheErrorIndicator) {
    TestStream const out{{.capacity = greetingText.size(), .error = EPIPE}};
    EXPECT_EQ(writeGreeting(out.get()), 0);
    EXPECT_EQ(out.written(), "Hello World!");
    EXPECT_NE(std::ferror(out.get()), 0);
}

TEST(Greeting, RaisesOnAStreamOpenedForReadingOnly) {
    std::FILE* const readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_THROW(writeGreeting(readOnly), ErrnoException);
    static_cast<void>(std::fclose(readOnly));
}

TEST(Greeting, ReleasesTheStreamWhenItRaises) {
    TestStream const out{{.capacity = 3, .error = ENOSPC}};
    EXPECT_THROW(writeGreeting(out.get()), ErrnoException);
    // The lock counts its owner's nested takes; another thread sees it free
    // only once every take has been given back.
    int lockedElsewhere = -1;
    std::thread other{[&] {
        lockedElsewhere = ftrylockfile(out.get());
        if (lockedElsewhere == 0) {
            funlockfile(out.get());
        }
    }};
    other.join();
    EXPECT_EQ(lockedElsewhere, 0) << "the stream is still locked";
}

}  // namespace
}  // namespace hello
