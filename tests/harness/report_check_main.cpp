// The report's checker as a program, for the tests written as scripts:
//
//   hello_report_check [--prefix] EXPECTED ACTUAL
//
// Exit status 0 when the file ACTUAL holds the text of the file EXPECTED
// (begins with it, with --prefix), trace lines matched by function and
// file(line); 1 with the first difference on standard output; 2 for a
// wrong command line.

#include <iostream>
#include <string>
#include <string_view>

#include "report_check.hpp"
#include "text.hpp"

int main(int argc, char** argv) {
    bool const prefix = argc == 4 && std::string_view{argv[1]} == "--prefix";
    if (argc != (prefix ? 4 : 3)) {
        std::cerr << "usage: hello_report_check [--prefix] EXPECTED ACTUAL\n";
        return 2;
    }
    bool expectedOpened = false;
    bool actualOpened = false;
    std::string const expected = hello::test::readFile(argv[argc - 2], &expectedOpened);
    std::string const actual = hello::test::readFile(argv[argc - 1], &actualOpened);
    if (!expectedOpened || !actualOpened) {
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
