// One archive entry written out as a file: what the installer's and the
// updater's extractions have in common.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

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

// Reads all of file entry `index` into `buffer`, which must have room for
// one byte more than the entry's size (so that its end, where its size and
// checksum are checked, is reached); the number of bytes.
Result<std::size_t> readWholeEntry(const Archive& archive, std::size_t index, std::span<char> buffer);

// Fails unless the volume of `destination` (or of its nearest existing
// folder) has room for what the archive's central directory declares its
// files unpack to, so that a small archive that inflates to far more is
// refused before it fills the disk.
Status checkRoomToExtract(const Archive& archive, const std::string& destination);

// Entries whose different names are two spellings of one file on Windows
// ("Readme.txt" and "README.TXT", "name." and "name", "sp " and "sp";
// winpath::windowsNameKey). Two folders so spelled merge harmlessly and are
// not reported; two entries of exactly the same name are one file anywhere.
class WindowsNameClashes {
public:
    // Records the entry named `name`, whose path cleaned by the Windows rules
    // is `cleaned`; the earlier entry's name when Windows makes the two one file.
    std::optional<std::string> add(const std::string& cleaned, const std::string& name, bool isDir);

private:
    struct Seen {
        std::string name;
        bool isDir = false;
    };
    std::unordered_map<std::string, Seen> seen_;  // by key; the first spelling stays
};

// "ZIP entries name the same file on Windows: <earlier>, <later>".
std::string sameFileMessage(const std::string& earlier, const std::string& later);

}  // namespace nolt::zip
