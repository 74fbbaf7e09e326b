// The digest of a downloaded file, checked against the one its publisher named.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt {

// SHA-256 of a file as 64 lowercase hexadecimal digits, read in pieces (the
// file is never held in memory as a whole). Errors: opening or reading it, and
// the system's hashing.
Result<std::string> fileSHA256(const std::string& path);

}  // namespace nolt
