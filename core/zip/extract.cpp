/*
 * Unpacks single archive entries to a file or into memory, and offers two checks on a whole
 * archive: enough disk space, and names that Windows would treat as one file. Entry data comes
 * through the reader from Archive::openEntry, which verifies size and checksum only when read up
 * to its end. The extraction functions do not run the two checks themselves; that is left to their
 * caller.
 */
#include "core/zip/extract.h"

#include <limits>

#include "core/files/copy.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"

namespace nolt::zip {

Status extractEntry(const Archive& archive, std::size_t index, const std::string& target, int mode,
                    FolderMaker& folders, std::span<char> buffer) {
    if (auto parent = folders.makeParent(target); !parent) return parent;
    // Opened before the target, so an entry that is refused here does not truncate an existing
    // file.
    auto reader = archive.openEntry(index);
    if (!reader) return std::unexpected(reader.error());
    auto file = fs::open(target, fs::OpenMode::WriteTrunc, mode);
    if (!file) {
        (void)reader->close();
        return std::unexpected(file.error());
    }
    Status copied = copyStream(*reader, **file, buffer);
    // Closed even after a failed copy, and its status kept, because a write error may surface only
    // on closing.
    Status closed = (*file)->close();
    (void)reader->close();
    if (!copied) return copied;
    return closed;
}

Result<std::size_t> readWholeEntry(const Archive& archive, std::size_t index, std::span<char> buffer) {
    auto reader = archive.openEntry(index);
    if (!reader) return std::unexpected(reader.error());
    std::size_t have = 0;
    for (;;) {
        // A 5-byte entry with a 6-byte buffer takes a read of 5, then one of 0 that triggers the
        // checks.
        auto got = reader->read(buffer.data() + have, buffer.size() - have);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return have;
        have += *got;
        // The reader refuses more than the recorded size.
        if (have >= buffer.size()) return fail("damaged ZIP entry " + archive.entries()[index].name);
    }
}

Status checkRoomToExtract(const Archive& archive, const std::string& destination) {
    std::uint64_t need = 0;
    for (const Entry& e : archive.entries()) {
        if (e.isDir) continue;
        // Saturates instead of wrapping, so huge declared sizes cannot add up to a small need.
        need = e.size > std::numeric_limits<std::uint64_t>::max() - need ? std::numeric_limits<std::uint64_t>::max()
                                                                        : need + e.size;
    }
    if (need == 0) return ok();
    std::string folder = destination;
    auto free = fs::freeSpace(folder);
    // A destination not made yet: the folder it will be made in.
    while (!free && fs::isNotFound(folder)) {
        std::string up = paths::dir(folder);
        // At the top, the parent is the folder itself; stopping there keeps the loop finite.
        if (up == folder) break;
        folder = std::move(up);
        free = fs::freeSpace(folder);
    }
    if (!free) return std::unexpected(free.error());
    if (*free < need)
        return fail("not enough disk space to unpack the archive: its files take " + std::to_string(need) +
                    " bytes, " + std::to_string(*free) + " are free");
    return ok();
}

std::optional<std::string> WindowsNameClashes::add(const std::string& cleaned, const std::string& name, bool isDir) {
    // "\x" lands where "x" does: both are below the destination.
    std::string_view path = cleaned;
    while (!path.empty() && winpath::isSeparator(path.front())) path.remove_prefix(1);
    auto [it, added] = seen_.try_emplace(winpath::windowsNameKey(path), Seen{name, isDir});
    // A file and a folder sharing a key are reported, as are two files with different spellings.
    if (added || it->second.name == name || (isDir && it->second.isDir)) return std::nullopt;
    return it->second.name;
}

std::string sameFileMessage(const std::string& earlier, const std::string& later) {
    return "ZIP entries name the same file on Windows: " + earlier + ", " + later;
}

}  // namespace nolt::zip
