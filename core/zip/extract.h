// One archive entry written out as a file: what the installer's and the
// updater's extractions have in common.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/files/folders.h"
#include "core/support/result.h"
#include "core/zip/zip.h"

namespace nolt::zip {

// Streams file entry `index` of `archive` to `target` (created or truncated
// with `mode`) through `buffer`, making its parent folder through `folders`
// first. The copy error wins over the error of closing the file; a failed
// extraction can leave a partly written target.
Status extractEntry(const Archive& archive, std::size_t index, const std::string& target, int mode,
                    FolderMaker& folders, std::span<char> buffer);

}  // namespace nolt::zip
