#include "core/files/walk.h"

#include "core/paths/paths.h"

namespace nolt {
namespace {

// What lstat() reports for a listed entry: taken from the listing when it
// carries everything, else examined.
Result<fs::FileInfo> infoOf(const std::string& child, const fs::DirEntry& entry) {
    if (!entry.size) return fs::lstat(child);
    fs::FileInfo info;
    info.isDir = entry.isDir;
    info.isLink = entry.isLink;
    info.size = *entry.size;
    return info;
}

// Outcome of walking one path: Continue, SkipDir (for the caller to judge) or Stop.
WalkStep walkPath(const std::string& path, const fs::FileInfo& info, const WalkVisitor& visit) {
    if (!info.isDir || info.isLink) return visit(path, info);
    auto entries = fs::listDir(path);
    if (!entries) {
        WalkStep step = visit(path, std::unexpected(entries.error()));
        // Nothing to descend into either way.
        return step.kind == WalkStep::Kind::Stop ? step : WalkStep::next();
    }
    WalkStep step = visit(path, info);
    if (step.kind != WalkStep::Kind::Continue) return step;
    for (const auto& entry : *entries) {
        const std::string child = paths::join(path, entry.name);
        auto childInfo = infoOf(child, entry);
        if (!childInfo) {
            WalkStep s = visit(child, childInfo);
            if (s.kind == WalkStep::Kind::Stop) return s;
            if (s.kind == WalkStep::Kind::SkipDir) break;
            continue;
        }
        WalkStep s = walkPath(child, *childInfo, visit);
        if (s.kind == WalkStep::Kind::Stop) return s;
        if (s.kind == WalkStep::Kind::SkipDir) {
            if (childInfo->isDir && !childInfo->isLink) continue;  // that folder was left out
            break;  // a file asked to skip the rest of this folder
        }
    }
    return WalkStep::next();
}

}  // namespace

Status walkTree(const std::string& root, const WalkVisitor& visit) {
    auto info = fs::lstat(root);
    WalkStep step = info ? walkPath(root, *info, visit) : visit(root, info);
    if (step.kind == WalkStep::Kind::Stop && step.error) return std::unexpected(*step.error);
    return ok();
}

}  // namespace nolt
