// The fault layer as a DLL that a launcher loads into a program it has
// parked at its entry point (parked.cpp): it reads its plan from the
// environment and writes what became of every call it stands in for to a
// log, one line a call:
//
//   CALL TARGET ok|fail=ERROR|short=TAKEN,ERROR [DATA]
//
// TARGET out, err (the handles standard output and error had when the DLL
// was loaded) or other (also every alloc, the program's allocations); DATA,
// for a write, its bytes in hexadecimal. A
// message box the program shows is caught and logged instead:
//
//   box TITLE-HEX TEXT-HEX
//
//   HELLO_FAULT_PLAN  the plan (see fault_layer.hpp); none: no call fails
//   HELLO_FAULT_LOG   the log's path

#include <windows.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "../utf8.hpp"
#include "fault_layer.hpp"

namespace {

using hello::fault::Call;
using hello::fault::Rule;
using hello::fault::Verdict;

HANDLE logFile = INVALID_HANDLE_VALUE;

void logLine(const std::string& line) noexcept {
    DWORD written = 0;
    if (logFile != INVALID_HANDLE_VALUE) {
        hello::fault::realWriteFile(logFile, line.data(), static_cast<DWORD>(line.size()), &written);
    }
}

std::string hex(const void* data, std::size_t size) {
    constexpr std::string_view digits{"0123456789abcdef"};
    std::string text;
    for (std::size_t index = 0; index < size; ++index) {
        auto const byte = static_cast<const unsigned char*>(data)[index];
        text += digits.at(byte / 16U);
        text += digits.at(byte % 16U);
    }
    return text;
}

class Plan : public hello::fault::Decider {
public:
    Plan(std::vector<Rule> rules, HANDLE out, HANDLE err)
        : rules_{std::move(rules)}, seen_(rules_.size(), 0), out_{out}, err_{err} {}

    Verdict decide(Call call, HANDLE handle, const void* data, DWORD size) noexcept override {
        try {
            Rule::Target const target = !hello::fault::takesHandle(call) ? Rule::Target::any
                                        : handle == out_                 ? Rule::Target::out
                                        : handle == err_                 ? Rule::Target::err
                                                                         : Rule::Target::any;
            Verdict verdict;
            for (std::size_t index = 0; index < rules_.size(); ++index) {
                Rule const& rule = rules_.at(index);
                if (rule.call != call || (rule.target != Rule::Target::any && rule.target != target)) {
                    continue;
                }
                unsigned const count = ++seen_.at(index);
                if (count == rule.nth || (rule.onward && count > rule.nth)) {
                    verdict.error = rule.error;
                    if (hello::fault::writes(call) && rule.takes < size) {
                        verdict.takes = rule.takes;
                    } else {
                        verdict.fails = true;
                    }
                }
            }
            std::string line{hello::fault::nameOf(call)};
            line += target == Rule::Target::out ? " out " : target == Rule::Target::err ? " err " : " other ";
            if (verdict.fails) {
                line += "fail=";
                line += std::to_string(verdict.error);
            } else if (verdict.takes != MAXDWORD) {
                line += "short=";
                line += std::to_string(verdict.takes);
                line += ',';
                line += std::to_string(verdict.error);
            } else {
                line += "ok";
            }
            if (hello::fault::writes(call)) {
                DWORD const bytes = call == Call::WriteConsoleW ? size * 2 : size;
                line += ' ';
                line += hex(data, bytes);
            }
            line += '\n';
            logLine(line);
            return verdict;
        } catch (...) {
            return {};
        }
    }

private:
    std::vector<Rule> rules_;
    std::vector<unsigned> seen_;
    HANDLE out_;
    HANDLE err_;
};

std::wstring environment(const wchar_t* name) {
    std::array<wchar_t, 4096> value{};
    DWORD const length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) {
        return {};
    }
    return {value.begin(), value.begin() + length};
}

void caught(const wchar_t* title, const wchar_t* text) {
    std::wstring_view const titleText{title != nullptr ? title : L""};
    std::wstring_view const bodyText{text != nullptr ? text : L""};
    std::string line{"box "};
    line += hex(titleText.data(), titleText.size() * sizeof(wchar_t));
    line += ' ';
    line += hex(bodyText.data(), bodyText.size() * sizeof(wchar_t));
    line += '\n';
    logLine(line);
}

bool start() noexcept {
    try {
        std::wstring const logPath = environment(L"HELLO_FAULT_LOG");
        auto const rules = hello::fault::parsePlan(hello::test::utf8(environment(L"HELLO_FAULT_PLAN")));
        if (logPath.empty() || !rules) {
            return false;
        }
        logFile = CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (logFile == INVALID_HANDLE_VALUE) {
            return false;
        }
        // Lives as long as the process.
        static Plan plan{*rules, GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
        return hello::fault::install(plan) && hello::fault::installAllocations() &&
               hello::fault::catchBoxes(caught);
    } catch (...) {
        return false;
    }
}

}  // namespace

// Refuses to load when it cannot do what it was loaded for: the launcher
// then sees LoadLibraryW fail rather than a run without its faults.
// NOLINTNEXTLINE(readability-identifier-naming): the name the loader calls.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, void* /*reserved*/) {
    return reason != DLL_PROCESS_ATTACH || start() ? TRUE : FALSE;
}
