// The environment of the running process.
#pragma once

#include <optional>
#include <string>

namespace nolt::env {

// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> get(const std::string& name);
// The user's home folder (USERPROFILE on Windows, HOME on the host); empty when unknown.
std::string homeDir();

}  // namespace nolt::env
