// Working folders in the system temporary folder that survive their program
// only as long as they are needed: each holds a lock file that its program
// keeps locked, so a later run can tell an abandoned folder (its program was
// killed or the console closed) from one that a running program still uses.
#pragma once

#include <string>

#include "core/platform/lock.h"
#include "core/support/result.h"

namespace nolt {

inline constexpr const char* kWorkDirLockName = "nolt-workdir.lock";

class WorkDir {
public:
    WorkDir() = default;
    WorkDir(std::string path, lock::Lock held) : path_(std::move(path)), lock_(std::move(held)) {}
    WorkDir(WorkDir&&) = default;
    WorkDir& operator=(WorkDir&&) = default;
    ~WorkDir() { remove(); }

    const std::string& path() const { return path_; }
    // Releases the lock and removes the folder with everything in it; a
    // failure of the removal is ignored. Nothing happens a second time.
    void remove();

private:
    std::string path_;
    lock::Lock lock_;
};

// Creates a new, uniquely named folder in the system temporary folder whose
// name begins with `prefix`, and locks its lock file.
Result<WorkDir> makeWorkDir(const std::string& prefix);

// The same in `folder` (which must exist), for a working folder that must lie
// on the volume of what it serves: its files are then put in place by renaming.
Result<WorkDir> makeWorkDirIn(const std::string& folder, const std::string& prefix);

// Removes the folders of every WorkDir of this process that still exists, for
// an interruption handler (any thread; the WorkDirs themselves stay as they are).
void removeLiveWorkDirs();

// Removes every folder of the system temporary folder whose name begins with
// `prefix` and whose lock file no running program holds. Failures are ignored.
void removeStaleWorkDirs(const std::string& prefix);
// The same in `folder`, where a link named like a working folder is removed
// itself, never followed.
void removeStaleWorkDirsIn(const std::string& folder, const std::string& prefix);

}  // namespace nolt
