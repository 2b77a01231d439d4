#pragma once

// The report of a caught error, as standard error gets it.

#include <exception>
#include <string>

#include "diagnostics.hpp"

namespace hello {

struct Report {
    std::string title;  // the caught error's fully qualified type name
    std::string text;   // one entry per error of the chain, outermost first
};

// Describes `error` and every error nested in it, in chain order. Throws
// std::bad_alloc when memory runs out.
Report describeError(const std::exception_ptr& error);

// Reports `error` through `diagnostics`: opens the report, and builds and
// writes it only where somebody will see it (building it reads debug
// information, which is work and files opened for no one). Never throws: a
// report that cannot be built is dropped.
void reportError(Diagnostics& diagnostics, const std::exception_ptr& error) noexcept;

}  // namespace hello
