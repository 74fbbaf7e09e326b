// Starting processes and facts about the running one (its environment:
// core/platform/env.h).
#pragma once

#include <string>
#include <vector>

#include "core/support/result.h"

namespace nolt::proc {

struct StartOptions {
    std::string program;               // full path, or a bare name resolved by the caller
    std::vector<std::string> args;     // without the program name
    std::string workDir;               // empty: inherit
    bool hidden = false;               // Windows: SW_HIDE for the main window
    bool wait = false;                 // wait for the exit code
};

// Start a program with standard input, output and error on the null device and
// the environment inherited. On Windows the command line is built with
// buildWindowsCommandLine(). Returns the exit code when `wait` is set, else 0.
// The error text is the system's description of why the process could not be
// created, nothing put in front of it: callers show it after their own words.
Result<int> start(const StartOptions& options);

// Full path of the running executable.
Result<std::string> executablePath();

// The calling thread works in the background from now on: below every
// normal thread for the processor and, where the system has it, for disk
// and memory too. Nothing happens where the system refuses.
void lowerThreadPriority();

// Look a bare program name up in the folders of the PATH environment variable
// only: never the current folder or the program's own folder.
Result<std::string> findInSearchPath(const std::string& name);

// The Windows command line for a program path and its arguments, quoted by the
// rules that CommandLineToArgvW and the C runtime parse. Pure; used by the
// Windows implementation and unit-tested on both builds.
std::string buildWindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace nolt::proc
