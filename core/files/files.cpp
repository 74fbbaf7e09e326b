#include "core/files/files.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/ui.h"

namespace nolt {

namespace {

// 64 KiB steps: as fast as 1 MiB on the host and several times faster under
// Wine (measured: a 300 MB file in 0.35 s against 1.2 s). The buffer is kept
// per thread, so a tree copy of thousands of files neither allocates nor
// clears one per file.
constexpr std::size_t kCopyFileBuffer = 64 * 1024;

std::span<char> copyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kCopyFileBuffer);
    return {buffer.get(), kCopyFileBuffer};
}

}  // namespace

Status copyFile(const std::string& source, const std::string& destination, CopyVariant variant) {
    auto src = fs::open(source, fs::OpenMode::Read);
    if (!src) return std::unexpected(src.error());
    auto dst = fs::open(destination, fs::OpenMode::ReadWriteTrunc, 0666);
    if (!dst) {
        (void)(*src)->close();
        return std::unexpected(dst.error());
    }
    Status copied = copyStream(**src, **dst, copyBuffer());
    Status closed = (*dst)->close();
    (void)(*src)->close();
    if (!copied) return copied;
    if (variant == CopyVariant::Updater && !closed) return closed;
    return ok();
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
    std::string out = buf;
    if (t.offsetMinutes == 0) return out + "Z";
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
