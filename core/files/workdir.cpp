#include "core/files/workdir.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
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

namespace {

// A new folder in `folder` named `prefix` and 16 random hex digits.
Result<std::string> makeUniqueDir(const std::string& folder, const std::string& prefix) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        std::string name = prefix;
        for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 15];
        const std::string path = paths::join(folder, name);
        if (fs::lstat(path)) continue;
        if (auto made = fs::makeDirs(path, 0755); !made) return std::unexpected(made.error());
        return path;
    }
    return fail("no free name for a working folder in " + folder);
}

Result<WorkDir> lockedWorkDir(const std::function<Result<std::string>()>& makeDir) {
    Error last{"no working folder"};
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        auto made = makeDir();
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

void removeStale(const std::string& parent, const std::string& prefix, bool removeLinks) {
    auto entries = fs::listDir(parent);
    if (!entries) return;
    for (const fs::DirEntry& e : *entries) {
        if (!e.name.starts_with(prefix)) continue;
        if (e.isLink && removeLinks) (void)fs::removeFile(paths::join(parent, e.name));
        if (!e.isDir || e.isLink) continue;
        const std::string folder = paths::join(parent, e.name);
        auto held = lock::tryLockFile(paths::join(folder, kWorkDirLockName));
        if (!held || !held->held()) continue;  // in use, or not ours to judge
        WorkDir stale(folder, std::move(*held));
        stale.remove();
    }
}

}  // namespace

Result<WorkDir> makeWorkDir(const std::string& prefix) {
    return lockedWorkDir([&prefix] { return fs::makeTempDir(prefix); });
}

Result<WorkDir> makeWorkDirIn(const std::string& folder, const std::string& prefix) {
    return lockedWorkDir([&] { return makeUniqueDir(folder, prefix); });
}

void removeStaleWorkDirs(const std::string& prefix) { removeStale(fs::tempDir(), prefix, false); }

void removeStaleWorkDirsIn(const std::string& folder, const std::string& prefix) {
    removeStale(folder, prefix, true);
}

}  // namespace nolt
