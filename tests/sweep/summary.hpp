#pragma once

// What the sweep says of its runs: each run in words, the outcome of one,
// and the table of all.

#include <string>
#include <vector>

#include "plan.hpp"
#include "traced_run.hpp"

namespace sweep {

std::string describe(const Configuration& configuration, const Job& job);

void printOutcome(const Configuration& configuration, const Job& job, const Result& result);

// One row for each output, call, where it is made and how it fails.
void printTable(const std::vector<Configuration>& list, const std::vector<Job>& jobs,
                const std::vector<Result>& results);

}  // namespace sweep
