#pragma once

// Small text helpers every test program shares, Linux and Windows alike:
// a file's bytes, a text's fields and lines, bytes shown in messages.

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

// Writes `bytes` as the whole of the file at `path`, made or emptied
// first; whether all of it was written.
inline bool writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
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

// The text's lines, with "\n" or "\r\n" ends (a line's CR before its LF is
// the end's, not the line's); a last line without its end is kept, marked
// by `partial`.
inline std::vector<std::string> linesOf(std::string_view text, bool* partial = nullptr) {
    std::vector<std::string> lines;
    if (partial != nullptr) {
        *partial = !text.empty() && !text.ends_with('\n');
    }
    while (!text.empty()) {
        std::size_t const end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// Bytes as a C string literal, for messages: quotes, backslashes, line
// ends and other control characters escaped, "\r" and "\n" by name.
inline std::string shown(std::string_view bytes) {
    std::string text{"\""};
    for (char const character : bytes) {
        switch (character) {
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(character) < 0x20) {
                constexpr std::string_view digits{"0123456789abcdef"};
                auto const value = static_cast<unsigned char>(character);
                text += "\\x";
                text += digits.at(value / 16U);
                text += digits.at(value % 16U);
            } else {
                text += character;
            }
            break;
        }
    }
    return text + '"';
}

}  // namespace hello::test
