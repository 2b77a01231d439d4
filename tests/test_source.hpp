#pragma once

// Lines of the project's own sources, found by their text, for the lines a report names.

#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hello::test {

// The line of a source file of the project that holds `text`: reports name
// the lines errors are raised on, and these move as the sources change. A
// text that is no longer there fails the test that looks for it (GoogleTest
// reports the exception), instead of expecting line 0.
inline unsigned lineOf(std::string_view file, std::string_view text) {
    std::ifstream source{std::string{HELLO_SOURCE_DIR} + "/" + std::string{file}};
    std::string line;
    for (unsigned number = 1; std::getline(source, line); ++number) {
        if (line.find(text) != std::string::npos) {
            return number;
        }
    }
    throw std::runtime_error{"no line of " + std::string{file} + " holds \"" + std::string{text} + "\""};
}

}  // namespace hello::test
