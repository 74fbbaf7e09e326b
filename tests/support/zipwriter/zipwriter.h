// A ZIP writer for tests: builds the archives that the reader and the
// extraction code are tested with, including damaged and hostile ones.
// It writes what it is told, byte for byte; nothing here is cleaned or checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::testzip {

// Creator hosts ("version made by", high byte).
inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;
inline constexpr std::uint8_t kHostNtfs = 10;
inline constexpr std::uint8_t kHostVfat = 14;
inline constexpr std::uint8_t kHostMac = 19;

// External attributes carrying a Unix mode (e.g. 0100644, 040755).
inline constexpr std::uint32_t unixAttributes(std::uint32_t mode) { return mode << 16; }
inline constexpr std::uint32_t kDosDirectory = 0x10;

struct EntryOptions {
    // 0 stored, 8 deflated. Any other number is recorded as is and the data is
    // written unchanged (an "unsupported method" entry).
    std::uint16_t method = 8;
    int level = -1;                // deflate level (zlib's; -1 its default)
    bool dataDescriptor = false;   // flag bit 3, zero CRC/sizes locally, descriptor after the data
    bool encrypted = false;        // flag bit 0 (the data is not actually encrypted)
    bool utf8Name = false;         // flag bit 11: the name is UTF-8 (the name bytes are written as given)
    bool badCrc = false;           // record a CRC that does not match the data
    // Bytes of an extra field in the local header only (0 or at least 4: an
    // unknown block of that size), as aligning tools and some archivers add.
    std::uint16_t localExtra = 0;
    // Extra field blocks (id, length, data) for the central record, written as given.
    std::string centralExtra;
    std::uint8_t host = kHostUnix;
    // When unset: a Unix mode 040755 for names ending in "/", 0100644 otherwise.
    bool hasAttributes = false;
    std::uint32_t externalAttributes = 0;

    EntryOptions& attributes(std::uint8_t creatorHost, std::uint32_t attrs) {
        host = creatorHost;
        hasAttributes = true;
        externalAttributes = attrs;
        return *this;
    }
};

inline EntryOptions stored() { EntryOptions o; o.method = 0; return o; }
inline EntryOptions deflated() { return EntryOptions{}; }

// An Info-ZIP Unicode Path extra field (0x7075, version 1) naming `utf8Name`
// for the header name whose CRC-32 is `nameCrc` (see nameCrc32).
std::string unicodePathField(std::uint32_t nameCrc, std::string_view utf8Name);
std::uint32_t nameCrc32(std::string_view headerName);

class Writer {
public:
    // forceZip64: every entry and the end of the archive use the ZIP64 records,
    // even when nothing needs them.
    explicit Writer(const std::string& path, bool forceZip64 = false);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void add(const std::string& name, std::string_view data, const EntryOptions& opts = {});
    // An entry of `size` bytes produced piece by piece by fill(buf, n); the
    // data is never held whole. Sizes above 4 GiB switch to ZIP64 by themselves.
    void addStreamed(const std::string& name, std::uint64_t size,
                     const std::function<void(char* buf, std::size_t n)>& fill, const EntryOptions& opts = {});
    // The end record alone, with only the low 16 bits of the entry count and
    // no ZIP64 records, as writers before ZIP64 ended archives of more than
    // 65,535 entries. Call before finish().
    void wrapEntryCount() { wrapCount_ = true; }
    // Writes the central directory and the end records. False when any write failed.
    bool finish();

private:
    struct Central {
        std::string name;
        EntryOptions opts;
        std::uint32_t crc = 0;
        std::uint64_t csize = 0, usize = 0, offset = 0;
        bool zip64 = false;
    };
    void writeEntry(const std::string& name, std::uint64_t size,
                    const std::function<void(char*, std::size_t)>& fill, const EntryOptions& opts);

    std::ofstream out_;
    bool forceZip64_;
    bool finished_ = false;
    bool wrapCount_ = false;
    std::vector<Central> central_;
};

// Convenience for hostile-archive tests: read a whole file, and write one back.
std::string readAll(const std::string& path);
void writeAll(const std::string& path, std::string_view bytes);
// Little-endian patching of a byte string at an offset.
void put16(std::string& bytes, std::size_t at, std::uint16_t v);
void put32(std::string& bytes, std::size_t at, std::uint32_t v);
void put64(std::string& bytes, std::size_t at, std::uint64_t v);
// Changes the uncompressed size the central directory declares for entry
// `name` (the ZIP64 field's value in an archive written with ZIP64 records,
// which sizes of 4 GiB and more need). False when there is no such entry.
bool declareSize(std::string& archiveBytes, std::string_view name, std::uint64_t size);

}  // namespace nolt::testzip
