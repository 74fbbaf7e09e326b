// Folder creation for extractions that write thousands of files into a few
// hundred folders: each folder is made (or found) once, not once per file.
#pragma once

#include <string>
#include <unordered_set>

#include "core/support/result.h"

namespace nolt {

class FolderMaker {
public:
    // makeDirs(path, 0755) the first time a path is asked for; success at once
    // for a path this maker already made or found. Only successes are kept, so
    // a path that failed is tried again next time.
    Status make(const std::string& path);
    // make() for the folder that holds `file`.
    Status makeParent(const std::string& file);
    // True for a path make() has made or found.
    bool made(const std::string& path) const { return made_.contains(path); }

private:
    std::unordered_set<std::string> made_;
};

}  // namespace nolt
