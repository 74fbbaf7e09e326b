// The ZIP reader on arbitrary archive bytes: open, list, read every entry to
// its end. Hostile input must give errors, never a crash, a sanitizer report
// or more data than the central directory declares. Then the installer's
// extraction of the same archive: when it succeeds, the folder holds exactly
// what this reading says, by name, size and bytes (a later entry of the same
// name replaces an earlier one), and nothing lands beside it.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/files/walk.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/zip/zip.h"
#include "fuzz/fuzz.h"
#include "fuzz/zip_model.h"
#include "installer/extract.h"

namespace {

using namespace nolt;

// Entry data read here, in all, before the extraction is compared: deflate
// turns a small input into much more.
constexpr std::uint64_t kMostData = 8u << 20;

// The archive lives in a temporary folder of its own for one input.
struct TempArchive {
    std::string dir;
    std::string path;
    explicit TempArchive(std::string_view bytes) {
        auto made = fs::makeTempDir("nolt-fuzz-zip-");
        if (!made) std::abort();
        dir = *made;
        path = dir + "/input.zip";
        if (!fs::writeFile(path, bytes, 0644)) std::abort();
    }
    ~TempArchive() { (void)fs::removeAll(dir); }
};

// What the extraction should leave: files with their bytes, and folders.
struct Expected {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    bool complete = true;  // every entry could be read here
};

// The tree below `root` as relative "/"-separated names.
void actualTree(const std::string& root, std::map<std::string, std::string>& files, std::set<std::string>& folders) {
    (void)walkTree(root, [&](const std::string& path, const Result<fs::FileInfo>& info) {
        NOLT_FUZZ_CHECK(info, path);
        auto rel = paths::rel(root, path);
        NOLT_FUZZ_CHECK(rel, path);
        if (*rel == ".") return WalkStep::next();
        if (info->isDir) {
            folders.insert(*rel);
        } else {
            auto bytes = fs::readFile(path);
            NOLT_FUZZ_CHECK(bytes, path);
            files[*rel] = *bytes;
        }
        return WalkStep::next();
    });
}

void checkExtraction(const TempArchive& file, const Expected& expected) {
    const std::string dest = file.dir + "/dest";
    if (!fs::makeDirs(dest, 0755)) std::abort();
    const bool extracted = static_cast<bool>(installer::unzipRaw(file.path, dest, [](std::string_view) {}));
    // Nothing beside the destination, whatever the outcome.
    auto beside = fs::listDir(file.dir);
    NOLT_FUZZ_CHECK(beside && beside->size() == 2, file.dir);
    if (!extracted || !expected.complete) return;

    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    actualTree(dest, files, folders);
    for (const auto& [name, bytes] : expected.files) {
        auto it = files.find(name);
        NOLT_FUZZ_CHECK(it != files.end(), name);
        NOLT_FUZZ_CHECK(it->second == bytes, name);
    }
    for (const auto& [name, bytes] : files) {
        NOLT_FUZZ_CHECK(expected.files.count(name) == 1, name);
    }
    for (const std::string& name : expected.folders) {
        NOLT_FUZZ_CHECK(folders.count(name) == 1, name);
    }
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
    const TempArchive file(fuzz::asText(data, size));
    auto archive = zip::Archive::open(file.path);
    if (!archive) return 0;
    Expected expected;
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const zip::Entry& e = archive->entries()[i];
        std::string cleaned = winpath::clean(e.name);
        // A rooted name without a drive ("/x.txt") lands inside the
        // destination, as the relative name would.
        if (cleaned.starts_with('\\') && !winpath::isAbs(cleaned)) {
            cleaned.erase(0, 1);
            if (cleaned.empty()) cleaned = ".";
        }
        const std::string name = paths::fromWindows(cleaned);
        auto entry = fuzz::readEntry(*archive, i, read, kMostData);
        if (!entry) {
            expected.complete = false;
            continue;
        }
        // Reaching the end means size and CRC-32 matched the directory.
        if (entry->ended) NOLT_FUZZ_CHECK(entry->total == e.size, e.name);
        if (!entry->ended || read > kMostData) expected.complete = false;
        if (cleaned == ".") continue;
        if (e.isDir) {
            expected.files.erase(name);
            expected.folders.insert(name);
        } else {
            expected.folders.erase(name);
            expected.files[name] = std::move(entry->bytes);
        }
    }
    (void)archive->close();
    if (expected.complete) checkExtraction(file, expected);
    return 0;
}
