#include "updater/patch.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "core/files/folders.h"
#include "core/files/inside.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/platform/sha256.h"
#include "core/settings/build_settings.h"
#include "core/text/text.h"
#include "core/zip/extract.h"
#include "core/zip/zip.h"

namespace nolt::updater {

namespace {

constexpr std::int64_t kPatchTimeoutMs = 900 * 1000;
constexpr std::uint64_t kPatchLimit = 2147483648ull;
constexpr std::size_t kBufferSize = 64 * 1024;

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

}  // namespace

std::string joinRelative(const std::string& folder, const std::string& relative) {
    return paths::join(folder, paths::fromWindows(relative));
}

Status downloadPatch(const std::string& url, const std::string& destination, const download::Options& tuning) {
    http::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "NoltUpdater/" + std::string(build::kUpdaterVersion)}};
    download::Options options = tuning;
    // The limit covers every attempt and pause together; the size cap stays.
    options.timeoutMs = kPatchTimeoutMs;
    options.byteLimit = kPatchLimit;
    download::Hooks hooks;
    hooks.statusError = [](const http::Response& r) { return Error{"patch HTTP " + r.statusText()}; };
    return download::fetchToFile(request, destination, 0666, options, hooks);
}

Result<std::string> fileSHA256(const std::string& path) {
    auto file = fs::open(path, fs::OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    auto hasher = sha256::create();
    std::vector<char> buf(kBufferSize);
    for (;;) {
        auto got = (*file)->read(buf.data(), buf.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        hasher->update(buf.data(), *got);
    }
    (void)(*file)->close();
    return hex(hasher->finish());
}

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
    struct Closer {
        zip::Archive& a;
        ~Closer() { (void)a.close(); }
    } closer{*archive};

    // Full-path resolution, then lexical cleaning: a resolver may leave a ".."
    // of its own making (Wine turns a "..." folder name into ".."), which must count.
    auto resolvedBase = fs::absolute(destination);
    if (!resolvedBase) return std::unexpected(resolvedBase.error());
    const std::string base = paths::clean(*resolvedBase);

    FolderMaker folders;
    std::vector<char> buffer(kBufferSize);
    const auto& entries = archive->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const zip::Entry& entry = entries[i];
        auto rel = safeRelative(winpath::toBackslashes(entry.name));
        if (!rel) return fail("unsafe ZIP path: " + entry.name);
        auto resolved = fs::absolute(joinRelative(base, *rel));
        if (!resolved) return std::unexpected(resolved.error());
        const std::string target = paths::clean(*resolved);
        if (!isWithin(base, target)) {
            return fail("unsafe ZIP path: " + entry.name);
        }
        if (entry.isDir) {
            auto made = folders.make(target);
            if (!made) return made;
            continue;
        }
        // Whatever mode the entry records, installed files stay writable.
        auto extracted = zip::extractEntry(*archive, i, target, 0644, folders, buffer);
        if (!extracted) return extracted;
    }
    return ok();
}

}  // namespace nolt::updater
