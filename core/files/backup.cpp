#include "core/files/backup.h"

#include "core/files/copy.h"
#include "core/platform/fs.h"

namespace nolt {

void backupFile(const std::string& path) {
    if (!fs::stat(path)) return;
    const std::string backup = path + kInstallerBackupSuffix;
    // Only a backup that surely does not exist is written; any other doubt
    // leaves things as they are.
    if (!fs::isNotFound(backup)) return;
    (void)copyFile(path, backup, CopyVariant::IgnoreCloseError);
}

void backupOnce(const std::string& path) {
    if (!fs::stat(path)) return;
    const std::string backup = path + kLauncherBackupSuffix;
    if (fs::stat(backup)) return;
    (void)copyFile(path, backup, CopyVariant::IgnoreCloseError);
}

}  // namespace nolt
