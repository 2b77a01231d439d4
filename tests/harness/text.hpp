#pragma once

// Small text helpers every test program shares, Linux and Windows alike:
// a file's bytes.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace hello::test {

// The file's bytes; empty where it cannot be read. `opened`, where given,
// says whether it could be opened at all (an empty file reads as empty too).
inline std::string readFile(const std::filesystem::path& path, bool* opened = nullptr) {
    std::ifstream const file{path, std::ios::binary};
    if (opened != nullptr) {
        *opened = file.is_open();
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace hello::test
