// The whole installation into one folder: eight announced steps, the first
// failing step ends it with an error fit to show to the user.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt::installer {

// The name prefix of the installer's working folder in the system temporary folder.
inline constexpr const char* kWorkDirPrefix = "noltcs-v060-";

inline constexpr long long kMinimumArchiveSize = 104857600;  // 100 MiB

// root: an absolute, cleaned path.
Status install(const std::string& root);

// True when the path can be examined (links followed) and is not a folder.
bool fileExists(const std::string& path);

}  // namespace nolt::installer
