#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace hello::test {

// The line of a source file of the project that holds `text`, or 0: reports
// name the lines errors are raised on, and these move as the sources change.
inline unsigned lineOf(std::string_view file, std::string_view text) {
    std::ifstream source{std::string{HELLO_SOURCE_DIR} + "/" + std::string{file}};
    std::string line;
    for (unsigned number = 1; std::getline(source, line); ++number) {
        if (line.find(text) != std::string::npos) {
            return number;
        }
    }
    return 0;
}

}  // namespace hello::test
