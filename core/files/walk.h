// Depth-first walk of a folder tree.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt {

// What the visitor wants next.
struct WalkStep {
    enum class Kind { Continue, SkipDir, Stop };
    Kind kind = Kind::Continue;
    std::optional<Error> error;  // the walk's result for Stop; none means success

    static WalkStep next() { return {}; }
    // On a folder: do not enter it. On a file: skip the rest of its folder.
    static WalkStep skipDir() { return {Kind::SkipDir, std::nullopt}; }
    static WalkStep stop(Error e) { return {Kind::Stop, std::move(e)}; }
    static WalkStep stopHere() { return {Kind::Stop, std::nullopt}; }
};

// Called once per path: with its information (links are examined, never
// followed), or with the error of examining it. A folder whose entries cannot
// be listed is visited once, with the listing error in place of its information.
using WalkVisitor = std::function<WalkStep(const std::string& path, const Result<fs::FileInfo>& info)>;

// Visits root first, then each folder's entries in byte order of their names,
// descending into a folder right after visiting it. Returns the error of a
// Stop, else success. A SkipDir returned for root ends the walk with success.
Status walkTree(const std::string& root, const WalkVisitor& visit);

}  // namespace nolt
