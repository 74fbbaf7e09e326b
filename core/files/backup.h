// One-time backups: the first copy of a file is kept, later ones are not made.
#pragma once

#include <string>

namespace nolt {

inline constexpr const char* kInstallerBackupSuffix = ".nolt-backup";
inline constexpr const char* kLauncherBackupSuffix = ".nolt-pre-v060.bak";

// Installer: copies path to path + ".nolt-backup" unless that backup exists.
// Nothing happens for a missing file; nothing is reported.
void backupFile(const std::string& path);
// Launcher: copies path to path + ".nolt-pre-v060.bak" unless that backup
// exists. Nothing happens for a missing file; nothing is reported.
void backupOnce(const std::string& path);

}  // namespace nolt
