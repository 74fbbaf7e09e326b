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
#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/clock.h"
#include "core/platform/http.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "core/settings/build_settings.h"
#include "core/text/text.h"
#include "core/zip/extract.h"
#include "core/zip/zip.h"

namespace nolt::updater {

namespace {

constexpr std::int64_t kPatchTimeoutMs = 900 * 1000;
constexpr std::uint64_t kPatchLimit = 2147483648ull;
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::int64_t kLockPollMs = 250;

// Kept patches: "patch-<digest>.zip", complete and verified; while it is
// fetched "patch-<digest>.zip.part", and beside that the validator its bytes
// were fetched under, "patch-<digest>.zip.part.validator".
constexpr std::string_view kKeptPrefix = "patch-";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kValidatorSuffix = ".validator";
constexpr std::string_view kDownloadLock = "download.lock";

}  // namespace

// The relative path is in backslash form, as safeRelative returns it, and is converted to the
// platform's form before joining.
std::string joinRelative(const std::string& folder, const std::string& relative) {
    return paths::join(folder, paths::fromWindows(relative));
}

namespace {

// Keeps a transfer at or below the rate its control names, from the moment
// that rate was set: each piece waits until the bytes since then are due.
class Throttle {
public:
    explicit Throttle(const FetchControl& control) : control_(control) {}
    void pace(std::size_t bytes) {
        const std::int64_t rate = control_.bytesPerSecond.load();
        const auto now = std::chrono::steady_clock::now();
        if (rate != rate_) {
            rate_ = rate;
            since_ = now;
            sent_ = 0;
        }
        if (rate_ <= 0) return;
        sent_ += static_cast<std::int64_t>(bytes);
        const auto due = since_ + std::chrono::milliseconds(sent_ * 1000 / rate_);
        if (due > now) clock::sleepMs(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
    }

private:
    const FetchControl& control_;
    std::int64_t rate_ = 0;
    std::chrono::steady_clock::time_point since_;
    std::int64_t sent_ = 0;
};

// The patch GET into `destination`, continuing its bytes when `validator` is
// not empty, within `timeoutMs`; `onValidator` learns the validator of the
// bytes whenever the file starts over.
Status getPatch(const std::string& url, const std::string& destination, const std::string& validator,
                std::int64_t timeoutMs, const download::Options& tuning, download::Hooks hooks = {}) {
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "NoltUpdater/" + std::string(build::kUpdaterVersion)}};
    download::Options options = tuning;
    // The limit covers every attempt and pause together; the size cap stays.
    options.timeoutMs = timeoutMs;
    options.byteLimit = kPatchLimit;
    hooks.statusError = [](const http::Response& r) { return Error{"patch HTTP " + r.statusText()}; };
    return download::resumeToFile(request, destination, 0666, validator, options, hooks);
}

bool isKeptPatchName(std::string_view name) {
    if (!name.starts_with(kKeptPrefix)) return false;
    if (name.ends_with(kValidatorSuffix)) name.remove_suffix(kValidatorSuffix.size());
    if (name.ends_with(kPartSuffix)) name.remove_suffix(kPartSuffix.size());
    return name.ends_with(".zip");
}

// Whether an unfinished or unsettled run's journal is there: the patch it
// names stays until the run is settled (a start puts damaged files in again
// from it).
bool journalPending(const std::string& folder) { return !fs::isNotFound(paths::join(folder, "pending", "plan")); }

// Whether `name` is a complete kept patch ("patch-<digest>.zip").
bool isCompletePatchName(std::string_view name) { return isKeptPatchName(name) && name.ends_with(".zip"); }

// Removes the kept patch files of `folder` other than those of `keep` ("" :
// all); while a journal is pending, complete patches stay.
void removeKeptPatches(const std::string& folder, const std::string& keep) {
    auto list = fs::listDir(folder);
    if (!list) return;
    const bool pending = journalPending(folder);
    for (const auto& entry : *list) {
        if (!isKeptPatchName(entry.name)) continue;
        if (pending && isCompletePatchName(entry.name)) continue;
        if (!keep.empty() && entry.name.starts_with(keep) &&
            (entry.name.size() == keep.size() || entry.name[keep.size()] == '.'))
            continue;
        (void)fs::removeFile(paths::join(folder, entry.name));
    }
}

std::string updatesFolder(const std::string& root) { return paths::join(root, "noltcs", "updates"); }

bool isDigest(const std::string& digest) {
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The kept file's name for a digest; a manifest's text must never reach a
// path, so any other text gets one name that no digest can match.
std::string keptName(const std::string& digest) {
    return std::string(kKeptPrefix) + (isDigest(digest) ? digest : std::string("unverifiable")) + ".zip";
}

std::int64_t fileBytes(const std::string& path) {
    auto info = fs::stat(path);
    return info && !info->isDir ? info->size : 0;
}

}  // namespace

Status downloadPatch(const std::string& url, const std::string& destination, const download::Options& tuning) {
    return getPatch(url, destination, "", kPatchTimeoutMs, tuning);
}

Result<lock::Lock> lockDownload(const std::string& root) {
    const std::string folder = updatesFolder(root);
    if (Status made = fs::makeDirs(folder, 0755); !made) return std::unexpected(made.error());
    return lock::tryLockFile(paths::join(folder, std::string(kDownloadLock)));
}

std::string keptPatchPath(const std::string& root, const std::string& digest) {
    return isDigest(digest) ? paths::join(updatesFolder(root), keptName(digest)) : std::string();
}

std::int64_t keptPatchBytes(const std::string& root, const std::string& digest) {
    const std::string archive = paths::join(updatesFolder(root), keptName(digest));
    if (std::int64_t whole = fileBytes(archive); whole > 0) return whole;
    return fileBytes(archive + std::string(kPartSuffix));
}

void discardKeptPatch(const std::string& root, const std::string& digest) {
    const std::string archive = paths::join(updatesFolder(root), keptName(digest));
    const std::string part = archive + std::string(kPartSuffix);
    // A journal may name the complete patch: it stays until the run is settled.
    if (!journalPending(updatesFolder(root))) (void)fs::removeFile(archive);
    for (const std::string& path :
         {archive + std::string(kValidatorSuffix), part, part + std::string(kValidatorSuffix)})
        (void)fs::removeFile(path);
}

Status checkDownloadSpace(const std::string& root, std::int64_t size, std::int64_t have, std::int64_t unpacked) {
    const std::int64_t coming = size >= 0 ? std::max<std::int64_t>(0, size - have) : 0;
    const auto need = static_cast<std::uint64_t>(coming + std::max<std::int64_t>(0, unpacked));
    const std::string folder = updatesFolder(root);
    auto free = fs::freeSpace(fs::isNotFound(folder) ? root : folder);
    if (!free) return std::unexpected(free.error());
    if (*free < need)
        return fail("not enough disk space for the download: need " + std::to_string(need) + ", " +
                    std::to_string(*free) + " free");
    return ok();
}

Result<std::string> fetchPatch(const std::string& root, const std::string& url, const std::string& digest,
                               const download::Options& tuning) {
    // Another process downloads (an optional update in the background, maybe
    // this very patch): its file is left alone until it has finished, within
    // the patch's own time limit.
    const auto started = std::chrono::steady_clock::now();
    auto held = lockDownload(root);
    while (held && !held->held()) {
        if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kPatchTimeoutMs))
            return fail("the update is being downloaded by another run");
        clock::sleepMs(kLockPollMs);
        held = lockDownload(root);
    }
    FetchControl control;
    return fetchKeptPatch(root, url, digest, control, tuning);
}

Result<std::string> fetchKeptPatch(const std::string& root, const std::string& url, const std::string& digest,
                                   FetchControl& control, const download::Options& tuning) {
    const auto started = std::chrono::steady_clock::now();
    const std::string folder = updatesFolder(root);
    if (Status made = fs::makeDirs(folder, 0755); !made) return std::unexpected(made.error());
    removeLeftoverTemps(folder);
    const bool hex = isDigest(digest);
    const std::string name = keptName(digest);
    removeKeptPatches(folder, name);
    const std::string archive = paths::join(folder, name);
    const std::string part = archive + std::string(kPartSuffix);
    const std::string validatorFile = part + std::string(kValidatorSuffix);
    // The updater's own files are never written or read through a link
    // planted in their place: the link itself goes.
    for (const std::string& own : {archive, archive + std::string(kValidatorSuffix), part, validatorFile}) {
        if (auto info = fs::lstat(own); info && info->isLink) (void)fs::removeFile(own);
    }

    // A complete patch kept by an earlier run is checked once more. Earlier
    // updaters kept unfinished downloads under this name, with their validator
    // beside them: such bytes are continued as a part.
    if (!fs::isNotFound(archive)) {
        auto actual = fileSHA256(archive);
        if (actual && text::foldEquals(*actual, digest)) {
            control.have = control.total = fileBytes(archive);
            (void)fs::removeFile(archive + std::string(kValidatorSuffix));
            return archive;
        }
        const std::string oldValidator = archive + std::string(kValidatorSuffix);
        const bool unfinished = hex && !fs::isNotFound(oldValidator) && fs::isNotFound(part);
        if (!(unfinished && fs::rename(archive, part) && fs::rename(oldValidator, validatorFile))) {
            (void)fs::removeFile(archive);
            (void)fs::removeFile(oldValidator);
        }
    }

    // Nothing is written unless the disk holds the rest and the unpacked files.
    control.have = fileBytes(part);
    control.total = control.size;
    if (control.size >= 0) {
        if (Status room = checkDownloadSpace(root, control.size, control.have, control.unpacked); !room) {
            discardKeptPatch(root, digest);
            return std::unexpected(room.error());
        }
    }

    // The validator file always names what the part's bytes belong to: it is
    // replaced (or removed) right after the part starts over, before a byte of
    // the new body is written. Without it the bytes are not continued.
    auto store = [&validatorFile](const std::string& validator) {
        if (validator.empty() || !writeFileReplacing(validatorFile, validator, 0644))
            (void)fs::removeFile(validatorFile);
    };
    Throttle throttle(control);
    for (bool fromZero = false;; fromZero = true) {
        std::string validator;
        if (!fromZero) validator = fs::readFile(validatorFile).value_or("");
        // Whether the file was put together from more than one answer (across
        // runs or within this one): then a wrong digest earns one fetch from 0.
        bool continued = !validator.empty() && !fs::isNotFound(part);
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 started).count();
        // The digest is taken as the bytes arrive; a part continued from an
        // earlier run is read once more at the end instead.
        StreamedSHA256 streamed;
        download::Hooks hooks;
        hooks.onValidator = store;
        hooks.onResume = [&continued, &control, &streamed](std::uint64_t from) {
            continued = true;
            control.have = static_cast<std::int64_t>(from);
            streamed.continueAt(from);
        };
        hooks.beforeBody = [&](std::int64_t total, std::uint64_t have) -> Status {
            if (control.size >= 0 || total < 0) return ok();
            control.total = total;  // the whole body's length, also for a continued one
            Status room = checkDownloadSpace(root, total, static_cast<std::int64_t>(have), control.unpacked);
            if (!room) discardKeptPatch(root, digest);
            return room;
        };
        hooks.onBegin = [&control, &streamed](std::int64_t) {
            control.have = 0;
            streamed.restart();
        };
        hooks.onBytes = [&control, &throttle, &streamed, lowered = false](std::string_view bytes) mutable {
            if (!lowered && control.lowPriority) {
                proc::lowerThreadPriority();
                lowered = true;
            }
            throttle.pace(bytes.size());
            streamed.add(bytes);
            control.have += static_cast<std::int64_t>(bytes.size());
        };
        Status got = getPatch(url, part, validator, std::max<std::int64_t>(1, kPatchTimeoutMs - spent), tuning,
                              std::move(hooks));
        if (!got) return std::unexpected(got.error());
        auto actual = streamed.digestOf(part);
        if (!actual) return std::unexpected(actual.error());
        if (text::foldEquals(*actual, digest)) {
            if (Status named = fs::rename(part, archive); !named) return std::unexpected(named.error());
            (void)fs::removeFile(validatorFile);
            return archive;
        }
        // Whole but wrong: never continued again.
        (void)fs::removeFile(validatorFile);
        (void)fs::removeFile(part);
        if (!continued || fromZero || !hex) return fail("SHA256 mismatch: got " + *actual);
    }
}

void discardKeptPatches(const std::string& root) {
    if (journalPending(updatesFolder(root))) return;
    removeKeptPatches(updatesFolder(root), "");
}

void discardIdlePatches(const std::string& root) {
    auto list = fs::listDir(updatesFolder(root));
    if (!list || std::none_of(list->begin(), list->end(), [](const auto& e) { return isKeptPatchName(e.name); }))
        return;
    auto held = lockDownload(root);
    if (held && held->held()) discardKeptPatches(root);
}

// Lowering comes first so that the prefix matches in any case, and the second trim drops spaces
// after it: " SHA256: AB12 " gives "ab12". The length is left to the caller to check.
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

Status unzipSafe(const std::string& archivePath, const std::string& destination, StagedFiles* staged) {
    auto archive = zip::Archive::open(archivePath);
    if (!archive) return std::unexpected(archive.error());
    // (The archive's file is closed when `archive` goes.)
    // Full paths, cleaned: a ".." the resolver leaves counts in the test below.
    auto base = fs::absolute(destination);
    if (!base) return std::unexpected(base.error());
    if (auto room = zip::checkRoomToExtract(*archive, *base); !room) return room;

    // The entries are read and inflated here, in archive order; the small
    // files are written by helper threads meanwhile, larger ones here.
    FileWriters writers;
    GuardedFolders folders(writers, *base);
    // A file the helpers failed to write came before the step that failed here.
    auto stop = [&writers](const Error& here) -> Status {
        if (auto st = writers.finish(); !st) return st;
        return std::unexpected(here);
    };
    std::vector<char> buffer(kBufferSize);
    // A patch is made for Windows: two names there for one file would leave
    // the first spelling with the last bytes, which no publisher means.
    zip::WindowsNameClashes clashes;
    const auto& entries = archive->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& entry = entries[i];
        auto rel = safeRelative(winpath::toBackslashes(entry.name));
        if (!rel) return stop(Error{"unsafe ZIP path: " + entry.name});
        if (auto earlier = clashes.add(*rel, entry.name, entry.isDir))
            return stop(Error{zip::sameFileMessage(*earlier, entry.name)});
        auto target = fs::absolute(joinRelative(*base, *rel));
        if (!target) return stop(target.error());
        if (!isWithin(*base, *target)) return stop(Error{"unsafe ZIP path: " + entry.name});
        if (entry.isDir) {
            if (auto made = folders.make(*target); !made) return stop(made.error());
            continue;
        }
        if (auto made = folders.make(paths::dir(*target)); !made) return stop(made.error());
        // Whatever mode the entry records, installed files stay writable.
        if (entry.size <= FileWriters::kMaxFile) {
            auto data = writers.buffer();
            if (!data) return stop(data.error());
            auto size = zip::readWholeEntry(*archive, i, {data->get(), FileWriters::kBufferSize});
            if (!size) return stop(size.error());
            if (auto st = writers.write(*target, 0644, std::move(*data), *size); !st) return stop(st.error());
        } else {
            if (auto st = writers.waitFor(*target); !st) return stop(st.error());
            auto extracted = zip::extractEntry(*archive, i, *target, 0644, folders.maker(), buffer);
            if (!extracted) return stop(extracted.error());
        }
        if (staged) (*staged)[winpath::windowsNameKey(*rel)] = StagedFile{entry.size, entry.crc32};
    }
    return writers.finish();
}

}  // namespace nolt::updater
