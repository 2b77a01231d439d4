// The report of a caught error: its title, and each error of the chain with its message and trace.

#include "report.hpp"

#include <cxxabi.h>

#include <string_view>
#include <typeinfo>

#include "demangle.hpp"
#include "exception.hpp"

namespace hello {

namespace {

// The fully qualified name of the exception being handled, whatever its type.
std::string currentTypeName() {
    std::type_info const* const type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        return "unknown exception";
    }
    return thrownTypeName(type->name());
}

std::exception_ptr nestedIn(const std::exception& error) {
    auto const* const nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested != nullptr ? nested->nested_ptr() : nullptr;
}

void appendMessage(std::string& text, const char* message) {
    if (message != nullptr && *message != '\0') {
        text += ": ";
        text += message;
    }
}

}  // namespace

Report describeError(const std::exception_ptr& error) {
    Report report;
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr next;
        std::string name;
        std::string details;
        try {
            std::rethrow_exception(current);
        } catch (const Exception& caught) {
            name = currentTypeName();
            details += '@';
            details += caught.file();
            details += '(';
            details += std::to_string(caught.line());
            details += ')';
            appendMessage(details, caught.what());
            static_cast<void>(describeTrace(caught.trace(), details));
            next = nestedIn(caught);
        } catch (const std::exception& caught) {
            // Raised outside the program, so there is no place to name.
            name = currentTypeName();
            appendMessage(details, caught.what());
            next = nestedIn(caught);
        } catch (...) {
            name = currentTypeName();
        }
        if (report.title.empty()) {
            report.title = name;
        }
        report.text += name;
        report.text += details;
        report.text += '\n';
        current = next;
    }
    return report;
}

}  // namespace hello
