#include "core/files/workdir.h"

#include <mutex>
#include <set>

#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt {

namespace {
constexpr int kMakeAttempts = 4;
constexpr int kInterruptedRemovals = 5;

std::mutex& liveMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& livePaths() {
    static std::set<std::string> paths;
    return paths;
}
void track(const std::string& path, bool live) {
    std::lock_guard<std::mutex> hold(liveMutex());
    if (live) {
        livePaths().insert(path);
    } else {
        livePaths().erase(path);
    }
}
}  // namespace

void removeLiveWorkDirs() {
    std::lock_guard<std::mutex> hold(liveMutex());
    for (const std::string& path : livePaths()) {
        // The program may still be writing in it: a file created after the
        // listing makes the folder's removal fail, so try a few times.
        for (int i = 0; i < kInterruptedRemovals && !fs::isNotFound(path); ++i) (void)fs::removeAll(path);
    }
}

void WorkDir::remove() {
    if (path_.empty()) return;
    // The lock file is closed first: Windows removes no folder with an open file in it.
    lock_.release();
    (void)fs::removeAll(path_);
    track(path_, false);
    path_.clear();
}

Result<WorkDir> makeWorkDir(const std::string& prefix) {
    Error last{"no working folder"};
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        auto made = fs::makeTempDir(prefix);
        if (!made) return std::unexpected(made.error());
        const std::string lockPath = paths::join(*made, kWorkDirLockName);
        auto held = lock::tryLockFile(lockPath);
        // A cleaner of another run may have taken the brand-new folder for an
        // abandoned one (it holds the lock or has removed the folder): try a new one.
        if (held && held->held() && fs::stat(lockPath)) {
            track(*made, true);
            return WorkDir(*made, std::move(*held));
        }
        if (!held) last = held.error();
        if (held) held->release();
        (void)fs::removeAll(*made);
    }
    return std::unexpected(last);
}

void removeStaleWorkDirs(const std::string& prefix) {
    const std::string temp = fs::tempDir();
    auto entries = fs::listDir(temp);
    if (!entries) return;
    for (const fs::DirEntry& e : *entries) {
        if (!e.isDir || e.isLink || !e.name.starts_with(prefix)) continue;
        const std::string folder = paths::join(temp, e.name);
        auto held = lock::tryLockFile(paths::join(folder, kWorkDirLockName));
        if (!held || !held->held()) continue;  // in use, or not ours to judge
        WorkDir stale(folder, std::move(*held));
        stale.remove();
    }
}

}  // namespace nolt
