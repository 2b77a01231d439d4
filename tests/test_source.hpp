#pragma once

// Lines of the project's own sources, found by their text, for the lines a report names.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "harness/text.hpp"

namespace hello::test {

// The line of a source file of the project that holds `text`: reports name
// the lines errors are raised on, and these move as the sources change. A
// text that is no longer there fails the test that looks for it (GoogleTest
// reports the exception), instead of expecting line 0.
inline unsigned lineOf(std::string_view file, std::string_view text) {
    std::vector<std::string> const lines =
        linesOf(readFile(std::string{HELLO_SOURCE_DIR} + "/" + std::string{file}));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (lines.at(index).find(text) != std::string::npos) {
            return static_cast<unsigned>(index + 1);
        }
    }
    throw std::runtime_error{"no line of " + std::string{file} + " holds \"" + std::string{text} + "\""};
}

}  // namespace hello::test
