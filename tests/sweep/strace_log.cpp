// strace's log of a run read back into calls, their arguments, results and stacks.

#include "strace_log.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "harness/text.hpp"

namespace sweep {

namespace {

// The argument list ends at the parenthesis that matches the first one;
// quotes, braces and brackets inside it hold commas and parentheses of their
// own.
struct Split {
    std::vector<std::string> arguments;
    std::size_t end = std::string_view::npos;  // the closing parenthesis
};

// Walks the line once, starting just past the parenthesis at `open`. In `write(1, "Hi", 2) = 2`,
// `open` is 5: the commas at 7 and 13 close `1` and `"Hi"`, and the parenthesis at 16 closes `2`
// and becomes `end`. Arguments keep their quotes. If no closing parenthesis turns up, `end` stays
// npos and only the arguments already closed by a comma are returned.
Split splitArguments(std::string_view line, std::size_t open) {
    Split split;
    int depth = 0;
    bool quoted = false;
    std::size_t start = open + 1;
    for (std::size_t at = open + 1; at < line.size(); ++at) {
        char const character = line[at];
        if (quoted) {
            if (character == '\\') {
                // Step over the escaped character, so that `\"` inside a string doesn't count as
                // its end.
                ++at;
            } else if (character == '"') {
                quoted = false;
            }
            continue;
        }
        switch (character) {
        case '"':
            quoted = true;
            break;
        case '{':
        case '[':
        case '(':
            ++depth;
            break;
        case '}':
        case ']':
            --depth;
            break;
        case ')':
            // At depth 0 this matches the parenthesis at `open`; deeper ones only close a group
            // inside an argument.
            if (depth == 0) {
                // `getpid()` has nothing between its parentheses and must yield no arguments
                // rather than one empty one.
                if (at > start || !split.arguments.empty()) {
                    split.arguments.emplace_back(line.substr(start, at - start));
                }
                split.end = at;
                return split;
            }
            --depth;
            break;
        case ',':
            if (depth == 0) {
                split.arguments.emplace_back(line.substr(start, at - start));
                start = at + 2;  // past ", "
            }
            break;
        default:
            break;
        }
    }
    return split;
}

// "+++ exited with 1 +++" and "+++ killed by SIGSEGV +++".
void readEnd(std::string_view line, Ending& ending) {
    constexpr std::string_view exited{"+++ exited with "};
    constexpr std::string_view killed{"+++ killed by "};
    if (line.starts_with(exited)) {
        line.remove_prefix(exited.size());
        // If no number can be read, the ending keeps its defaults: not exited, status -1.
        int status = -1;
        if (std::from_chars(line.data(), line.data() + line.size(), status).ec == std::errc{}) {
            ending.exited = true;
            ending.status = status;
        }
    } else if (line.starts_with(killed)) {
        line.remove_prefix(killed.size());
        ending.signal = std::string{line.substr(0, line.find(' '))};
    }
}

// " > /path/to/program(function+0x3b) [0x5b4db]": "/path/to/program" and
// "function"; " > /path/to/program() [0x5b4db]" where no symbol is near.
Frame frameOf(std::string_view line) {
    // The caller must have checked that the line starts with " > "; the prefix is removed unseen.
    line.remove_prefix(std::string_view{" > "}.size());
    std::size_t const open = line.find('(');
    if (open == std::string_view::npos) {
        return {std::string{line.substr(0, line.find(' '))}, {}};
    }
    // The name stops at the offset's `+` or, without one, at the closing parenthesis, so `()`
    // gives an empty function.
    std::size_t const end = line.find_first_of("+)", open);
    return {std::string{line.substr(0, open)},
            std::string{line.substr(open + 1, end == std::string_view::npos ? 0 : end - open - 1)}};
}

}  // namespace

std::string Call::argument(std::size_t index) const {
    return index < arguments.size() ? arguments.at(index) : std::string{};
}

namespace {

// "write(1, \"Hi\", 2) = 2": the call, its arguments and its result.
Call callOf(std::string_view line, std::size_t open) {
    Call call;
    call.name = std::string{line.substr(0, open)};
    Split split = splitArguments(line, open);
    call.arguments = std::move(split.arguments);
    // A call whose closing parenthesis was not found keeps an empty result and counts as not
    // injected.
    if (split.end != std::string_view::npos) {
        std::string_view rest = line.substr(split.end + 1);
        // Searching only after the closing parenthesis keeps an "= " inside an argument from being
        // taken for the result's.
        std::size_t const equals = rest.find("= ");
        rest = equals == std::string_view::npos ? std::string_view{} : rest.substr(equals + 2);
        constexpr std::string_view mark{" (INJECTED)"};
        // The mark is cut off before the result is stored, so `-1 EIO (Input/output error)
        // (INJECTED)` reads the same as a genuine failure and only `injected` tells them apart.
        call.injected = rest.ends_with(mark);
        if (call.injected) {
            rest.remove_suffix(mark.size());
        }
        call.result = std::string{rest};
    }
    return call;
}

// "1187  write(...": 1187 and what follows its spaces; 0 and the line where
// it is led by no process id.
std::pair<int, std::string_view> pidOf(std::string_view line) {
    int pid = 0;
    auto const [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    // A number counts as a process id only when a space follows it. A line such as "+++ exited
    // with 0 +++" starts with no digit and so falls to id 0, which stands for the single process
    // of a log without ids.
    if (error != std::errc{} || end == line.data() + line.size() || *end != ' ') {
        return {0, line};
    }
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    return {pid, line.substr(std::min(line.find_first_not_of(' '), line.size()))};
}

}  // namespace

Log parseLog(std::string_view text) {
    Log log;
    std::map<int, std::size_t> processOf;   // by process id
    std::map<int, std::string> unfinished;  // by process id: the call's line up to where it was cut
    bool framesFollow = false;              // the last line was a call that ended
    int ends = 0;
    for (std::string const& owned : hello::test::linesOf(text)) {
        if (owned.starts_with(" > ")) {
            // Frames belong to the call pushed last. After any other kind of line they are
            // dropped, since `back()` would be the wrong call, or there would be none at all.
            if (framesFollow) {
                log.calls.back().frames.push_back(frameOf(owned));
            }
            continue;
        }
        framesFollow = false;
        auto [pid, line] = pidOf(owned);
        // The size is taken before the new entry is pushed, so it is the index that entry will
        // get. A process is numbered at its first line of any kind, even one cut short; later
        // lines find the same number.
        auto const [known, added] = processOf.try_emplace(pid, log.processes.size());
        if (added) {
            Ending ending;
            ending.pid = pid;
            log.processes.push_back(std::move(ending));
        }
        std::size_t const process = known->second;
        if (line.starts_with("+++")) {
            Ending& ending = log.processes.at(process);
            readEnd(line, ending);
            ending.order = ends++;
            continue;
        }
        constexpr std::string_view cut{" <unfinished ...>"};
        if (line.ends_with(cut)) {
            // Only one space goes with the mark: `read(3,  <unfinished ...>` leaves `read(3, `,
            // whose last space splitArguments relies on when it skips two characters per comma.
            line.remove_suffix(cut.size());
            unfinished[pid] = std::string{line};
            continue;
        }
        // Declared outside the branch below because `line` may become a view into it and is read
        // until the call has been parsed.
        std::string joined;
        if (line.starts_with("<... ")) {
            // "<... read resumed>rest": the rest of the line it began.
            auto const begun = unfinished.find(pid);
            std::size_t const resumed = line.find("resumed>");
            // Without a stored beginning the name and first arguments are unknown, so the line is
            // skipped.
            if (begun == unfinished.end() || resumed == std::string_view::npos) {
                continue;
            }
            joined = begun->second;
            // `read(3, ` and `<... read resumed>"a", 1) = 1` become `read(3, "a", 1) = 1`, which
            // is then parsed like an uninterrupted line.
            joined += line.substr(resumed + std::string_view{"resumed>"}.size());
            unfinished.erase(begun);
            line = joined;
        }
        std::size_t const open = line.find('(');
        if (line.starts_with("---") || open == std::string_view::npos || open == 0) {
            continue;  // a signal, or strace's own remark
        }
        Call call = callOf(line, open);
        call.process = process;
        // A call is added only once its end is seen; one left unfinished when the log stops never
        // enters `calls`.
        log.calls.push_back(std::move(call));
        framesFollow = true;
    }
    // The run's end is copied from the first process seen. An empty log keeps the defaults, as
    // does a first process whose end was never logged.
    if (!log.processes.empty()) {
        Ending const& program = log.processes.front();
        log.exited = program.exited;
        log.status = program.status;
        log.signal = program.signal;
    }
    return log;
}

std::string unquoted(std::string_view argument) {
    std::string text;
    // Unquoted arguments such as NULL or an address give an empty string, the same as `""` does.
    if (!argument.starts_with('"')) {
        return text;
    }
    for (std::size_t at = 1; at < argument.size(); ++at) {
        char const character = argument[at];
        if (character == '"') {
            break;
        }
        // A backslash that is the very last character has nothing to escape and is kept as it is.
        if (character != '\\' || at + 1 == argument.size()) {
            text += character;
            continue;
        }
        char const escaped = argument[++at];
        switch (escaped) {
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case 'x': {
            unsigned value = 0;
            auto const* const first = argument.data() + at + 1;
            // At most two digits are read, so `\x41B` gives `A` followed by a plain `B`. `at`
            // stands on the `x`, and adding the digits read leaves it on the last one, for the
            // loop to step past.
            auto const [next, error] =
                std::from_chars(first, first + std::min<std::size_t>(2, argument.size() - at - 1), value, 16);
            if (error == std::errc{}) {
                text += static_cast<char>(value);
                at += static_cast<std::size_t>(next - first);
            }
            break;
        }
        default:
            if (escaped >= '0' && escaped <= '7') {
                unsigned value = 0;
                // Here `at` already stands on the first digit, unlike the `x` case, hence the 1
                // taken off below. `\1012` reads 101 in octal, 65, giving `A`, and then a plain
                // `2`.
                auto const* const first = argument.data() + at;
                auto const [next, error] =
                    std::from_chars(first, first + std::min<std::size_t>(3, argument.size() - at), value, 8);
                if (error == std::errc{}) {
                    text += static_cast<char>(value);
                    at += static_cast<std::size_t>(next - first) - 1;
                }
            } else {
                text += escaped;  // \" and \\ stand for themselves
            }
            break;
        }
    }
    return text;
}

}  // namespace sweep
