// Starting processes and facts about the running one (its environment:
// core/platform/env.h).
#pragma once

#include <cstddef>
#include <cstdint>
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

// How a program that run() started ended.
struct Finished {
    bool timedOut = false;  // still running at the limit: it was ended then
    int exitCode = 0;       // when it ended by itself
    std::string output;     // what it wrote to its standard output, cut at maxOutput bytes
};

// Starts a program as start() does (program, arguments, working folder, hidden
// window; standard input and error on the null device), with its standard
// output on a pipe, and waits at most limitMs for it to end. One still running
// then is ended (TerminateProcess / SIGKILL) and reported as timedOut. Output
// beyond maxOutput is read and dropped. The error is start()'s when the
// program cannot be started. A program that writes more than a pipe holds
// (64 KiB) without it being read may wait until the limit on Windows.
Result<Finished> run(const StartOptions& options, std::int64_t limitMs, std::size_t maxOutput = 4096);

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
