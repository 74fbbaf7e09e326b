// Environment variables on POSIX systems.
#include <cstdlib>

#include "core/platform/env.h"

namespace nolt::env {

std::optional<std::string> get(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string homeDir() { return get("HOME").value_or(""); }

}  // namespace nolt::env
