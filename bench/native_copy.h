// The system's own copy of one file, as the floor under the installer's tree
// copy: CopyFileW on Windows, std::filesystem::copy_file on the host.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt::bench {

// Copies source over destination (created or replaced).
Status nativeCopy(const std::string& source, const std::string& destination);

}  // namespace nolt::bench
