// Windows command-line quoting, shared by both builds so that the rules are
// unit-tested on the host too.
#include "core/platform/process.h"

namespace nolt::proc {
namespace {

bool needsQuotes(const std::string& arg) {
    if (arg.empty()) return true;
    return arg.find_first_of(" \t\n\v\"") != std::string::npos;
}

// The rules of CommandLineToArgvW and the C runtime: backslashes are literal
// unless they precede a double quote; 2n backslashes + quote = n backslashes
// and a quote that toggles quoting, 2n+1 backslashes + quote = n backslashes
// and a literal quote.
void appendQuoted(std::string& out, const std::string& arg) {
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so it stays a quote.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string buildWindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
    // argv[0] is parsed differently: everything up to the next quote is taken
    // literally, backslashes included. Program paths cannot contain quotes.
    std::string out = "\"" + program + "\"";
    for (const auto& arg : args) {
        out += ' ';
        if (needsQuotes(arg)) {
            appendQuoted(out, arg);
        } else {
            out += arg;
        }
    }
    return out;
}

}  // namespace nolt::proc
