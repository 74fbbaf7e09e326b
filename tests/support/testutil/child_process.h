// A child process with pipes on its standard input and output, for driving the
// installer's console dialogue from a test (proc::start puts the standard
// streams on the null device). Standard error is shared with the test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/support/result.h"

namespace nolt::testutil {

struct ChildOptions {
    std::string program;  // full path
    std::vector<std::string> args;  // without the program name
    std::string workDir;  // empty: the test's own
    // Changes to the inherited environment: a value sets the variable, nullopt
    // removes it. Names are matched as the platform does (letter case ignored
    // on Windows).
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> start(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes to the child's standard input; false when the child no longer reads.
    bool write(std::string_view bytes);
    // Ends the child's input: its next read sees end of input.
    void closeInput();
    // Sends the child a signal (SIGINT, SIGTERM, ...); host only, false on Windows.
    bool sendSignal(int sig);
    // Reads the child's output until the child has ended and its output is
    // drained, and returns the exit status. Processes the child started that
    // inherited the output do not hold this up.
    int finish();
    // Everything the child wrote to its standard output so far.
    const std::string& output() const { return output_; }

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string output_;
};

}  // namespace nolt::testutil
