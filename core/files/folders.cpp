/*
 * Makes folders and remembers each success by its exact path string, so another spelling of one
 * goes to fs::makeDirs() again.
 */
#include "core/files/folders.h"

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt {

Status FolderMaker::make(const std::string& path) {
    if (made_.contains(path)) return ok();
    if (auto st = fs::makeDirs(path, 0755); !st) return st;
    made_.insert(path);
    return ok();
}

Status FolderMaker::makeParent(const std::string& file) { return make(paths::dir(file)); }

}  // namespace nolt
