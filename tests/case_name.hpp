#pragma once

// How a table's cases are named in test listings, for every suite: by the
// case's `name`, instead of a dump of its bytes.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>

namespace hello::test {

// A table's case: one with a member `name`.
template <typename Case>
concept Named = std::is_member_object_pointer_v<decltype(&Case::name)>;

template <Named Case>
void PrintTo(const Case& value, std::ostream* stream) {
    *stream << value.name;
}

// For INSTANTIATE_TEST_SUITE_P's last argument.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string{info.param.name};
    }
};

// The same for sizes given in KiB: the count and "KiB".
struct KibibytesName {
    std::string operator()(const testing::TestParamInfo<std::size_t>& info) const {
        return std::to_string(info.param) + "KiB";
    }
};

}  // namespace hello::test
