// The updater's extraction (unzipSafe) on arbitrary archive bytes. Whatever
// the input, nothing lands outside the destination and a refusal is an error,
// never a crash or a sanitizer report. When it succeeds, every entry had a
// name that stays inside, no two different names are one file on Windows, and
// the folder holds exactly what the ZIP reader says: by name, size and bytes
// (a later entry of the same name replaces an earlier one).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/files/walk.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/zip/zip.h"
#include "fuzz/fuzz.h"
#include "fuzz/zip_model.h"
#include "updater/patch.h"

namespace {

using namespace nolt;

// Entry data read here, in all, before the extraction is compared: deflate
// turns a small input into much more.
constexpr std::uint64_t kMostData = 8u << 20;

// The archive and the extraction live in a temporary folder of their own for
// one input; the destination lies two levels down, so that a climb out of it
// shows as something beside it.
struct Workspace {
    std::string dir;
    std::string archive;
    std::string outer;
    std::string dest;
    explicit Workspace(std::string_view bytes) {
        auto made = fs::makeTempDir("nolt-fuzz-unzip-safe-");
        if (!made) std::abort();
        dir = *made;
        archive = paths::join(dir, "input.zip");
        outer = paths::join(dir, "outer");
        dest = paths::join(outer, "stage");
        if (!fs::writeFile(archive, bytes, 0644) || !fs::makeDirs(outer, 0755)) std::abort();
    }
    ~Workspace() { (void)fs::removeAll(dir); }
};

// What the reader says the extraction must leave.
struct Expected {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool complete = true;      // every entry could be read here, within kMostData
    bool refusable = false;    // some name leaves the folder or clashes on Windows
};

// An accepted name as a "/"-separated path below the destination ("" for the
// destination itself).
std::string below(const std::string& relative) {
    std::string out = paths::fromWindows(relative);
    for (char& c : out)
        if (c == '\\') c = '/';
    while (!out.empty() && out.front() == '/') out.erase(0, 1);
    return out == "." ? std::string() : out;
}

Expected readArchive(const std::string& path) {
    Expected expected;
    auto archive = zip::Archive::open(path);
    if (!archive) {
        expected.complete = false;
        return expected;
    }
    struct Seen {
        std::string name;
        bool isDir;
    };
    std::unordered_map<std::string, Seen> byWindowsName;
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const zip::Entry& e = archive->entries()[i];
        auto relative = updater::safeRelative(winpath::toBackslashes(e.name));
        if (!relative) {
            expected.refusable = true;
            break;  // the extraction stops here
        }
        const std::string name = below(*relative);
        auto [seen, added] = byWindowsName.try_emplace(winpath::windowsNameKey(name), Seen{e.name, e.isDir});
        if (!added && seen->second.name != e.name && !(e.isDir && seen->second.isDir)) {
            expected.refusable = true;
            break;
        }
        if (e.isDir) {
            if (!name.empty()) {
                expected.files.erase(name);
                expected.folders.insert(name);
            }
            continue;
        }
        auto entry = fuzz::readEntry(*archive, i, read, kMostData);
        if (!entry) {
            expected.complete = false;
            break;
        }
        if (!entry->ended || read > kMostData || name.empty()) {
            expected.complete = false;
            break;
        }
        expected.folders.erase(name);
        expected.files[name] = std::move(entry->bytes);
    }
    (void)archive->close();
    return expected;
}

// The tree below `root` as relative "/"-separated names.
void actualTree(const std::string& root, std::map<std::string, std::string>& files, std::set<std::string>& folders) {
    (void)walkTree(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        NOLT_FUZZ_CHECK(info, path);
        auto rel = paths::rel(root, path);
        NOLT_FUZZ_CHECK(rel, path);
        if (*rel == ".") return WalkStep::next();
        std::string name = *rel;
        for (char& c : name)
            if (c == '\\') c = '/';
        if (info->isDir) {
            folders.insert(name);
        } else {
            auto bytes = fs::readFile(path);
            NOLT_FUZZ_CHECK(bytes, path);
            files[name] = *bytes;
        }
        return WalkStep::next();
    });
}

void compare(const std::string& dest, const Expected& expected) {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    // Without a folder or file entry the destination is never made.
    if (!fs::isNotFound(dest)) actualTree(dest, files, folders);
    for (const auto& [name, bytes] : expected.files) {
        auto it = files.find(name);
        NOLT_FUZZ_CHECK(it != files.end(), name);
        NOLT_FUZZ_CHECK(it->second == bytes, name);
    }
    for (const auto& [name, bytes] : files) NOLT_FUZZ_CHECK(expected.files.count(name) == 1, name);
    for (const std::string& name : expected.folders) NOLT_FUZZ_CHECK(folders.count(name) == 1, name);
    for (const std::string& name : folders) {
        // Folders come from folder entries or lie on the way to an entry.
        const std::string inside = name + "/";
        const auto firstFile = expected.files.lower_bound(inside);
        const auto firstFolder = expected.folders.lower_bound(inside);
        const bool explained = expected.folders.count(name) == 1 ||
                               (firstFile != expected.files.end() && firstFile->first.starts_with(inside)) ||
                               (firstFolder != expected.folders.end() && firstFolder->starts_with(inside));
        NOLT_FUZZ_CHECK(explained, name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Workspace work(fuzz::asText(data, size));
    const Expected expected = readArchive(work.archive);
    const Status extracted = updater::unzipSafe(work.archive, work.dest);
    if (!extracted) NOLT_FUZZ_CHECK(!extracted.error().message.empty(), "an error without a message");

    // Nothing beside the destination, whatever the outcome.
    auto top = fs::listDir(work.dir);
    NOLT_FUZZ_CHECK(top && top->size() == 2, work.dir);
    auto beside = fs::listDir(work.outer);
    NOLT_FUZZ_CHECK(beside && beside->size() <= 1, work.outer);
    if (beside->size() == 1) NOLT_FUZZ_CHECK(beside->front().name == "stage", beside->front().name);

    if (!extracted) return 0;
    NOLT_FUZZ_CHECK(!expected.refusable, "a name that leaves the folder or clashes on Windows was extracted");
    if (expected.complete) compare(work.dest, expected);
    return 0;
}
