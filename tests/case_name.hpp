#pragma once

// How a table's cases are named in test listings, for every suite: by the
// case's `name`, instead of a dump of its bytes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace hello::test {

template <typename Case>
void PrintTo(const Case& value, std::ostream* stream) requires requires {
    value.name;
}
{ *stream << value.name; }

// For INSTANTIATE_TEST_SUITE_P's last argument.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string{info.param.name};
    }
};

}  // namespace hello::test
