#include "updater/patch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "core/files/folders.h"
#include "core/files/inside.h"
#include "core/files/replace.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/settings/build_settings.h"
#include "core/text/text.h"
#include "core/zip/extract.h"
#include "core/zip/zip.h"

namespace nolt::updater {

namespace {

constexpr std::int64_t kPatchTimeoutMs = 900 * 1000;
constexpr std::uint64_t kPatchLimit = 2147483648ull;
constexpr std::size_t kBufferSize = 64 * 1024;

// Kept patches: "patch-<digest>.zip", and beside it the validator its bytes
// were fetched under, "patch-<digest>.zip.validator".
constexpr std::string_view kKeptPrefix = "patch-";
constexpr std::string_view kValidatorSuffix = ".validator";

}  // namespace

std::string joinRelative(const std::string& folder, const std::string& relative) {
    return paths::join(folder, paths::fromWindows(relative));
}

namespace {

// The patch GET into `destination`, continuing its bytes when `validator` is
// not empty, within `timeoutMs`; `onValidator` learns the validator of the
// bytes whenever the file starts over.
Status getPatch(const std::string& url, const std::string& destination, const std::string& validator,
                std::int64_t timeoutMs, const download::Options& tuning,
                std::function<void(const std::string&)> onValidator = {},
                std::function<void(std::uint64_t)> onResume = {}) {
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "NoltUpdater/" + std::string(build::kUpdaterVersion)}};
    download::Options options = tuning;
    // The limit covers every attempt and pause together; the size cap stays.
    options.timeoutMs = timeoutMs;
    options.byteLimit = kPatchLimit;
    download::Hooks hooks;
    hooks.statusError = [](const http::Response& r) { return Error{"patch HTTP " + r.statusText()}; };
    hooks.onValidator = std::move(onValidator);
    hooks.onResume = std::move(onResume);
    return download::resumeToFile(request, destination, 0666, validator, options, hooks);
}

bool isKeptPatchName(std::string_view name) {
    if (!name.starts_with(kKeptPrefix)) return false;
    if (name.ends_with(kValidatorSuffix)) name.remove_suffix(kValidatorSuffix.size());
    return name.ends_with(".zip");
}

// Removes the kept patch files of `folder` other than those of `keep` ("" : all).
void removeKeptPatches(const std::string& folder, const std::string& keep) {
    auto list = fs::listDir(folder);
    if (!list) return;
    const std::string keepValidator = keep + std::string(kValidatorSuffix);
    for (const auto& entry : *list) {
        if (!isKeptPatchName(entry.name) || entry.name == keep || entry.name == keepValidator) continue;
        (void)fs::removeFile(paths::join(folder, entry.name));
    }
}

}  // namespace

Status downloadPatch(const std::string& url, const std::string& destination, const download::Options& tuning) {
    return getPatch(url, destination, "", kPatchTimeoutMs, tuning);
}

Result<std::string> fetchPatch(const std::string& root, const std::string& url, const std::string& digest,
                               const download::Options& tuning) {
    const auto started = std::chrono::steady_clock::now();
    const std::string folder = paths::join(root, "noltcs", "updates");
    if (Status made = fs::makeDirs(folder, 0755); !made) return std::unexpected(made.error());
    removeLeftoverTemps(folder);
    // The digest names the file only when it is one: a manifest's text must
    // never reach a path. Any other text cannot match and is not continued.
    const bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    const std::string name = std::string(kKeptPrefix) + (hex ? digest : std::string("unverifiable")) + ".zip";
    removeKeptPatches(folder, name);
    const std::string archive = paths::join(folder, name);
    const std::string validatorFile = archive + std::string(kValidatorSuffix);

    // The validator file always names what the patch file's bytes belong to:
    // it is replaced (or removed) right after the file starts over, before a
    // byte of the new body is written. Without it the bytes are not continued.
    auto store = [&validatorFile](const std::string& validator) {
        if (validator.empty() || !writeFileReplacing(validatorFile, validator, 0644))
            (void)fs::removeFile(validatorFile);
    };
    for (bool fromZero = false;; fromZero = true) {
        std::string validator;
        if (!fromZero) validator = fs::readFile(validatorFile).value_or("");
        // Whether the file was put together from more than one answer (across
        // runs or within this one): then a wrong digest earns one fetch from 0.
        bool continued = !validator.empty() && !fs::isNotFound(archive);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 started).count();
        Status got = getPatch(url, archive, validator, std::max<std::int64_t>(1, kPatchTimeoutMs - spent), tuning,
                              store, [&continued](std::uint64_t) { continued = true; });
        if (!got) return std::unexpected(got.error());
        auto actual = fileSHA256(archive);
        if (!actual) return std::unexpected(actual.error());
        if (text::foldEquals(*actual, digest)) return archive;
        // Whole but wrong: never continued again.
        (void)fs::removeFile(validatorFile);
        (void)fs::removeFile(archive);
        if (!continued || fromZero || !hex) return fail("SHA256 mismatch: got " + *actual);
    }
}

void discardKeptPatches(const std::string& root) { removeKeptPatches(paths::join(root, "noltcs", "updates"), ""); }

std::string normalizeHash(const std::string& text) {
    std::string lower = text::toLower(text);
    std::string_view h = text::trimSpace(lower);
    constexpr std::string_view prefix = "sha256:";
    if (h.starts_with(prefix)) h.remove_prefix(prefix.size());
    return std::string(text::trimSpace(h));
}

std::optional<std::string> safeRelative(const std::string& path) {
    std::string_view trimmed = text::trimSpace(path);
    if (trimmed.empty()) return std::nullopt;
    std::string cleaned = winpath::clean(trimmed);
    if (cleaned.starts_with("\\\\") || cleaned.starts_with("//")) return std::nullopt;
    if (cleaned == ".." || cleaned.starts_with("..\\")) return std::nullopt;
    if (winpath::hasReservedElement(cleaned)) return std::nullopt;  // a ":" anywhere, or a device name
    return cleaned;
}

Status unzipSafe(const std::string& archivePath, const std::string& destination) {
    auto archive = zip::Archive::open(archivePath);
    if (!archive) return std::unexpected(archive.error());
    // (The archive's file is closed when `archive` goes.)
    // Full paths, cleaned: a ".." the resolver leaves counts in the test below.
    auto base = fs::absolute(destination);
    if (!base) return std::unexpected(base.error());
    if (auto room = zip::checkRoomToExtract(*archive, *base); !room) return room;

    FolderMaker folders;
    std::vector<char> buffer(kBufferSize);
    // A patch is made for Windows: two names there for one file would leave
    // the first spelling with the last bytes, which no publisher means.
    zip::WindowsNameClashes clashes;
    const auto& entries = archive->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& entry = entries[i];
        auto rel = safeRelative(winpath::toBackslashes(entry.name));
        if (!rel) return fail("unsafe ZIP path: " + entry.name);
        if (auto earlier = clashes.add(*rel, entry.name, entry.isDir))
            return fail(zip::sameFileMessage(*earlier, entry.name));
        auto target = fs::absolute(joinRelative(*base, *rel));
        if (!target) return std::unexpected(target.error());
        if (!isWithin(*base, *target)) {
            return fail("unsafe ZIP path: " + entry.name);
        }
        if (entry.isDir) {
            auto made = folders.make(*target);
            if (!made) return made;
            continue;
        }
        // Whatever mode the entry records, installed files stay writable.
        auto extracted = zip::extractEntry(*archive, i, *target, 0644, folders, buffer);
        if (!extracted) return extracted;
    }
    return ok();
}

}  // namespace nolt::updater
