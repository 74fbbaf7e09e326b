/*
 * Replaces a file's content by filling a temporary neighbour and renaming it over the destination,
 * and clears away neighbours left by an interrupted run. The public writers differ only in the
 * fill callback they pass to replaceContents(). The names it makes and the pattern
 * isLeftoverTempName() accepts share their constants and must change together, or the cleanup
 * would miss files.
 */
#include "core/files/replace.h"

#include <cstdint>
#include <memory>
#include <random>

#include "core/files/copy.h"
#include "core/paths/paths.h"

namespace nolt {

namespace {

constexpr std::string_view kTempMarker = ".nolt-tmp-";
constexpr std::size_t kTempDigits = 16;
constexpr int kTempAttempts = 16;

std::string randomDigits() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string out(kTempDigits, '0');
    for (char& c : out) {
        c = kHex[bits & 15];
        bits >>= 4;
    }
    return out;
}

}  // namespace

bool isLeftoverTempName(std::string_view name) {
    // Searching from the end finds the marker that was added last, even when the destination's
    // name holds another.
    const std::size_t at = name.rfind(kTempMarker);
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view digits = name.substr(at + kTempMarker.size());
    if (digits.size() != kTempDigits) return false;
    for (char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Status replaceContents(const std::string& destination, int mode, const std::function<Status(fs::File&)>& fill) {
    std::string temp;
    Result<std::unique_ptr<fs::File>> out = fail("no temporary file");
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        // Appending to the full destination path keeps the temporary file in the same folder,
        // where removeLeftoverTemps() looks for it.
        temp = destination + std::string(kTempMarker) + randomDigits();
        out = fs::open(temp, fs::OpenMode::CreateNew, mode);
        // Only a name that is taken is worth another try.
        if (out || out.error().code != ErrorCode::AlreadyExists) break;
    }
    if (!out) return std::unexpected(out.error());
    Status filled = fill(**out);
    // Has to precede the rename, or a crash could leave the destination's name on incomplete data.
    if (filled) filled = (*out)->sync();
    Status closed = (*out)->close();
    Status written = filled ? closed : filled;
    if (written) written = fs::replaceFile(temp, destination);
    // Covers a failed fill, sync, close or rename alike.
    if (!written) (void)fs::removeFile(temp);
    return written;
}

Status writeFileReplacing(const std::string& destination, std::string_view data, int mode) {
    return replaceContents(destination, mode, [&](fs::File& out) { return out.write(data.data(), data.size()); });
}

Status copyFileReplacing(const std::string& source, const std::string& destination, int mode) {
    return replaceContents(destination, mode, [&](fs::File& out) -> Status {
        auto in = fs::open(source, fs::OpenMode::Read);
        // Returned as the fill's error, which makes replaceContents() drop the temporary file and
        // leave the destination alone.
        if (!in) return std::unexpected(in.error());
        Status copied = copyStream(**in, out);
        (void)(*in)->close();
        return copied;
    });
}

void removeLeftoverTemps(const std::string& folder) {
    auto entries = fs::listDir(folder);
    if (!entries) return;
    for (const fs::DirEntry& e : *entries) {
        if (!e.isDir && !e.isLink && isLeftoverTempName(e.name)) (void)fs::removeFile(paths::join(folder, e.name));
    }
}

}  // namespace nolt
