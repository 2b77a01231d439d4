// The fault sweep on Windows: hello.exe with the fault layer loaded into it
// (parked.hpp, inject.cpp), every call the layer stands in for that a run
// makes failed in turn, once and from then on, with each Win32 error such a
// call returns; the same contract as on Linux checked after each run.
//
//   hello_windows_sweep --hello HELLO.EXE --dll LAYER.DLL --work FOLDER
//                       [--sinks SINK,...] [--case 'SINK RULE...'] [--every-allocation]
//
// SINK: file, pipe, nul (the default three), console, console-err.
// --every-allocation: fail every allocation of the program, not a sample of
// the long rows (see rowEdge).
// Exit status 0 when every run kept the contract, 1 when one broke it, 2
// when the options are wrong (an unknown one, a missing value, no such sink
// or case) or the sweep could not make every run (a start the system
// refused each time it was tried: the harness's failure, which says nothing
// of the program), 77 when the console sinks have no console.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../sweep/contract.hpp"
#include "../windows/utf8.hpp"
#include "fault_layer.hpp"
#include "harness/report_check.hpp"
#include "harness/text.hpp"
#include "parked.hpp"

// NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)

namespace {

using hello::fault::Call;
using hello::fault::Rule;

// The errors the system's documentation names for failed writes and closes
// on files, pipes and network files.
constexpr std::array<DWORD, 13> outputErrors{
    ERROR_DISK_FULL,      ERROR_HANDLE_DISK_FULL, ERROR_NO_DATA,          ERROR_BROKEN_PIPE,
    ERROR_ACCESS_DENIED,  ERROR_INVALID_HANDLE,   ERROR_NETNAME_DELETED,  ERROR_UNEXP_NET_ERR,
    ERROR_LOCK_VIOLATION, ERROR_IO_DEVICE,        ERROR_NOT_ENOUGH_QUOTA, ERROR_OPERATION_ABORTED,
    ERROR_SEM_TIMEOUT};
// For the other calls on the paths: reads, seeks, opens and queries.
constexpr std::array<DWORD, 4> otherErrors{ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED, ERROR_IO_DEVICE,
                                           ERROR_NOT_ENOUGH_MEMORY};

// The first words of the report of the routine's short write, up to its
// message: the error's type and where it was raised.
const std::string& reportHead() {
    static std::string const head = [] {
        hello::test::ReportHead const expected = hello::test::greetingReport("").head;
        return expected.type + "@" + expected.file + "(" + std::to_string(expected.line) + "): ";
    }();
    return head;
}

// The C runtime's start-up copies the command line before main: an array,
// then a string for each argument (the sweep gives only the program's
// name). An allocation failed there is out of the program's reach.
constexpr unsigned startUpAllocations = 2;

// Inside a row of allocations with no other call between them (the trace
// reader building its tables from the debug information: some 5000), the
// first and last few are failed, and every so many between; the rest are
// left out of the sweep unless it is asked for every one.
constexpr std::size_t rowEdge = 16;
constexpr std::size_t rowStride = 64;

// How the C runtime turns a Win32 error into errno, asked of it in this
// process through the same layer: a failed write, a write cut short, a
// failed close.
struct Mapping {
    std::map<DWORD, int> write, shortWrite, close;
};

class Armed : public hello::fault::Decider {
public:
    hello::fault::Verdict decide(Call call, HANDLE handle, const void* /*data*/,
                                 DWORD size) noexcept override {
        if (handle != handle_ || call != call_) {
            return {};
        }
        handle_ = nullptr;
        if (shortened_ && size > 1) {
            return {.error = error_, .takes = 1};
        }
        return {.fails = true, .error = error_};
    }
    void arm(Call call, HANDLE handle, DWORD error, bool shortened) {
        call_ = call;
        handle_ = handle;
        error_ = error;
        shortened_ = shortened;
    }

private:
    Call call_ = Call::WriteFile;
    HANDLE handle_ = nullptr;
    DWORD error_ = 0;
    bool shortened_ = false;
};

int errnoAfter(Armed& armed, const std::string& path, Call call, DWORD error, bool shortened) {
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return -1;
    }
    static_cast<void>(std::setvbuf(file, nullptr, _IONBF, 0));
    armed.arm(call, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), error, shortened);
    errno = 0;
    if (call == Call::CloseHandle) {
        static_cast<void>(std::fclose(file));
        return errno;
    }
    static_cast<void>(std::fwrite("ab", 1, 2, file));
    int const result = errno;
    armed.arm(call, nullptr, 0, false);
    static_cast<void>(std::fclose(file));
    return result;
}

Mapping mappingOf(const std::string& work) {
    static Armed armed;
    Mapping mapping;
    if (!hello::fault::install(armed)) {
        return mapping;
    }
    std::string const path = work + "\\mapping.tmp";
    for (DWORD const error : outputErrors) {
        mapping.write[error] = errnoAfter(armed, path, Call::WriteFile, error, false);
        mapping.shortWrite[error] = errnoAfter(armed, path, Call::WriteFile, error, true);
        mapping.close[error] = errnoAfter(armed, path, Call::CloseHandle, error, false);
    }
    static_cast<void>(std::remove(path.c_str()));
    return mapping;
}

std::wstring wide(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t index = 0; index + 1 < text.size(); index += 2) {
        bytes += static_cast<char>(std::stoi(std::string{text.substr(index, 2)}, nullptr, 16));
    }
    return bytes;
}

// The C runtime's text mode writes each line end as CR LF, and the program
// writes no CR of its own: the contract is about the lines the program
// wrote, so every CR is read back as the text mode's (also one whose LF a
// short write cut off).
std::string lines(std::string bytes) {
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return bytes;
}

// One call the layer logged (inject.cpp), read.
struct Logged {
    Call call = Call::WriteFile;
    std::string target;    // out, err, other
    std::string verdict;   // as logged: ok, fail=ERROR, short=TAKEN,ERROR
    bool failed = false;   // refused whole or cut short
    bool refused = false;  // refused whole
    DWORD error = 0;
    std::size_t taken =
        0;             // what went through: bytes, or WriteConsoleW's units (the program's text is ASCII)
    std::string data;  // as the call carried it, WriteConsoleW's as UTF-8
};

struct Log {
    std::vector<Logged> calls;
    std::vector<std::string> boxes;  // the text of each message box, in UTF-8
};

// The UTF-16 text whose bytes, in the order the system keeps them, are `bytes`.
std::string narrowed(const std::string& bytes) {
    std::wstring units(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(wchar_t));
    return hello::test::utf8(units);
}

Log logOf(const std::string& path) {
    Log log;
    std::string const text = hello::test::readFile(path);
    for (std::string const& line : hello::test::linesOf(text)) {
        std::vector<std::string_view> words = hello::test::fieldsOf(line, ' ');
        words.resize(4);
        std::string_view const name = words[0];
        if (name == "box") {
            log.boxes.push_back(narrowed(unhex(words[2])));
            continue;
        }
        auto const call = hello::fault::callNamed(name);
        if (!call) {
            continue;
        }
        Logged logged;
        logged.call = *call;
        logged.target = words[1];
        logged.verdict = words[2];
        std::string const bytes = unhex(words[3]);
        logged.data = *call == Call::WriteConsoleW ? narrowed(bytes) : bytes;
        logged.taken = logged.data.size();
        logged.failed = logged.verdict != "ok";
        if (logged.verdict.starts_with("fail=")) {
            logged.error = static_cast<DWORD>(std::stoul(logged.verdict.substr(5)));
            logged.refused = true;
            logged.taken = 0;
        } else if (logged.verdict.starts_with("short=")) {
            std::size_t const comma = logged.verdict.find(',');
            logged.taken = std::stoul(logged.verdict.substr(6, comma - 6));
            logged.error = static_cast<DWORD>(std::stoul(logged.verdict.substr(comma + 1)));
        }
        log.calls.push_back(std::move(logged));
    }
    return log;
}

// Where standard output goes: a file, a pipe, or the NUL device, which the
// C runtime writes unbuffered, so that the block write itself can fail; or
// the console the sweep runs in (CONOUT$), for standard output, or for
// standard error with standard output on NUL. What NUL and the console took
// is read from the layer's log.
enum class Sink { file, pipe, nul, console, consoleError };
constexpr std::array<std::string_view, 5> sinkNames{"file", "pipe", "nul", "console", "console-err"};

struct Run {
    Sink sink;
    std::vector<Rule> rules;
};

struct Result {
    sweep::Seen seen;
    std::vector<Logged> calls;
    std::vector<std::string> boxes;
    std::vector<std::string> broken;
    // Not judged: no start got the program running with the layer in it.
    std::string unstarted;
    unsigned attempts = 0;
};

class Sweep {
public:
    Sweep(std::string hello, std::string dll, std::string work)
        : hello_{std::move(hello)},
          dll_{std::move(dll)},
          work_{std::move(work)},
          mapping_{mappingOf(work_)} {}

    // `number`: the run's files are runNUMBER.* (runNUMBER-K.* for its K-th
    // making). A run the layer logged no call of at all was not watched,
    // though it started: every run of the program that reaches main makes
    // calls the layer logs (an allocation, the greeting's write), and on a
    // busy machine Wine has been seen to lose such a run ("wine client
    // error", status 0, nothing written). It says nothing of the program,
    // and is made again, as a start that failed is.
    [[nodiscard]] Result run(const Run& run, unsigned number) const {
        constexpr unsigned makings = 3;
        Result result;
        unsigned starts = 0;
        for (unsigned making = 1; making <= makings; ++making) {
            result = runOnce(run, number, making);
            starts += result.attempts;
            if (!result.unstarted.empty() || !result.calls.empty()) {
                break;
            }
        }
        if (result.unstarted.empty() && result.calls.empty()) {
            result.unstarted = "the fault layer logged no call of the program (" + std::to_string(makings) +
                               " runs that started)";
        }
        result.attempts = starts;
        return result;
    }

private:
    [[nodiscard]] Result runOnce(const Run& run, unsigned number, unsigned making) const {
        std::string const base =
            work_ + "\\run" + std::to_string(number) + (making > 1 ? "-" + std::to_string(making) : "");
        std::string const outPath = base + ".out";
        std::string const errPath = base + ".err";
        std::string const logPath = base + ".log";
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        auto const console = [&] {
            return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr);
        };
        HANDLE err = run.sink == Sink::consoleError
                         ? console()
                         : CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        HANDLE out = INVALID_HANDLE_VALUE;
        HANDLE reading = nullptr;
        if (run.sink == Sink::console) {
            out = console();
        } else if (run.sink == Sink::file) {
            out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        } else if (run.sink == Sink::pipe) {
            // Room for everything the program writes, read once it has ended.
            CreatePipe(&reading, &out, &inheritable, 65536);
            SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0);
        } else {
            out = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
        }
        std::wstring environment;
        for (wchar_t const* entry = environment_; *entry != L'\0'; entry += wcslen(entry) + 1) {
            environment += entry;
            environment += L'\0';
        }
        environment += L"HELLO_FAULT_PLAN=" + wide(hello::fault::planText(run.rules)) + L'\0';
        environment += L"HELLO_FAULT_LOG=" + wide(logPath) + L'\0';
        environment += L'\0';
        hello::fault::Started const started =
            hello::fault::runParked(L"\"" + wide(hello_) + L"\"", environment, out, err, wide(dll_));
        CloseHandle(out);
        CloseHandle(err);
        std::string outBytes;
        if (reading != nullptr) {
            std::array<char, 4096> buffer{};
            DWORD got = 0;
            while (ReadFile(reading, buffer.data(), buffer.size(), &got, nullptr) != 0 && got > 0) {
                outBytes.append(buffer.data(), got);
            }
            CloseHandle(reading);
        } else if (run.sink == Sink::file) {
            outBytes = hello::test::readFile(outPath);
        }
        Log log = logOf(logPath);
        Result result;
        result.calls = std::move(log.calls);
        result.boxes = std::move(log.boxes);
        result.unstarted = started.problem;
        result.attempts = started.attempts;
        if (!result.unstarted.empty()) {
            return result;
        }

        sweep::Output output;
        std::vector<sweep::Injection> injections;
        std::map<std::string, std::string> delivered;  // what each standard handle took, by the log
        std::string errAsked;  // what the program asked standard error to take, in order
        std::vector<const Logged*> failedCalls;
        std::size_t before = 0;
        output.untouched = std::none_of(result.calls.begin(), result.calls.end(), [](const Logged& call) {
            return call.target == "out" &&
                   (hello::fault::writes(call.call) || call.call == Call::CloseHandle);
        });
        for (Logged const& call : result.calls) {
            bool const write = hello::fault::writes(call.call);
            bool const failed = call.failed;
            DWORD const error = call.error;
            std::size_t const taken = call.taken;
            int errorNumber = 0;
            if (failed) {
                auto const& table = call.call == Call::CloseHandle ? mapping_.close
                                    : taken > 0                    ? mapping_.shortWrite
                                                                   : mapping_.write;
                auto const found = table.find(error);
                errorNumber = found != table.end() ? found->second : EINVAL;
            }
            if (call.target == "out" && write) {
                if (failed && output.firstError == 0) {
                    output.firstError = errorNumber;
                    // The block write is the text alone: a write that fails
                    // before any byte of the line end is its.
                    if (before + call.data.size() <= 12 &&
                        call.data.find_first_of("\r\n") == std::string::npos) {
                        output.blockError = errorNumber;
                    }
                }
                before += call.data.size();
            }
            if (write) {
                delivered[call.target] += call.data.substr(0, taken);
            }
            if (call.target == "out" && call.call == Call::CloseHandle) {
                output.closed = true;
                if (failed && output.firstError == 0) {
                    output.firstError = errorNumber;
                }
            }
            // A write to standard error is known to the contract by the
            // line it is part of: on a console, the line end of the flush
            // message goes in a call of its own, and is not the probe.
            std::string data = call.data;
            if (write && call.target == "err") {
                std::size_t const lineStart = errAsked.rfind('\n');
                if (!errAsked.empty() && lineStart != errAsked.size() - 1) {
                    data.insert(0, errAsked, lineStart == std::string::npos ? 0 : lineStart + 1);
                }
                errAsked += call.data;
            }
            if (failed) {
                std::string const kind = write                            ? "write"
                                         : call.call == Call::CloseHandle ? "close"
                                         : call.call == Call::Allocate
                                             ? "memory"
                                             : std::string{hello::fault::nameOf(call.call)};
                std::string const descriptor = call.target == "out" ? "1" : call.target == "err" ? "2" : "";
                injections.push_back({kind, descriptor, lines(data), errorNumber});
                failedCalls.push_back(&call);
            }
        }
        // A report that the console refused and the program then wrote whole
        // through the stream was not refused: standard error holds it.
        for (std::size_t index = injections.size(); index-- > 0;) {
            sweep::Injection const& injection = injections[index];
            if (injection.descriptor == "2" && injection.data.size() > 1 && failedCalls[index]->refused &&
                lines(delivered["err"]).find(injection.data) != std::string::npos) {
                injections.erase(injections.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
        sweep::Seen seen;
        bool const logged =
            run.sink == Sink::nul || run.sink == Sink::console || run.sink == Sink::consoleError;
        seen.out = lines(logged ? delivered["out"] : outBytes);
        seen.err = lines(run.sink == Sink::consoleError ? delivered["err"] : hello::test::readFile(errPath));
        // --case shows the log of its one run again.
        if (number != 0) {
            for (std::string const& path : {outPath, errPath, logPath}) {
                DeleteFileA(path.c_str());
            }
        }
        seen.status = static_cast<int>(started.status);
        seen.hung = started.hung;
        for (std::string const& box : result.boxes) {
            seen.elsewhere += box;
        }
        result.seen = seen;
        result.broken = sweep::brokenClauses(output, injections, seen);
        // What standard error refused goes to a message box: the report
        // where the probe was refused, the flush message where its own
        // write was.
        auto const refusedOnStderr = [&](auto predicate) {
            return std::any_of(injections.begin(), injections.end(), [&](const sweep::Injection& injection) {
                return injection.call == "write" && injection.descriptor == "2" && predicate(injection.data);
            });
        };
        bool const probeRefused = refusedOnStderr([](const std::string& data) { return data == "\n"; });
        bool const flushRefused =
            refusedOnStderr([](const std::string& data) { return data.starts_with(sweep::flushHead); });
        // Where the system cannot confine DLL loading, no box is shown at
        // all: what it would have shown is lost, the status still tells.
        bool const boxRefused = std::any_of(
            injections.begin(), injections.end(),
            [](const sweep::Injection& injection) { return injection.call == "SetDefaultDllDirectories"; });
        if (boxRefused) {
            if (!result.boxes.empty()) {
                result.broken.push_back("a message box, though DLL loading could not be confined: " +
                                        hello::test::shown(seen.elsewhere));
            }
            return result;
        }
        if (output.blockError != 0 && probeRefused &&
            seen.elsewhere.find(reportHead()) == std::string::npos) {
            result.broken.push_back("the probe was refused, and no message box showed the report: " +
                                    hello::test::shown(seen.elsewhere));
        }
        if (flushRefused && seen.elsewhere.find(sweep::flushHead) == std::string::npos) {
            result.broken.push_back("the flush message was refused, and no message box showed it: " +
                                    hello::test::shown(seen.elsewhere));
        }
        // A report that standard error refused, or took only in part, is
        // shown whole in the box, not just what followed it.
        for (sweep::Injection const& injection : injections) {
            if (injection.call == "write" && injection.descriptor == "2" &&
                injection.data.find(reportHead()) != std::string::npos &&
                lines(seen.elsewhere).find(injection.data) == std::string::npos) {
                result.broken.push_back(
                    "standard error refused the report " + hello::test::shown(injection.data) +
                    ", and no message box showed it whole: " + hello::test::shown(seen.elsewhere));
            }
        }
        return result;
    }

public:
    // One error of each kind the C runtime tells apart: the program sees
    // only the errno it sets, so errors it maps alike (a write's, a short
    // write's and a close's) take the same path through the program. The
    // others are named beside the one that stands for them.
    [[nodiscard]] std::vector<DWORD> distinctErrors() const {
        std::vector<DWORD> distinct;
        std::map<std::array<int, 3>, std::size_t> seen;
        for (DWORD const error : outputErrors) {
            std::array<int, 3> const key{mapping_.write.at(error), mapping_.shortWrite.at(error),
                                         mapping_.close.at(error)};
            auto const [found, added] = seen.emplace(key, distinct.size());
            if (added) {
                distinct.push_back(error);
                std::printf("error %lu: write errno %d, short write errno %d, close errno %d\n", error,
                            key[0], key[1], key[2]);
            } else {
                std::printf("error %lu: as error %lu\n", error, distinct.at(found->second));
            }
        }
        return distinct;
    }

    ~Sweep() { FreeEnvironmentStringsW(environment_); }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;
    Sweep(Sweep&&) = delete;
    Sweep& operator=(Sweep&&) = delete;

private:
    std::string hello_;
    std::string dll_;
    std::string work_;
    Mapping mapping_;
    wchar_t* environment_ = GetEnvironmentStringsW();
};

// "SINK RULE...", as --case takes it: the rules apart by spaces.
std::string describe(const Run& run) {
    std::string text{sinkNames.at(static_cast<std::size_t>(run.sink))};
    for (Rule const& rule : run.rules) {
        text += ' ';
        text += hello::fault::planText({rule});
    }
    return run.rules.empty() ? text + " (no fault)" : text;
}

// Whether the call at `position` is one of a row of like calls: the C
// runtime writes a console and NUL a character a call (each after checking
// the handle), and one such call in the middle of a row takes the same path
// through the program as its neighbours.
bool insideARow(const std::vector<Logged>& calls, std::size_t position) {
    Logged const& call = calls.at(position);
    auto const alike = [&](const Logged& other) {
        return other.call == call.call && other.call != Call::Allocate && other.call != Call::Shrink &&
               other.target == call.target && other.data.size() <= 1 &&
               other.data.find('\n') == std::string::npos;
    };
    if (!alike(call)) {
        return false;
    }
    auto const neighbour = [&](const auto& begin, const auto& end) {
        auto const found = std::find_if(begin, end, [&](const Logged& other) {
            return other.call == call.call && other.target == call.target;
        });
        return found != end && alike(*found);
    };
    auto const here = calls.begin() + static_cast<std::ptrdiff_t>(position);
    return neighbour(here + 1, calls.end()) && neighbour(std::make_reverse_iterator(here), calls.rend());
}

// Whether the allocation at `position` is one the sweep leaves out: inside
// a long row of allocations, away from its ends and off the stride. A
// shrink between them is of the row.
bool sampledOut(const std::vector<Logged>& calls, std::size_t position) {
    auto const allocation = [](const Logged& call) {
        return call.call == Call::Allocate || call.call == Call::Shrink;
    };
    auto const here = calls.begin() + static_cast<std::ptrdiff_t>(position);
    auto const after = static_cast<std::size_t>(std::find_if_not(here, calls.end(), allocation) - here);
    auto const before = static_cast<std::size_t>(
        std::find_if_not(std::make_reverse_iterator(here), calls.rend(), allocation) -
        std::make_reverse_iterator(here));
    return before >= rowEdge && after > rowEdge && before % rowStride != 0;
}

// Every call a run made, as the rule that fails its n-th of a kind.
std::vector<Rule> callsOf(const std::vector<Logged>& calls) {
    std::map<std::pair<Call, std::string>, unsigned> counts;
    std::vector<Rule> found;
    for (Logged const& call : calls) {
        bool const own = call.target == "out" || call.target == "err";
        std::string const key = own ? call.target : "any";
        unsigned const nth = ++counts[{call.call, key}];
        Rule rule;
        rule.call = call.call;
        rule.target = call.target == "out"   ? Rule::Target::out
                      : call.target == "err" ? Rule::Target::err
                                             : Rule::Target::any;
        rule.nth = nth;
        rule.takes = hello::fault::writes(call.call) && call.data.size() > 1
                         ? static_cast<DWORD>(call.data.size() / 2)
                         : MAXDWORD;
        found.push_back(rule);
    }
    return found;
}

// The runs a finished run leads to. A run without faults spreads to every
// call it made; a run with one fault, to the calls that come after the
// failed one (the report's, the flush message's), each failed on top of it.
// That second layer grows from one fault of each kind of call: the first of
// them, with the first error, once, whole. `errors`: those a failed output
// call is made with (Sweep::distinctErrors).
std::vector<Run> runsAfter(const Run& run, const Result& result, const std::vector<DWORD>& errors,
                           bool everyAllocation) {
    std::vector<Run> next;
    std::vector<Rule> const& rules = run.rules;
    bool const spreads = rules.empty() || (rules.size() == 1 && rules.front().nth == 1 &&
                                           rules.front().error == outputErrors.front() &&
                                           !rules.front().onward && rules.front().takes == MAXDWORD);
    if (!spreads) {
        return next;
    }
    std::vector<Rule> const calls = callsOf(result.calls);
    std::size_t first = 0;
    if (!rules.empty()) {
        auto const failed = std::find_if(calls.begin(), calls.end(), [&](const Rule& call) {
            return call.call == rules.front().call && call.target == rules.front().target &&
                   call.nth == rules.front().nth;
        });
        if (failed == calls.end()) {
            return next;
        }
        first = static_cast<std::size_t>(failed - calls.begin()) + 1;
    }
    // Memory runs out in the run without a fault and in the one whose
    // standard output refuses the greeting, where the report is made.
    bool const memoryRuns =
        rules.empty() || (rules.front().call == Call::WriteFile && rules.front().target == Rule::Target::out);
    for (std::size_t position = first; position < calls.size(); ++position) {
        Rule const& rule = calls[position];
        // A system has SetDefaultDllDirectories or has not: its look-up
        // fails from the first on, in a case of its own.
        if (rule.call == Call::SetDefaultDllDirectories) {
            continue;
        }
        if (rule.call == Call::Allocate && (!memoryRuns || rule.nth <= startUpAllocations ||
                                            (!everyAllocation && sampledOut(result.calls, position)))) {
            continue;
        }
        // Every shrinking realloc fails in turn, none sampled out: a few
        // dozen, each of which must cost nothing (the block is kept).
        if (rule.call == Call::Shrink && !memoryRuns) {
            continue;
        }
        bool const output = hello::fault::writes(rule.call) || rule.call == Call::CloseHandle;
        bool const memory = rule.call == Call::Allocate || rule.call == Call::Shrink;
        std::vector<DWORD> ways = memory   ? std::vector<DWORD>{ERROR_NOT_ENOUGH_MEMORY}
                                  : output ? errors
                                           : std::vector<DWORD>(otherErrors.begin(), otherErrors.end());
        // A call inside a row fails in one way only; the row's ends fail in
        // all of them.
        bool const row = insideARow(result.calls, position);
        if (row) {
            ways.resize(1);
        }
        for (DWORD const error : ways) {
            for (bool const onward : {false, true}) {
                if (row && onward) {
                    continue;
                }
                Rule failed = rule;
                failed.error = error;
                failed.onward = onward;
                failed.takes = MAXDWORD;
                std::vector<Rule> more = rules;
                more.push_back(failed);
                next.push_back({run.sink, more});
                if (rule.takes != MAXDWORD && !onward) {
                    more.back().takes = rule.takes;
                    next.push_back({run.sink, more});
                }
            }
        }
    }
    return next;
}

struct Job {
    const Sweep* sweep = nullptr;
    const Run* run = nullptr;
    unsigned number = 0;
    Result result;
};

DWORD WINAPI runJob(void* data) {
    auto& job = *static_cast<Job*>(data);
    job.result = job.sweep->run(*job.run, job.number);
    return 0;
}

// Breadth first from the runs without a fault, on each sink, each run's
// runsAfter planned once.
int sweepAll(const Sweep& sweep, const std::vector<Sink>& sinks, bool everyAllocation) {
    std::vector<DWORD> const errors = sweep.distinctErrors();
    std::deque<Run> pending;
    std::set<std::string> planned;
    auto const plan = [&](Run run) {
        if (planned.insert(describe(run)).second) {
            pending.push_back(std::move(run));
        }
    };
    for (Sink const sink : sinks) {
        plan({sink, {}});
    }
    unsigned runs = 0;
    unsigned brokenRuns = 0;
    unsigned unstartedRuns = 0;
    unsigned retriedStarts = 0;
    // The runs wait on Wine far more than they compute.
    constexpr unsigned parallel = 8;
    while (!pending.empty()) {
        std::vector<Run> batch;
        while (!pending.empty() && batch.size() < parallel) {
            batch.push_back(std::move(pending.front()));
            pending.pop_front();
        }
        std::vector<Job> jobs(batch.size());
        std::vector<HANDLE> threads;
        for (std::size_t index = 0; index < batch.size(); ++index) {
            // Files of its own for each run, 1 on (0 is --case's): a run
            // that crashed may leave a process of Wine's that holds its
            // files, and a later run must not read them as its own.
            jobs[index] = {&sweep, &batch[index], runs + static_cast<unsigned>(index) + 1, {}};
            threads.push_back(CreateThread(nullptr, 0, runJob, &jobs[index], 0, nullptr));
        }
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads) {
            CloseHandle(thread);
        }
        for (std::size_t index = 0; index < batch.size(); ++index) {
            Result const& result = jobs[index].result;
            retriedStarts += result.attempts > 1 ? result.attempts - 1 : 0;
            if (!result.unstarted.empty()) {
                ++unstartedRuns;
                std::printf("NOT STARTED %s\n    %s, %u attempts\n", describe(batch[index]).c_str(),
                            result.unstarted.c_str(), result.attempts);
                continue;
            }
            ++runs;
            if (!result.broken.empty()) {
                ++brokenRuns;
                std::printf("BROKEN %s\n", describe(batch[index]).c_str());
                for (std::string const& clause : result.broken) {
                    std::printf("    %s\n", clause.c_str());
                }
            }
            for (Run& next : runsAfter(batch[index], result, errors, everyAllocation)) {
                plan(std::move(next));
            }
        }
    }
    std::printf("%u runs, %u broke the contract; %u starts made again after a failed one\n", runs, brokenRuns,
                retriedStarts);
    if (brokenRuns > 0) {
        return 1;
    }
    if (unstartedRuns > 0 || runs == 0) {
        std::printf("incomplete: %u runs could not be started (the harness's failure, not the program's)\n",
                    unstartedRuns);
        return 2;
    }
    return 0;
}

// One run, shown whole: every call the layer logged, what the program left,
// each broken clause and each message box.
int runOne(const Sweep& sweep, const Run& run) {
    Result const result = sweep.run(run, 0);
    if (!result.unstarted.empty()) {
        std::printf("NOT STARTED (the harness's failure, not the program's): %s, %u attempts\n",
                    result.unstarted.c_str(), result.attempts);
        return 2;
    }
    for (Logged const& call : result.calls) {
        std::printf("%s %s %s %s\n", std::string{hello::fault::nameOf(call.call)}.c_str(),
                    call.target.c_str(), call.verdict.c_str(), hello::test::shown(call.data).c_str());
    }
    std::printf("status %d\nstandard output %s\nstandard error %s\n", result.seen.status,
                hello::test::shown(result.seen.out).c_str(), hello::test::shown(result.seen.err).c_str());
    for (std::string const& clause : result.broken) {
        std::printf("BROKEN %s\n", clause.c_str());
    }
    for (std::string const& box : result.boxes) {
        std::printf("box %s\n", hello::test::shown(box).c_str());
    }
    return result.broken.empty() ? 0 : 1;
}

// What is wrong with the options given.
struct WrongOptions : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

Sink sinkNamed(std::string_view name) {
    const auto* const found = std::find(sinkNames.begin(), sinkNames.end(), name);
    if (found == sinkNames.end()) {
        throw WrongOptions{"no such sink: " + std::string{name}};
    }
    return static_cast<Sink>(found - sinkNames.begin());
}

// A run as --case names it, and as the sweep names a broken one: SINK
// RULE..., the rules apart by spaces.
Run runNamed(std::string_view text) {
    std::size_t const space = text.find(' ');
    Sink const sink = sinkNamed(text.substr(0, space));
    std::string plan{space == std::string_view::npos ? "" : text.substr(space + 1)};
    std::replace(plan.begin(), plan.end(), ' ', ';');
    auto rules = hello::fault::parsePlan(plan);
    if (!rules) {
        throw WrongOptions{"no such case: " + std::string{text}};
    }
    return {sink, std::move(*rules)};
}

struct Options {
    std::string hello;
    std::string dll;
    std::string work;
    std::vector<Sink> sinks{Sink::file, Sink::pipe, Sink::nul};
    // --case: the one run to make, shown whole.
    bool oneRun = false;
    Run only{};
    bool everyAllocation = false;
};

constexpr std::string_view usage{
    "usage: hello_windows_sweep --hello HELLO.EXE --dll LAYER.DLL --work FOLDER\n"
    "                           [--sinks SINK,...] [--case 'SINK RULE...'] [--every-allocation]\n"};

// Throws WrongOptions.
Options optionsOf(const std::vector<std::string_view>& words) {
    Options options;
    for (std::size_t index = 0; index < words.size(); ++index) {
        std::string_view const option = words[index];
        if (option == "--every-allocation") {
            options.everyAllocation = true;
            continue;
        }
        if (option != "--hello" && option != "--dll" && option != "--work" && option != "--sinks" &&
            option != "--case") {
            throw WrongOptions{"unknown option " + std::string{option}};
        }
        if (index + 1 == words.size()) {
            throw WrongOptions{std::string{option} + " without its value"};
        }
        std::string_view const value = words[++index];
        if (option == "--hello") {
            options.hello = value;
        } else if (option == "--dll") {
            options.dll = value;
        } else if (option == "--work") {
            options.work = value;
        } else if (option == "--case") {
            options.only = runNamed(value);
            options.oneRun = true;
        } else {
            options.sinks.clear();
            for (std::string_view const name : hello::test::fieldsOf(value, ',')) {
                options.sinks.push_back(sinkNamed(name));
            }
        }
    }
    if (options.hello.empty() || options.dll.empty() || options.work.empty()) {
        throw WrongOptions{"--hello, --dll and --work are each needed"};
    }
    return options;
}

}  // namespace

int main(int argc, char* argv[]) {
    Options options;
    try {
        options = optionsOf({argv + 1, argv + argc});
    } catch (const WrongOptions& problem) {
        static_cast<void>(std::fprintf(stderr, "hello_windows_sweep: %s\n%s", problem.what(), usage.data()));
        return 2;
    }
    // The console sinks need the console the sweep runs in (on_console).
    auto const onConsole = [](Sink sink) {
        return sink == Sink::console || sink == Sink::consoleError;
    };
    bool const wantsConsole = options.oneRun
                                  ? onConsole(options.only.sink)
                                  : std::any_of(options.sinks.begin(), options.sinks.end(), onConsole);
    if (wantsConsole) {
        HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE) {
            std::printf("skipped: the sweep has no console (run it through tests/wine/on_console)\n");
            return 77;
        }
        CloseHandle(console);
    }
    CreateDirectoryA(options.work.c_str(), nullptr);
    Sweep const sweep{options.hello, options.dll, options.work};
    return options.oneRun ? runOne(sweep, options.only)
                          : sweepAll(sweep, options.sinks, options.everyAllocation);
}

// NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast, performance-no-int-to-ptr)
