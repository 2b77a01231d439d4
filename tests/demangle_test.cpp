// The demangler's tests: thrown types named as thrown, and a name too long
// for the stack left shown as it is.

#include "demangle.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "case_name.hpp"
#include "test_platform.hpp"

namespace hello {
namespace {

struct TypeName {
    const char* name;
    const char* mangled;
    const char* expected;
};

// GoogleTest finds it by argument-dependent lookup, to name the cases.
using test::PrintTo;  // NOLINT(misc-unused-using-decls)

class ThrownType : public testing::TestWithParam<TypeName> {};

TEST_P(ThrownType, IsNamedAsThrown) {
    EXPECT_EQ(thrownTypeName(GetParam().mangled), GetParam().expected);
}

// std::throw_with_nested throws a type of libstdc++'s own, derived from the
// one it was given: the report names the one given.
INSTANTIATE_TEST_SUITE_P(
    Types, ThrownType,
    testing::Values(TypeName{"Plain", "N5hello14ErrnoExceptionE", "hello::ErrnoException"},
                    TypeName{"Nested", "St17_Nested_exceptionIN5hello9ExceptionEE", "hello::Exception"},
                    TypeName{"NestedStandard", "St17_Nested_exceptionISt13runtime_errorE",
                             "std::runtime_error"},
                    TypeName{"Builtin", "i", "int"},
                    TypeName{"NotMangled", "not a mangled name", "not a mangled name"}),
    test::CaseName{});

// Demangling takes stack for every character of the name: a name longer
// than the stack left has room for comes back as it is, rather than the
// process killed. This one would take some 30 KiB, and the demangler is let
// have it only with more than 150 KiB left. 96 KiB are left: room for the
// demangler with budgets well below its own (a third of it would try), so
// that a budget cut short shows as a demangled name every time, never as a
// child killed by the stack's limit, which reads as a skip.
TEST(Report, NameTooLongForTheStackLeftIsShownAsItIs) {
    std::optional<bool> const shownAsItIs = test::withStackLeft(std::size_t{96} * 1024, [] {
        std::string const name = "_Z400" + std::string(400, 'a') + "v";
        return demangled(name.c_str()) == name;
    });
    if (!shownAsItIs) {
        GTEST_SKIP() << "this platform cannot lower the stack's limit for a process of the tests'";
    }
    EXPECT_TRUE(*shownAsItIs);
}

}  // namespace
}  // namespace hello
