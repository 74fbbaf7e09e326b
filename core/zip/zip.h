// A small ZIP archive reader (PKWARE application note): the end of central
// directory record (with the ZIP64 record and locator), entries in central
// directory order, stored and deflated data. Entry data streams through a fixed
// buffer; the CRC-32 is checked once an entry has been read to its end.
//
// Hostile input is an error, never a crash: every offset and size from the
// archive is checked against the file size before it is used, and nothing is
// allocated by a size taken from the archive without such a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt::zip {

struct Entry {
    // UTF-8 ("/" separated, not cleaned): the stored bytes when the entry is
    // flagged as UTF-8 (general purpose bit 11); else the name of an Info-ZIP
    // Unicode Path field (0x7075) written for these very bytes; else as
    // decodeName() reads the bytes for the system that made the entry.
    std::string name;
    std::string storedName;           // the bytes as stored
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;           // uncompressed
    std::uint16_t method = 0;         // 0 stored, 8 deflated; others are refused by openEntry
    std::uint16_t flags = 0;          // general purpose bit flag
    std::uint32_t crc32 = 0;
    std::uint64_t localHeaderOffset = 0;
    std::uint8_t creatorHost = 0;     // high byte of "version made by"
    std::uint32_t externalAttributes = 0;
    // A folder: the name ends in "/", or the attributes the creating system
    // recorded mark a directory (MS-DOS 0x10 for FAT/NTFS/VFAT, S_IFDIR for Unix/macOS).
    bool isDir = false;
    // Permission bits (0777 mask) of a recorded Unix mode; 0 when there is none.
    std::uint32_t mode = 0;

    bool encrypted() const { return (flags & 0x0001) != 0 || (flags & 0x0040) != 0; }
    bool utf8Flag() const { return (flags & 0x0800) != 0; }
};

// Reads one entry's uncompressed data. read() returns 0 at the end; reaching
// the end checks the size and the CRC-32 against the central directory.
class EntryReader {
public:
    EntryReader();
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    Result<std::size_t> read(void* buf, std::size_t n);
    // Releases the decompressor. Closing before the end is not an error.
    Status close();

    struct Impl;

private:
    explicit EntryReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend class Archive;
};

class Archive {
public:
    // Opens the file and reads its central directory.
    static Result<Archive> open(const std::string& path);

    const std::vector<Entry>& entries() const { return entries_; }
    // Checks the entry's local header and starts reading its data. Fails for
    // encrypted entries and compression methods other than stored and deflated.
    Result<EntryReader> openEntry(std::size_t index) const;
    // Closes the archive file. Readers still open keep it alive until they end.
    Status close();

    struct InputBuffers;

private:
    std::shared_ptr<fs::File> file_;
    std::shared_ptr<InputBuffers> buffers_;  // entry input buffers, reused from one entry to the next
    std::uint64_t directoryOffset_ = 0;  // entry data lies below this
    std::vector<Entry> entries_;
};

// Creator hosts whose archivers write MS-DOS attributes and, without the UTF-8
// flag, names in the OEM code page: FAT (0), NTFS (10, and 11 as Info-ZIP
// numbers it), VFAT (14).
bool isWindowsHost(std::uint8_t creatorHost);

// An entry name as UTF-8, from its stored bytes alone: as stored when flagged
// as UTF-8; made on Windows (isWindowsHost), the OEM code page, as the
// archivers there read it; made elsewhere, as stored when the bytes are valid
// UTF-8, else the OEM code page.
std::string decodeName(std::string_view stored, bool utf8Flag, std::uint8_t creatorHost);

// The name an Info-ZIP Unicode Path extra field (0x7075) among `extra` gives
// the entry whose header name is `stored`: only when the field's CRC-32 is that
// of `stored` (an archiver that renamed the entry without updating the field
// leaves a stale one) and its name is valid UTF-8. Empty otherwise.
std::string unicodePathName(std::string_view extra, std::string_view stored);

// A readable name of a compression method ("bzip2", "LZMA", ...), for messages.
std::string methodName(std::uint16_t method);

}  // namespace nolt::zip
