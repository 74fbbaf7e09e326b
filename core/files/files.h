// File routines used by more than one program: copy, one-time backups, the
// launcher's and updater's logs, the error box and time stamps.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <span>
#include <string>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt {

enum class CopyVariant {
    Installer,  // reports the copy error only; errors of closing are ignored
    Updater,    // reports the copy error, else the error of closing the destination
};

// Copies everything `source` yields (anything with
// Result<std::size_t> read(void*, std::size_t): a file, an archive entry) into
// `out` through `buffer`. The first failing read or write ends the copy with
// its error; nothing is closed or flushed here.
template <class Source>
Status copyStream(Source& source, fs::File& out, std::span<char> buffer) {
    for (;;) {
        auto got = source.read(buffer.data(), buffer.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return ok();
        if (auto w = out.write(buffer.data(), *got); !w) return w;
    }
}

// The same through a 64 KiB buffer of its own.
template <class Source>
Status copyStream(Source& source, fs::File& out) {
    std::vector<char> buffer(64 * 1024);
    return copyStream(source, out, buffer);
}

// Copies source to destination (created or truncated, mode 0666). A failed copy
// can leave a partly written destination.
Status copyFile(const std::string& source, const std::string& destination, CopyVariant variant);

// Puts new content in `destination`'s place in one step: `fill` writes it to a
// new neighbour file of a unique name (created exclusively, so nothing already
// there is ever opened), which is flushed to the disk and then renamed over the
// destination. A reader sees the old or the new whole file, never a torn one;
// on failure the neighbour is removed again.
Status replaceContents(const std::string& destination, int mode, const std::function<Status(fs::File&)>& fill);
// The same for content held in memory.
Status writeFileReplacing(const std::string& destination, std::string_view data, int mode = 0644);
// Copies source to destination through replaceContents().
Status copyFileReplacing(const std::string& source, const std::string& destination, int mode = 0666);
// Removes from `folder` (not below it) what a run killed inside
// replaceContents() left behind: the files of its neighbour-name pattern.
void removeLeftoverTemps(const std::string& folder);
// True when `name` has the neighbour-name pattern of replaceContents().
bool isLeftoverTempName(std::string_view name);

inline constexpr const char* kInstallerBackupSuffix = ".nolt-backup";
inline constexpr const char* kLauncherBackupSuffix = ".nolt-pre-v060.bak";

// Installer: copies path to path + ".nolt-backup" unless that backup exists.
// Nothing happens for a missing file; nothing is reported.
void backupFile(const std::string& path);
// Launcher: copies path to path + ".nolt-pre-v060.bak" unless that backup
// exists. Nothing happens for a missing file; nothing is reported.
void backupOnce(const std::string& path);

// Appends "<time stamp> <message>\r\n" to root\noltcs\client.log (launcher).
void writeLog(const std::string& root, const std::string& message);
// Appends "<time stamp> <message>\r\n" to root\noltcs\updates\updater.log (updater).
void logLine(const std::string& root, const std::string& message);
// Appends one log line to the file at logPath, creating its folder (with
// parents) first. Errors are ignored: the line is then lost.
void appendLogLine(const std::string& logPath, const std::string& message);

// The modal error box (OK button, error icon); returns when it is closed.
void messageBox(const std::string& title, const std::string& text);

// "2024-05-01T18:30:00+03:00"; "Z" in place of a zero offset.
std::string formatTimeStamp(const clock::LocalTime& t);
// "20240501-183000".
std::string formatCompactTime(const clock::LocalTime& t);
// The two forms for the current local time.
std::string timeStamp();
std::string compactTimeStamp();

}  // namespace nolt
