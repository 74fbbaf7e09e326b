// Installing a verified patch into the root.
#pragma once

#include <string>

#include "core/files/folders.h"
#include "core/platform/fs.h"
#include "core/support/result.h"
#include "updater/manifest.h"

namespace nolt::updater {

// The name prefix of the working folders in the system temporary folder.
inline constexpr const char* kWorkDirPrefix = "noltcs-update-";

// Download, verify, extract, delete, copy with backups, record the version.
Status applyUpdate(const std::string& root, const Manifest& manifest);

// What the whole walk of the stage folder shares.
struct StageCopy {
    std::string stage;   // the stage folder
    std::string root;    // the installation root
    std::string backup;  // root\noltcs\updates\backup-<version>
    // The root resolved with links (fs::finalPath); installed paths that
    // resolve outside it are refused. Empty: no test.
    std::string finalRoot;
    // The folders made so far, in the root and in the backup folder: each is
    // made once, not once per file.
    FolderMaker folders;
};

// The walk's step for one visited path of the stage folder (`info` carries the
// walk's error for that path): folders are created in the root, files are
// backed up and installed, NoltUpdater.exe is skipped and logged.
Status copyStage(StageCopy& copy, const std::string& path, const Result<fs::FileInfo>& info);

// Installs `source` as `destination`, trying up to 15 times 200 ms apart.
Status copyFileRetry(const std::string& source, const std::string& destination);

// Rewrites root\noltcs\build.json with nolt_version and updated_at set.
Status setBuildVersion(const std::string& root, const std::string& version);

// "/", "\" and ":" replaced by "_".
std::string sanitizeVersion(const std::string& version);

}  // namespace nolt::updater
