#pragma once

// Small text helpers every test program shares, Linux and Windows alike:
// a file's bytes, a text's fields.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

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

// The fields of `text` between each `separator`, as views into it: "a,,b"
// is "a", "" and "b"; "a," is "a" and ""; an empty text is one empty field.
inline std::vector<std::string_view> fieldsOf(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    while (true) {
        std::size_t const at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(at + 1);
    }
}

}  // namespace hello::test
