/*
 * Streams one archive entry into a file, once its parent folder and its reader are ready.
 */
#include "core/zip/extract.h"

#include "core/files/copy.h"
#include "core/platform/fs.h"

namespace nolt::zip {

Status extractEntry(const Archive& archive, std::size_t index, const std::string& target, int mode,
                    FolderMaker& folders, std::span<char> buffer) {
    if (auto parent = folders.makeParent(target); !parent) return parent;
    // The entry opens before the target, so one that openEntry refuses leaves an existing target
    // file as it was, not truncated.
    auto reader = archive.openEntry(index);
    if (!reader) return std::unexpected(reader.error());
    auto file = fs::open(target, fs::OpenMode::WriteTrunc, mode);
    if (!file) {
        (void)reader->close();
        return std::unexpected(file.error());
    }
    Status copied = copyStream(*reader, **file, buffer);
    Status closed = (*file)->close();
    (void)reader->close();
    if (!copied) return copied;
    return closed;
}

}  // namespace nolt::zip
