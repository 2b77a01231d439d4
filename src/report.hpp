#pragma once

// The report of a caught error, as standard error gets it.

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

}  // namespace hello
