// "Does this path not exist?", the same on both platforms: stat() already maps
// the system's errors to ErrorCode::NotFound by the platform's own rules.
#include "core/platform/fs.h"

namespace nolt::fs {

bool isNotFound(const std::string& path) {
    auto info = stat(path);
    return !info && info.error().code == ErrorCode::NotFound;
}

}  // namespace nolt::fs
