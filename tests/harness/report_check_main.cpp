// The report's checker as a program, for the tests written as scripts:
//
//   hello_report_check [--prefix] EXPECTED ACTUAL
//       whether the file ACTUAL holds the text of the file EXPECTED (begins
//       with it, with --prefix), trace lines matched by function and
//       file(line)
//   hello_report_check greeting [OPTIONS] ERROR
//       prints the report of the greeting's block write refused with the
//       error whose text is ERROR, as the sources say it reads
//   hello_report_check stderr [OPTIONS] ERROR ACTUAL
//       whether the file ACTUAL, standard error, holds the probe, that
//       report and the flush message naming ERROR
//   hello_report_check offsets ACTUAL
//       prints the offset of each frame that the trace in the file ACTUAL
//       gives by module and offset, one a line: those of the module it
//       starts in, the program's
//   hello_report_check mapped [OPTIONS] ADDR2LINE
//       whether the functions and places in the file ADDR2LINE (addr2line
//       -f -i on those offsets) are the greeting report's frames
//
// OPTIONS: --crlf, lines end in CR LF; --outer=optional|required|none, the
// frames past runFramed (main's) may be there, must be, or must not be.
//
// Exit status 0 when it holds; 1 with what differs on standard output; 2
// for a wrong command line or a file that cannot be read.

#include <algorithm>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_check.hpp"
#include "text.hpp"

namespace {

using hello::test::Outer;

constexpr std::string_view usage{
    "usage: hello_report_check [--prefix] EXPECTED ACTUAL\n"
    "       hello_report_check greeting [--crlf] [--outer=optional|required|none] ERROR\n"
    "       hello_report_check stderr [--crlf] [--outer=optional|required|none] ERROR ACTUAL\n"
    "       hello_report_check offsets ACTUAL\n"
    "       hello_report_check mapped [--outer=optional|required|none] ADDR2LINE\n"};

struct Options {
    bool crlf = false;
    Outer outer = Outer::Optional;
    std::vector<std::string> words;  // what is not an option
};

std::optional<Options> optionsOf(const std::vector<std::string>& arguments) {
    Options options;
    for (std::string const& argument : arguments) {
        if (argument == "--crlf") {
            options.crlf = true;
        } else if (argument == "--outer=optional") {
            options.outer = Outer::Optional;
        } else if (argument == "--outer=required") {
            options.outer = Outer::Required;
        } else if (argument == "--outer=none") {
            options.outer = Outer::None;
        } else if (argument.starts_with("--")) {
            return std::nullopt;
        } else {
            options.words.push_back(argument);
        }
    }
    return options;
}

std::optional<std::string> contents(const std::string& path) {
    bool opened = false;
    std::string text = hello::test::readFile(path, &opened);
    if (!opened) {
        std::cerr << "hello_report_check: cannot read " << path << '\n';
        return std::nullopt;
    }
    return text;
}

int told(const std::vector<std::string>& problems) {
    for (std::string const& problem : problems) {
        std::cout << problem << '\n';
    }
    return problems.empty() ? 0 : 1;
}

int run(const std::string& mode, const Options& options) {
    std::vector<std::string> const& words = options.words;
    if (mode == "greeting" && words.size() == 1) {
        std::cout << hello::test::reportText(hello::test::greetingReport(words.at(0), options.outer),
                                             options.crlf ? "\r\n" : "\n");
        return 0;
    }
    if (mode == "stderr" && words.size() == 2) {
        std::optional<std::string> const err = contents(words.at(1));
        if (!err) {
            return 2;
        }
        hello::test::ExpectedErr const expected{
            {}, hello::test::greetingReport(words.at(0), options.outer), words.at(0)};
        return told(hello::test::errProblems(*err, expected, {.crlf = options.crlf}));
    }
    if (mode == "offsets" && words.size() == 1) {
        std::optional<std::string> const err = contents(words.at(0));
        if (!err) {
            return 2;
        }
        // The trace starts in the routine, in the program's own module.
        std::optional<std::string> module;
        for (std::string const& line : hello::test::linesOf(*err)) {
            std::optional<std::string> const offset = hello::test::frameOffset(line);
            if (!offset) {
                continue;
            }
            std::string const frameModule = line.substr(0, line.size() - offset->size() - 1);
            if (!module) {
                module = frameModule;
            }
            if (frameModule == *module) {
                std::cout << *offset << '\n';
            }
        }
        return 0;
    }
    if (mode == "mapped" && words.size() == 1) {
        std::optional<std::string> const mapped = contents(words.at(0));
        if (!mapped) {
            return 2;
        }
        return told(hello::test::mappedProblems(*mapped, hello::test::greetingReport("", options.outer)));
    }
    std::cerr << usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> const arguments(argv + 1, argv + argc);
    constexpr std::string_view modes[] = {"greeting", "stderr", "offsets", "mapped"};
    if (!arguments.empty() &&
        std::find(std::begin(modes), std::end(modes), arguments.front()) != std::end(modes)) {
        std::optional<Options> const options = optionsOf({arguments.begin() + 1, arguments.end()});
        if (!options) {
            std::cerr << usage;
            return 2;
        }
        return run(arguments.front(), *options);
    }
    bool const prefix = !arguments.empty() && arguments.front() == "--prefix";
    if (arguments.size() != (prefix ? 3U : 2U)) {
        std::cerr << usage;
        return 2;
    }
    std::optional<std::string> const expected = contents(arguments.at(arguments.size() - 2));
    std::optional<std::string> const actual = contents(arguments.back());
    if (!expected || !actual) {
        return 2;
    }
    std::string const difference = hello::test::textDifference(*expected, *actual, prefix);
    if (!difference.empty()) {
        std::cout << difference << '\n';
        return 1;
    }
    return 0;
}
