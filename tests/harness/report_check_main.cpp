// The report's checker as a program, for the tests written as scripts:
//
//   hello_report_check [--prefix] EXPECTED ACTUAL
//
// Exit status 0 when the file ACTUAL holds the text of the file EXPECTED
// (begins with it, with --prefix), trace lines matched by function and
// file(line); 1 with the first difference on standard output; 2 for a
// wrong command line.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "report_check.hpp"

namespace {

bool readInto(const char* path, std::string& text) {
    std::ifstream const file{path, std::ios::binary};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    bool const prefix = argc == 4 && std::string_view{argv[1]} == "--prefix";
    if (argc != (prefix ? 4 : 3)) {
        std::cerr << "usage: hello_report_check [--prefix] EXPECTED ACTUAL\n";
        return 2;
    }
    std::string expected;
    std::string actual;
    if (!readInto(argv[argc - 2], expected) || !readInto(argv[argc - 1], actual)) {
        std::cerr << "hello_report_check: cannot read " << argv[argc - 2] << " or " << argv[argc - 1] << '\n';
        return 2;
    }
    std::string const difference = hello::test::textDifference(expected, actual, prefix);
    if (!difference.empty()) {
        std::cout << difference << '\n';
        return 1;
    }
    return 0;
}
