/*
 * Copies files directly or through a temporary neighbour, makes one-time backups, appends log
 * lines and formats time stamps. The two replacing writers hand a fill callback to
 * replaceContents(), which owns the temporary file from creation to rename or removal.
 * isLeftoverTempName() checks names against the same marker and digit count that build them, so
 * removeLeftoverTemps() can find what stayed behind. Copying and replacing return a Status, while
 * backups and logging drop their errors.
 */
#include "core/files/files.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/ui.h"

namespace nolt {

Status copyFile(const std::string& source, const std::string& destination, CopyVariant variant) {
    auto src = fs::open(source, fs::OpenMode::Read);
    if (!src) return std::unexpected(src.error());
    // The source is open by now, so a source that cannot be opened fails before this call
    // truncates an existing destination.
    auto dst = fs::open(destination, fs::OpenMode::ReadWriteTrunc, 0666);
    if (!dst) {
        (void)(*src)->close();
        return std::unexpected(dst.error());
    }
    Status copied = copyStream(**src, **dst);
    // Closed even after a failed copy, with the status kept apart so that the copy error is the
    // one returned.
    Status closed = (*dst)->close();
    (void)(*src)->close();
    if (!copied) return copied;
    if (variant == CopyVariant::Updater && !closed) return closed;
    return ok();
}

namespace {

constexpr std::string_view kTempMarker = ".nolt-tmp-";
constexpr std::size_t kTempDigits = 16;
constexpr int kTempAttempts = 16;

// Turns 64 random bits into sixteen hex digits, lowest four bits first: bits ending in 0x2f give
// digits starting with "f2".
std::string randomDigits() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    // The cast must come before the shift: device() yields an unsigned int, and shifting a 32-bit
    // value by 32 is undefined.
    std::uint64_t bits = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string out(kTempDigits, '0');
    for (char& c : out) {
        c = kHex[bits & 15];
        bits >>= 4;
    }
    return out;
}

}  // namespace

// Accepts "a.txt.nolt-tmp-0123456789abcdef", but not capital hex digits or a different digit
// count. The last marker counts, as the destination's own name may contain one, and a name that
// starts with its last marker has no destination part and is refused.
bool isLeftoverTempName(std::string_view name) {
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
        temp = destination + std::string(kTempMarker) + randomDigits();
        out = fs::open(temp, fs::OpenMode::CreateNew, mode);
        // Only a name that is taken is worth another try.
        if (out || out.error().code != ErrorCode::AlreadyExists) break;
    }
    if (!out) return std::unexpected(out.error());
    // From here on each step runs only if the earlier ones succeeded, except the close, which is
    // needed either way. Syncing before the rename keeps the new name from pointing at data that
    // has not reached the disk.
    Status filled = fill(**out);
    if (filled) filled = (*out)->sync();
    Status closed = (*out)->close();
    // The first error wins: one from fill or sync hides one from close.
    Status written = filled ? closed : filled;
    if (written) written = fs::replaceFile(temp, destination);
    if (!written) (void)fs::removeFile(temp);
    return written;
}

Status writeFileReplacing(const std::string& destination, std::string_view data, int mode) {
    return replaceContents(destination, mode, [&](fs::File& out) { return out.write(data.data(), data.size()); });
}

Status copyFileReplacing(const std::string& source, const std::string& destination, int mode) {
    return replaceContents(destination, mode, [&](fs::File& out) -> Status {
        // Opened inside the callback, so a failure here counts as a failed fill: the destination
        // stays as it was and the temporary file is removed.
        auto in = fs::open(source, fs::OpenMode::Read);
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
        // Folders and links are passed over even if their names match, since replaceContents()
        // creates plain files.
        if (!e.isDir && !e.isLink && isLeftoverTempName(e.name)) (void)fs::removeFile(paths::join(folder, e.name));
    }
}

void backupFile(const std::string& path) {
    if (!fs::stat(path)) return;
    const std::string backup = path + kInstallerBackupSuffix;
    // Only a backup that surely does not exist is written; any other doubt
    // leaves things as they are.
    if (!fs::isNotFound(backup)) return;
    (void)copyFile(path, backup, CopyVariant::Installer);
}

void backupOnce(const std::string& path) {
    if (!fs::stat(path)) return;
    const std::string backup = path + kLauncherBackupSuffix;
    if (fs::stat(backup)) return;
    (void)copyFile(path, backup, CopyVariant::Installer);
}

void appendLogLine(const std::string& logPath, const std::string& message) {
    (void)fs::makeDirs(paths::dir(logPath), 0755);
    // Built whole first, so that a single write() call carries time stamp, message and line end.
    const std::string line = timeStamp() + " " + message + "\r\n";
    auto file = fs::open(logPath, fs::OpenMode::Append, 0644);
    if (!file) return;
    (void)(*file)->write(line.data(), line.size());
    (void)(*file)->close();
}

void writeLog(const std::string& root, const std::string& message) {
    appendLogLine(paths::join(root, "noltcs", "client.log"), message);
}

void logLine(const std::string& root, const std::string& message) {
    appendLogLine(paths::join(root, "noltcs", "updates", "updater.log"), message);
}

void messageBox(const std::string& title, const std::string& text) { ui::messageBox(title, text); }

std::string formatTimeStamp(const clock::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    // Copied out because buf is used again for the offset.
    std::string out = buf;
    if (t.offsetMinutes == 0) return out + "Z";
    // The sign is printed separately, so hours and minutes come from the magnitude: -210 gives
    // "-03:30".
    const int off = std::abs(t.offsetMinutes);
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out + buf;
}

std::string formatCompactTime(const clock::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string timeStamp() { return formatTimeStamp(clock::now()); }
std::string compactTimeStamp() { return formatCompactTime(clock::now()); }

}  // namespace nolt
