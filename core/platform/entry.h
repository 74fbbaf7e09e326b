// Every program defines noltMain(); the platform's entry (posix/entry.cpp,
// windows/entry.cpp) calls it with the command-line arguments after the
// program name, converted to UTF-8, and returns its result as exit status.
#pragma once

#include <string>
#include <vector>

int noltMain(const std::vector<std::string>& args);
