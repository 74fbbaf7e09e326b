// The programs' one exception policy: nothing escapes main. Errors are values
// everywhere else; an exception that still reaches main (std::bad_alloc, a bug)
// is handed to the program's own reporter as text, and the program ends with
// status 0 like on every other path.
#pragma once

#include <exception>
#include <string>

namespace nolt {

// The text of the exception being handled: what() for a standard exception,
// "unknown exception" for anything else. Call only inside a catch block.
inline std::string currentExceptionText() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    } catch (...) {
        return {};  // not even the text could be made
    }
}

// Runs body(); an exception out of it goes to report(text). Whatever report
// throws is dropped. Always returns 0, the programs' exit status.
template <class Body, class Report>
int catchAtMain(Body&& body, Report&& report) noexcept {
    try {
        body();
    } catch (...) {
        const std::string text = currentExceptionText();
        try {
            report(text);
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace nolt
