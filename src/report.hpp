#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace hello {

struct Report {
    std::string title;  // the caught error's fully qualified type name
    std::string text;   // one entry per error of the chain, outermost first
};

// Describes `error` and every error nested in it, in chain order. Throws
// std::bad_alloc when memory runs out.
Report describeError(const std::exception_ptr& error);

// Writes the probe, then the report on `err` when the probe reached it.
// When it did not, and the platform has a place to show what standard error
// cannot take, the report is left in `undelivered` for the caller to show
// there (with whatever else standard error refuses); otherwise it is not
// even built. Never throws: a report that cannot be built or written is
// dropped.
void reportError(std::FILE* err, const std::exception_ptr& error, Report& undelivered) noexcept;

}  // namespace hello
