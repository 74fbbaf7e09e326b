#include "installer/extract.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/files/copy.h"
#include "core/files/folders.h"
#include "core/files/gameexe.h"
#include "core/files/walk.h"
#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "core/text/text.h"
#include "core/zip/extract.h"
#include "core/zip/zip.h"

namespace nolt::installer {
namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr int kMaxGameRootDepth = 6;
constexpr std::size_t kMaxListedExes = 20;

bool isExeName(std::string_view lowered) { return lowered.ends_with(".exe"); }

std::unexpected<Error> unsafeName(const zip::Entry& e) { return fail("unsafe ZIP path: " + e.name); }

// Points for one folder's direct entries (names lowered, folders and files told
// apart by the listing): cstrike folder 8, valve 4, platform 1, each known game
// executable 10, any other ".exe" 1 once; cstrike with valve 4 more, cstrike
// with a chosen executable 8 more.
struct FolderScore {
    int score = 0;
    bool hasCstrike = false;
    std::string exe;  // chosen executable, empty when none
};

FolderScore scoreFolder(const std::vector<fs::DirEntry>& listing) {
    FolderScore s;
    bool valve = false, platform = false, otherExe = false;
    std::string known, other;
    for (const fs::DirEntry& d : listing) {
        const std::string lowered = text::toLower(d.name);
        if (d.isDir) {
            if (lowered == "cstrike") s.hasCstrike = true;
            else if (lowered == "valve") valve = true;
            else if (lowered == "platform") platform = true;
            continue;
        }
        if (isKnownGameExe(lowered)) {
            s.score += 10;
            known = d.name;  // a later known name replaces an earlier one
        } else if (isExeName(lowered) && !otherExe) {
            s.score += 1;
            otherExe = true;
            other = d.name;
        }
    }
    if (s.hasCstrike) s.score += 8;
    if (valve) s.score += 4;
    if (platform) s.score += 1;
    s.exe = known;
    if (s.exe.empty() && s.hasCstrike) s.exe = other;
    if (s.hasCstrike && valve) s.score += 4;
    if (s.hasCstrike && !s.exe.empty()) s.score += 8;
    return s;
}

int depthOf(const std::string& relative) {
    if (relative == ".") return 0;
    const std::string cleaned = paths::clean(relative);
    return 1 + static_cast<int>(std::count(cleaned.begin(), cleaned.end(), paths::separator));
}

}  // namespace

namespace {

// The first failure of a run whose own step failed with `here`: a file the
// helpers failed to write came before that step.
Status firstFailure(FileWriters& writers, const Error& here) {
    if (auto st = writers.finish(); !st) return st;
    return std::unexpected(here);
}

}  // namespace

// The folders are made and the entries read and inflated here, in archive
// order; files of up to FileWriters::kMaxFile bytes are written by helper
// threads meanwhile, larger ones here.
Status unzipRaw(const std::string& archivePath, const std::string& destination, const OutputSink& out) {
    auto archive = zip::Archive::open(archivePath);
    if (!archive) return std::unexpected(archive.error());
    if (auto room = zip::checkRoomToExtract(*archive, destination); !room) return room;
    auto buf = std::make_unique<char[]>(kCopyBuffer);
    FileWriters writers;
    GuardedFolders folders(writers, destination);
    auto stop = [&](const Error& here) { return firstFailure(writers, here); };
    const std::size_t n = archive->entries().size();
    auto progress = [&](std::size_t i) {
        char line[32];
        std::snprintf(line, sizeof line, "\rExtracting: %3d%%",
                      static_cast<int>(static_cast<double>(i + 1) / static_cast<double>(n) * 100));
        if (out) out(line);
    };
    bool reachedLast = false;
    // Base client archives come as Windows archivers made them: two spellings
    // of one file there are one file, the later entry's bytes kept, as those
    // archivers extract them. Each is told once the progress line is done.
    zip::WindowsNameClashes clashes;
    std::vector<std::string> merged;
    for (std::size_t i = 0; i < n; ++i) {
        const zip::Entry& e = archive->entries()[i];
        // Names are judged by the Windows rules on every build: that is where the files end up.
        const std::string name = winpath::clean(e.name);
        if (name == ".") continue;
        // Cleaning leaves ".." elements only at the start ("..cfg" is a name like any other).
        if (name == ".." || name.starts_with("..\\") || winpath::isAbs(name) || !winpath::volumeName(name).empty() ||
            winpath::hasReservedElement(name))
            return stop(unsafeName(e).error());
        const std::string target = paths::join(destination, paths::fromWindows(name));
        auto relative = paths::rel(destination, target);
        if (!relative || *relative == ".." || relative->starts_with(std::string("..") + paths::separator))
            return stop(unsafeName(e).error());
        if (auto earlier = clashes.add(name, e.name, e.isDir))
            merged.push_back(zip::sameFileMessage(*earlier, e.name));

        if (e.isDir) {
            if (auto st = folders.make(target); !st) return stop(st.error());
        } else {
            const int mode = e.mode != 0 ? static_cast<int>(e.mode) : 0644;
            if (e.size <= FileWriters::kMaxFile) {
                if (auto st = folders.make(paths::dir(target)); !st) return stop(st.error());
                auto data = writers.buffer();
                if (!data) return stop(data.error());
                auto size = zip::readWholeEntry(*archive, i, {data->get(), FileWriters::kBufferSize});
                if (!size) return stop(size.error());
                if (auto st = writers.write(target, mode, std::move(*data), *size); !st) return stop(st.error());
            } else {
                if (auto st = folders.make(paths::dir(target)); !st) return stop(st.error());
                if (auto st = writers.waitFor(target); !st) return stop(st.error());
                auto st = zip::extractEntry(*archive, i, target, mode, folders.maker(), {buf.get(), kCopyBuffer});
                if (!st) return stop(st.error());
            }
        }
        if (i == n - 1) {
            reachedLast = true;  // its line once every file is written
        } else if (i % 100 == 0) {
            progress(i);
        }
    }
    if (auto st = writers.finish(); !st) return st;
    if (reachedLast) progress(n - 1);
    if (out) {
        out("\n");
        for (const std::string& line : merged) out(line + " (the later entry is kept)\n");
    }
    (void)archive->close();
    return ok();
}

Result<GameRoot> locateGameRoot(const std::string& searchRoot) {
    struct Candidate {
        std::string dir, exe;
        int score = 0;
        int depth = 0;
    } best;
    std::vector<std::string> found;

    auto walked = walkTree(searchRoot, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        if (!info) return WalkStep::next();  // unexaminable entries and unlistable folders are passed over
        if (!info->isDir) {
            const std::string lowered = text::toLower(paths::base(path));
            if (isExeName(lowered) && found.size() < kMaxListedExes) {
                if (auto relative = paths::rel(searchRoot, path)) found.push_back(*relative);
            }
            return WalkStep::next();
        }
        auto relative = paths::rel(searchRoot, path);
        if (!relative) return WalkStep::next();
        const int depth = depthOf(*relative);
        if (depth > kMaxGameRootDepth) return WalkStep::skipDir();
        auto listing = fs::listDir(path);
        if (!listing) return WalkStep::next();
        const FolderScore s = scoreFolder(*listing);
        if (s.hasCstrike && !s.exe.empty() &&
            (s.score > best.score || (s.score == best.score && depth < best.depth))) {
            best = Candidate{path, s.exe, s.score, depth};
        }
        return WalkStep::next();
    });
    if (!walked) return std::unexpected(walked.error());
    if (!best.dir.empty()) return GameRoot{best.dir, best.exe, best.score, best.depth};
    std::string msg = "no folder containing both cstrike and a game executable was found.";
    if (!found.empty()) {
        msg += " Found EXE files: ";
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (i > 0) msg += ", ";
            msg += found[i];
        }
    }
    return fail(msg);
}

namespace {

// Where copyTree's step puts `path` below installRoot: nullopt for the game
// root itself; the walk's error for `path`, if any.
Result<std::optional<std::string>> installedPath(const std::string& gameRoot, const std::string& installRoot,
                                                 const std::string& path, const Result<fs::FileInfo>& info) {
    if (!info) return std::unexpected(info.error());
    auto relative = paths::rel(gameRoot, path);
    if (!relative) return std::unexpected(relative.error());
    if (*relative == ".") return std::optional<std::string>{};
    return std::optional<std::string>{paths::join(installRoot, *relative)};
}

}  // namespace

Status copyTree(const std::string& gameRoot, const std::string& installRoot, const std::string& path,
                const Result<fs::FileInfo>& info) {
    auto destination = installedPath(gameRoot, installRoot, path, info);
    if (!destination) return std::unexpected(destination.error());
    if (!*destination) return ok();
    if (info->isDir) return fs::makeDirs(**destination, 0755);
    if (auto st = fs::makeDirs(paths::dir(**destination), 0755); !st) return st;
    return copyFile(path, **destination, CopyVariant::IgnoreCloseError);
}

namespace {

// copyTree's step with the copies made by helper threads (links are copied in place).
Status copyTreeHandingOver(const std::string& gameRoot, const std::string& installRoot, const std::string& path,
                           const Result<fs::FileInfo>& info, GuardedFolders& folders, FileWriters& writers) {
    auto installed = installedPath(gameRoot, installRoot, path, info);
    if (!installed) return std::unexpected(installed.error());
    if (!*installed) return ok();
    const std::string& destination = **installed;
    if (info->isDir) return folders.make(destination);
    if (auto st = folders.make(paths::dir(destination)); !st) return st;
    if (!info->isLink) return writers.copy(path, destination, CopyVariant::IgnoreCloseError);
    if (auto st = writers.waitFor(destination); !st) return st;
    return copyFile(path, destination, CopyVariant::IgnoreCloseError);
}

}  // namespace

Status installTree(const std::string& gameRoot, const std::string& installRoot) {
    FileWriters writers;
    GuardedFolders folders(writers, installRoot);
    auto walked = walkTree(gameRoot, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        auto st = copyTreeHandingOver(gameRoot, installRoot, path, info, folders, writers);
        return st ? WalkStep::next() : WalkStep::stop(st.error());
    });
    if (!walked) return firstFailure(writers, walked.error());
    return writers.finish();
}

}  // namespace nolt::installer
