// What the sweep says of its runs, one by one and in its table.

#include "summary.hpp"

#include <cstddef>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>

#include "calls.hpp"

namespace sweep {

namespace {

// Turns the sweep's jobs and their results into text: one sentence for a run, a few lines for its
// outcome, and a table that counts outcomes over groups of runs. The outcome lines are built
// around the sentence, while the table groups by its own fixed-width key and tallies each group in
// a Row. In a Row, every run lands in exactly one of held, cLibrary and broken, so those three add
// up to runs. Nothing is kept between calls.
struct Row {
    std::size_t indices = 0;
    std::size_t errors = 0;
    std::size_t runs = 0;
    std::size_t held = 0;
    std::size_t cLibrary = 0;
    std::size_t broken = 0;
};

}  // namespace

std::string describe(const Configuration& configuration, const Job& job) {
    std::ostringstream text;
    text << "[" << configuration.name << "] ";
    // A run without a fault has no call to name, so it returns before the index, count and place
    // are used.
    if (job.call == "none") {
        text << "no fault";
        return text.str();
    }
    if (job.call == "memory") {
        text << "memory exhausted from " << job.hit << " #" << job.hitIndex << " on (memory call "
             << job.index << " of " << job.count << ", in " << job.where
             << (job.process != 0 ? ", in the child"
                 : job.loader     ? ", by the dynamic loader"
                 : job.startUp    ? ", before main"
                                  : "")
             << ")";
        return text.str();
    }
    // The first place that applies wins: child, then loader, then start-up. Call write, index 2 of
    // 3, first argument 1, an empty place, fault EIO and onward set give "write #2 of 3 (write(1,
    // ...) in ?) failing with EIO, and every later one".
    text << job.call << " #" << job.index << " of " << job.count << " (" << job.call << "(" << job.first
         << ", ...) in " << (job.where.empty() ? "?" : job.where)
         << (job.process != 0 ? ", in the child"
             : job.loader     ? ", by the dynamic loader"
             : job.startUp    ? ", before main"
                              : "")
         << ") " << (job.fault == "refused" ? "refused" : "failing with " + job.fault)
         << (job.onward ? ", and every later one" : "")
         << (job.alsoHits.empty() ? "" : "; with " + job.alsoHits);
    return text.str();
}

void printTable(const std::vector<Configuration>& list, const std::vector<Job>& jobs,
                const std::vector<Result>& results) {
    // Rows in the order the configurations and calls were swept.
    std::vector<std::pair<std::string, Row>> rows;
    // Position in rows by key: the map sorts its keys, so the vector is what keeps the sweep's
    // order.
    std::map<std::string, std::size_t> rowOf;
    // Used as sets, where only the number of keys counts: indices 1, 1 and 2 in one row make 2.
    std::map<std::string, std::map<std::size_t, bool>> indicesOf;
    std::map<std::string, std::map<std::string, bool>> errorsOf;
    // Jobs and results are matched by position; a results list shorter than jobs throws from at().
    for (std::size_t item = 0; item < jobs.size(); ++item) {
        Job const& job = jobs.at(item);
        Result const& result = results.at(item);
        std::ostringstream key;
        // Writes and closes by descriptor: standard output's, standard
        // error's, the trace reader's.
        bool const byDescriptor = isOfKind(job.call, "write") || isOfKind(job.call, "close");
        // The key is both the row's identity and its printed first four columns. Padding never
        // truncates, so a longer name shifts the columns after it.
        key << std::left << std::setw(18) << list.at(job.configuration).name << std::setw(12)
            << (byDescriptor ? job.call + "(" + job.first + ")" : job.call) << std::setw(10)
            << (job.process != 0 ? "child"
                : job.loader     ? "loader"
                : job.startUp    ? "start-up"
                                 : "main")
            << std::setw(8) << (job.onward ? "onward" : "once");
        auto [position, added] = rowOf.try_emplace(key.str(), rows.size());
        if (added) {
            rows.emplace_back(key.str(), Row{});
        }
        // Taken only after the row may have been appended, since growing the vector would leave an
        // earlier reference dangling.
        Row& row = rows.at(position->second).second;
        indicesOf[key.str()][job.index] = true;
        errorsOf[key.str()][job.fault] = true;
        row.indices = indicesOf[key.str()].size();
        row.errors = errorsOf[key.str()].size();
        ++row.runs;
        // The C library mark is consulted only for a run that broke something.
        if (result.broken.empty()) {
            ++row.held;
        } else if (result.cLibrary) {
            ++row.cLibrary;
        } else {
            ++row.broken;
        }
    }
    std::cout << std::left << std::setw(18) << "output" << std::setw(12) << "call" << std::setw(10) << "made"
              << std::setw(8) << "fails" << std::right << std::setw(8) << "indices" << std::setw(8)
              << "errors" << std::setw(7) << "runs" << std::setw(7) << "held" << std::setw(11) << "C library"
              << std::setw(8) << "broken" << '\n';
    // Distinct indices and errors of different rows may overlap, so they are not summed and stay
    // blank in the last line.
    Row total;
    for (auto const& [key, row] : rows) {
        std::cout << key << std::right << std::setw(8) << row.indices << std::setw(8) << row.errors
                  << std::setw(7) << row.runs << std::setw(7) << row.held << std::setw(11) << row.cLibrary
                  << std::setw(8) << row.broken << '\n';
        total.runs += row.runs;
        total.held += row.held;
        total.cLibrary += row.cLibrary;
        total.broken += row.broken;
    }
    // 48 is the key's width, 18 + 12 + 10 + 8.
    std::cout << std::left << std::setw(48) << "all" << std::right << std::setw(8) << "" << std::setw(8) << ""
              << std::setw(7) << total.runs << std::setw(7) << total.held << std::setw(11) << total.cLibrary
              << std::setw(8) << total.broken << '\n';
}

void printOutcome(const Configuration& configuration, const Job& job, const Result& result) {
    // This branch reads the first entry of both broken and brokenByC, so neither may be empty.
    if (result.cLibrary) {
        // Listed, not failed: the C library's start-up does the same to any
        // program linked as this one is.
        std::cout << (job.loader ? "dynamic loader: " : "C library: ") << describe(configuration, job) << ": "
                  << result.broken.front() << (job.loader ? "; " : "; the plain C program: ")
                  << result.brokenByC.front() << '\n';
        return;
    }
    std::cout << "BROKEN " << describe(configuration, job) << '\n';
    for (std::string const& clause : result.broken) {
        std::cout << "  - " << clause << '\n';
    }
    std::cout << "  again: " << result.finished.command << '\n';
}

}  // namespace sweep
