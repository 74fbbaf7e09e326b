#include "core/zip/zip.h"

#include <zlib.h>

#include "core/platform/codepage.h"
#include "core/text/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

namespace nolt::zip {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSig = 0x07064b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

// Input buffer of one entry; the output buffer is the caller's. The first
// read of an entry fills it from the local header on, so that a small entry
// costs one read for its header, name and data together.
constexpr std::size_t kInputBuffer = 256 * 1024;
static_assert(kInputBuffer >= kLocalHeaderSize + 0xFFFF, "a local header with any name fits the input buffer");
// Window over the central directory: one whole record (46 bytes + name and
// extra field of at most 64 KiB each) always fits.
constexpr std::size_t kDirectoryWindow = 256 * 1024;

std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// Reads at least `least` and at most `most` bytes at offset (as many as the
// reads give once `least` are there); a short file is a truncated archive.
Result<std::size_t> readBetween(fs::File& file, std::uint64_t offset, void* buf, std::size_t least,
                                std::size_t most) {
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t done = 0;
    while (done < least) {
        auto got = file.readAt(offset + done, out + done, most - done);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return fail("truncated ZIP file");
        done += *got;
    }
    return done;
}

// Reads exactly n bytes at offset; a short file is a truncated archive.
Status readFully(fs::File& file, std::uint64_t offset, void* buf, std::size_t n) {
    auto got = readBetween(file, offset, buf, n, n);
    if (!got) return std::unexpected(got.error());
    return ok();
}

// True when [offset, offset + length) lies within [0, limit), without overflow.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// A sliding view over the central directory, so that parsing thousands of
// records costs a handful of reads and memory stays fixed.
class DirectoryWindow {
public:
    DirectoryWindow(fs::File& file, std::uint64_t end, std::size_t capacity)
        : file_(file), end_(end), buf_(capacity) {}

    // Makes [pos, pos + n) available and returns a pointer to it; the caller
    // has checked that the range lies below end_.
    Result<const unsigned char*> at(std::uint64_t pos, std::size_t n) {
        if (pos < start_ || pos + n > start_ + len_) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf_.size(), end_ - pos));
            if (want < n) return fail("truncated ZIP central directory");
            if (auto st = readFully(file_, pos, buf_.data(), want); !st) return std::unexpected(st.error());
            start_ = pos;
            len_ = want;
        }
        return buf_.data() + (pos - start_);
    }

private:
    fs::File& file_;
    std::uint64_t end_;
    std::vector<unsigned char> buf_;
    std::uint64_t start_ = 0;
    std::size_t len_ = 0;
};

bool isUnixHost(std::uint8_t host) { return host == 3 || host == 19; }               // Unix, macOS

void deriveTypeAndMode(Entry& e) {
    e.isDir = !e.name.empty() && e.name.back() == '/';
    if (isWindowsHost(e.creatorHost) && (e.externalAttributes & 0x10) != 0) e.isDir = true;
    if (isUnixHost(e.creatorHost)) {
        std::uint32_t unixMode = e.externalAttributes >> 16;
        if ((unixMode & 0170000) == 0040000) e.isDir = true;
        e.mode = unixMode & 0777;
    }
}

}  // namespace

bool isWindowsHost(std::uint8_t host) { return host == 0 || host == 10 || host == 11 || host == 14; }

std::string methodName(std::uint16_t method) {
    switch (method) {
        case 0: return "stored";
        case 1: return "shrunk";
        case 2: case 3: case 4: case 5: return "reduced";
        case 6: return "imploded";
        case 8: return "deflated";
        case 9: return "Deflate64";
        case 10: return "PKWARE DCL imploded";
        case 12: return "bzip2";
        case 14: return "LZMA";
        case 18: return "IBM TERSE";
        case 19: return "IBM LZ77";
        case 93: return "Zstandard";
        case 95: return "xz";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES encrypted";
        default: return "unknown";
    }
}

// ---------------------------------------------------------------- Archive

namespace {

// Where the central directory lies, as the end records tell it.
struct DirectoryLocation {
    std::uint64_t endRecordPos = 0;
    std::uint32_t disk = 0;
    std::uint32_t directoryDisk = 0;
    std::uint64_t entriesOnDisk = 0;
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;  // the central directory ends before this
    bool zip64 = false;       // the values come from the ZIP64 record
    std::uint64_t prefix = 0; // bytes in front of the archive, added to every recorded offset
};

// Step 1: the end of central directory record, which sits in the last 22
// bytes plus an optional comment; the last one whose comment fits counts.
Result<DirectoryLocation> readEndRecord(fs::File& file) {
    auto sizeOr = file.size();
    if (!sizeOr) return std::unexpected(sizeOr.error());
    const std::uint64_t size = *sizeOr;
    // No end record: a file that starts as archives do (a local header) was
    // cut short, as an interrupted download or copy leaves it.
    auto missingEnd = [&file, size]() -> Result<DirectoryLocation> {
        unsigned char start[4];
        if (size >= sizeof start && readFully(file, 0, start, sizeof start) && get32(start) == kLocalHeaderSig)
            return fail("damaged or incomplete ZIP file (the end of the archive is missing)");
        return fail("not a ZIP file");
    };
    if (size < kEndSize) return missingEnd();

    const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
    const std::uint64_t tailStart = size - tailLen;
    std::vector<unsigned char> tail(tailLen);
    if (auto st = readFully(file, tailStart, tail.data(), tailLen); !st) return std::unexpected(st.error());
    std::size_t found = SIZE_MAX;
    for (std::size_t i = tailLen - kEndSize + 1; i-- > 0;) {
        if (get32(&tail[i]) == kEndSig && i + kEndSize + get16(&tail[i + 20]) <= tailLen) {
            found = i;
            break;
        }
    }
    if (found == SIZE_MAX) return missingEnd();
    const unsigned char* end = &tail[found];

    DirectoryLocation loc;
    loc.endRecordPos = tailStart + found;
    loc.disk = get16(end + 4);
    loc.directoryDisk = get16(end + 6);
    loc.entriesOnDisk = get16(end + 8);
    loc.count = get16(end + 10);
    loc.size = get32(end + 12);
    loc.offset = get32(end + 16);
    loc.limit = loc.endRecordPos;
    return loc;
}

// Step 2: the ZIP64 end of central directory record, when a locator right
// before the end record points at one; its 64-bit values replace the end
// record's.
Status readZip64EndRecord(fs::File& file, DirectoryLocation& loc) {
    const std::uint64_t endPos = loc.endRecordPos;
    if (endPos < kLocatorSize) return ok();
    unsigned char locator[kLocatorSize];
    if (auto st = readFully(file, endPos - kLocatorSize, locator, kLocatorSize); !st) return st;
    if (get32(locator) != kEnd64LocatorSig) return ok();
    std::uint64_t end64Pos = get64(locator + 8);
    if (!fits(end64Pos, kEnd64Size, endPos - kLocatorSize))
        return fail("damaged ZIP file: ZIP64 end of central directory lies outside the file");
    unsigned char end64[kEnd64Size];
    if (auto st = readFully(file, end64Pos, end64, kEnd64Size); !st) return st;
    // Data in front of the archive moves the record up as it moves everything
    // else: then it sits right before the locator (writers add no extensible
    // data), further up than recorded. (The check above leaves room for it.)
    const std::uint64_t adjacent = endPos - kLocatorSize - kEnd64Size;
    if (get32(end64) != kEnd64Sig && end64Pos < adjacent) {
        if (auto st = readFully(file, adjacent, end64, kEnd64Size); !st) return st;
        end64Pos = adjacent;
    }
    if (get32(end64) != kEnd64Sig) return fail("damaged ZIP file: ZIP64 end of central directory not found");
    loc.disk = get32(end64 + 16);
    loc.directoryDisk = get32(end64 + 20);
    loc.entriesOnDisk = get64(end64 + 24);
    loc.count = get64(end64 + 32);
    loc.size = get64(end64 + 40);
    loc.offset = get64(end64 + 48);
    loc.limit = end64Pos;
    loc.zip64 = true;
    return ok();
}

// One archive on one disk, a directory within the file, room for its records.
//
// Data in front of the archive (a self-extractor's stub, "cat stub a.zip"):
// the directory ends right before the end record, so it starts `size` bytes
// before that, and what lies in front of it beyond the recorded offset is a
// prefix that every recorded offset leaves out. When a directory record does
// sit at the recorded offset itself, the offsets are taken as they are (some
// writers leave a gap between the directory and the end record).
Status locateDirectory(fs::File& file, DirectoryLocation& loc) {
    if (loc.disk != 0 || loc.directoryDisk != 0 || loc.entriesOnDisk != loc.count)
        return fail("multi-volume ZIP archives are not supported");
    if (!fits(loc.offset, loc.size, loc.limit))
        return fail("truncated ZIP file: central directory lies past the end of the file");
    if (loc.count > loc.size / kCentralHeaderSize)
        return fail("damaged ZIP file: central directory claims more entries than it holds");
    const std::uint64_t prefix = loc.limit - loc.size - loc.offset;
    if (prefix == 0) return ok();
    unsigned char sig[4];
    if (loc.size >= sizeof sig) {
        if (auto st = readFully(file, loc.offset, sig, sizeof sig); !st) return st;
        if (get32(sig) == kCentralHeaderSig) return ok();
    }
    loc.prefix = prefix;
    loc.offset += prefix;
    return ok();
}

// ZIP64 extended information: the 64-bit values of the saturated fields, in
// this order. False when the field is too short for them.
bool readZip64Extra(Entry& e, const unsigned char* extra, std::size_t extraLen) {
    for (std::size_t off = 0; off + 4 <= extraLen;) {
        const std::uint16_t id = get16(extra + off);
        const std::size_t len = get16(extra + off + 2);
        if (off + 4 + len > extraLen) break;  // a malformed trailing field is ignored, as other readers do
        if (id == 0x0001) {
            const unsigned char* f = extra + off + 4;
            std::size_t left = len;
            auto take64 = [&](std::uint64_t& v) {
                if (left < 8) return false;
                v = get64(f);
                f += 8;
                left -= 8;
                return true;
            };
            bool good = true;
            if (e.size == 0xFFFFFFFF) good = good && take64(e.size);
            if (e.compressedSize == 0xFFFFFFFF) good = good && take64(e.compressedSize);
            if (e.localHeaderOffset == 0xFFFFFFFF) good = good && take64(e.localHeaderOffset);
            return good;
        }
        off += 4 + len;
    }
    return true;
}

struct CentralRecord {
    Entry entry;
    std::uint64_t length = 0;  // of the whole record, comment included
};

// The central directory record at pos.
Result<CentralRecord> readCentralRecord(DirectoryWindow& window, std::uint64_t pos, const DirectoryLocation& loc) {
    const std::uint64_t directoryEnd = loc.offset + loc.size;
    if (!fits(pos, kCentralHeaderSize, directoryEnd)) return fail("truncated ZIP central directory");
    auto head = window.at(pos, kCentralHeaderSize);
    if (!head) return std::unexpected(head.error());
    const unsigned char* h = *head;
    if (get32(h) != kCentralHeaderSig) return fail("damaged ZIP central directory: bad entry record");
    const std::size_t nameLen = get16(h + 28);
    const std::size_t extraLen = get16(h + 30);
    const std::size_t commentLen = get16(h + 32);
    const std::uint64_t recordLen = kCentralHeaderSize + nameLen + extraLen + commentLen;
    if (!fits(pos, recordLen, directoryEnd)) return fail("truncated ZIP central directory");
    auto rec = window.at(pos, kCentralHeaderSize + nameLen + extraLen);
    if (!rec) return std::unexpected(rec.error());
    h = *rec;

    Entry e;
    e.creatorHost = h[5];
    e.flags = get16(h + 8);
    e.method = get16(h + 10);
    e.crc32 = get32(h + 16);
    e.compressedSize = get32(h + 20);
    e.size = get32(h + 24);
    const std::uint32_t startDisk = get16(h + 34);
    e.externalAttributes = get32(h + 38);
    e.localHeaderOffset = get32(h + 42);
    e.storedName.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), nameLen);
    const std::string_view extra(reinterpret_cast<const char*>(h + kCentralHeaderSize + nameLen), extraLen);
    e.name = e.utf8Flag() ? e.storedName : unicodePathName(extra, e.storedName);
    if (e.name.empty()) e.name = decodeName(e.storedName, e.utf8Flag(), e.creatorHost);
    if (!readZip64Extra(e, h + kCentralHeaderSize + nameLen, extraLen))
        return fail("damaged ZIP64 information in entry " + e.name);
    if (startDisk != 0 && startDisk != 0xFFFF) return fail("multi-volume ZIP archives are not supported");
    if (e.localHeaderOffset > loc.offset - loc.prefix)
        return fail("damaged ZIP file: entry " + e.name + " lies outside the archive data");
    e.localHeaderOffset += loc.prefix;
    // Entry data lies below the central directory.
    if (!fits(e.localHeaderOffset, kLocalHeaderSize, loc.offset) ||
        e.compressedSize > loc.offset - e.localHeaderOffset - kLocalHeaderSize)
        return fail("damaged ZIP file: entry " + e.name + " lies outside the archive data");
    deriveTypeAndMode(e);
    return CentralRecord{std::move(e), recordLen};
}

// Step 3: the central directory's records, in order, through a window of
// fixed size, up to the directory's end. The count must match; a 16-bit count
// without a ZIP64 record may have wrapped past 65,535 (old writers), so there
// it need only match modulo 65,536.
Result<std::vector<Entry>> readCentralRecords(fs::File& file, const DirectoryLocation& loc) {
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(loc.count));
    DirectoryWindow window(file, loc.offset + loc.size,
                           static_cast<std::size_t>(std::min<std::uint64_t>(kDirectoryWindow, loc.size)));
    const std::uint64_t end = loc.offset + loc.size;
    for (std::uint64_t pos = loc.offset; pos < end;) {
        auto record = readCentralRecord(window, pos, loc);
        if (!record) return std::unexpected(record.error());
        entries.push_back(std::move(record->entry));
        pos += record->length;
    }
    const std::uint64_t found = entries.size();
    const bool agrees = loc.zip64 ? found == loc.count : (found & 0xFFFF) == loc.count;
    if (!agrees)
        return fail("damaged ZIP central directory: " + std::to_string(found) +
                    " entry records where the end record counts " + std::to_string(loc.count));
    return entries;
}

}  // namespace

Result<Archive> Archive::open(const std::string& path) {
    auto opened = fs::open(path, fs::OpenMode::Read);
    if (!opened) return std::unexpected(opened.error());
    std::shared_ptr<fs::File> file(std::move(*opened));
    auto location = readEndRecord(*file);
    if (!location) return std::unexpected(location.error());
    if (auto st = readZip64EndRecord(*file, *location); !st) return std::unexpected(st.error());
    if (auto st = locateDirectory(*file, *location); !st) return std::unexpected(st.error());
    auto entries = readCentralRecords(*file, *location);
    if (!entries) return std::unexpected(entries.error());

    Archive archive;
    archive.directoryOffset_ = location->offset;
    archive.entries_ = std::move(*entries);
    archive.file_ = std::move(file);
    archive.buffers_ = std::make_shared<InputBuffers>();
    return archive;
}

Status Archive::close() {
    if (!file_) return ok();
    auto file = std::move(file_);
    entries_.clear();
    // Open readers share the file; the last one to go closes it.
    if (file.use_count() == 1) return file->close();
    return ok();
}

// ---------------------------------------------------------------- EntryReader

// Input buffers handed from one entry to the next: extracting thousands of
// entries then allocates a buffer once, not once per entry (a buffer of this
// size is a fresh mapping of memory each time on some heaps).
struct Archive::InputBuffers {
    using Buffer = std::unique_ptr<unsigned char[]>;
    static constexpr std::size_t kKept = 2;

    Buffer take() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!spare.empty()) {
                Buffer b = std::move(spare.back());
                spare.pop_back();
                return b;
            }
        }
        return std::make_unique_for_overwrite<unsigned char[]>(kInputBuffer);
    }

    void give(Buffer b) {
        std::lock_guard<std::mutex> lock(mutex);
        if (b && spare.size() < kKept) spare.push_back(std::move(b));
    }

    std::mutex mutex;
    std::vector<Buffer> spare;
};

struct EntryReader::Impl {
    std::shared_ptr<fs::File> file;
    std::string name;
    bool deflated = false;
    std::uint64_t dataPos = 0;         // next compressed byte to read
    std::uint64_t inputLeft = 0;       // compressed bytes not yet read
    std::uint64_t expectedSize = 0;
    std::uint32_t expectedCrc = 0;
    std::uint64_t produced = 0;
    std::uint32_t crc = 0;
    bool streamEnded = false;
    bool done = false;
    std::string error;                 // sticky: a failed reader keeps failing
    z_stream z{};
    bool zInit = false;
    std::shared_ptr<Archive::InputBuffers> buffers;
    std::unique_ptr<unsigned char[]> in;  // kInputBuffer bytes, back to `buffers` at the end
    // Entry bytes already in `in` (read with the local header), not yet used.
    const unsigned char* ahead = nullptr;
    std::size_t aheadLen = 0;

    ~Impl() {
        if (zInit) inflateEnd(&z);
        if (buffers) buffers->give(std::move(in));
    }

    Result<std::size_t> failWith(std::string msg) {
        error = msg;
        return fail(std::move(msg));
    }

    void account(const void* buf, std::size_t n) {
        crc = static_cast<std::uint32_t>(::crc32(crc, static_cast<const Bytef*>(buf), static_cast<uInt>(n)));
        produced += n;
    }

    Result<std::size_t> finish() {
        if (produced != expectedSize)
            return failWith("damaged ZIP entry " + name + ": size does not match the central directory");
        if (crc != expectedCrc) return failWith("checksum mismatch in ZIP entry " + name);
        done = true;
        return 0;
    }

    // Reads up to n of the compressed bytes not yet read (at least one; the
    // caller has checked that some are left).
    Result<std::size_t> readInput(void* buf, std::size_t n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, inputLeft));
        auto got = file->readAt(dataPos, buf, want);
        if (!got) return failWith(got.error().message);
        if (*got == 0) return failWith("truncated ZIP entry " + name);
        dataPos += *got;
        inputLeft -= *got;
        return *got;
    }

    Result<std::size_t> readStored(void* buf, std::size_t n) {
        if (aheadLen > 0) {
            const std::size_t take = std::min(n, aheadLen);
            std::memcpy(buf, ahead, take);
            ahead += take;
            aheadLen -= take;
            account(buf, take);
            return take;
        }
        if (inputLeft == 0) return finish();
        auto got = readInput(buf, n);
        if (!got) return got;
        account(buf, *got);
        return *got;
    }

    Result<std::size_t> readDeflated(void* buf, std::size_t n) {
        for (;;) {
            if (streamEnded) return finish();
            if (z.avail_in == 0 && inputLeft > 0) {
                auto got = readInput(in.get(), kInputBuffer);
                if (!got) return got;
                z.next_in = in.get();
                z.avail_in = static_cast<uInt>(*got);
            }
            z.next_out = static_cast<Bytef*>(buf);
            z.avail_out = static_cast<uInt>(n);
            const int rc = inflate(&z, Z_NO_FLUSH);
            const std::size_t out = n - z.avail_out;
            if (rc == Z_STREAM_END) {
                streamEnded = true;
            } else if (rc == Z_BUF_ERROR) {
                if (z.avail_in == 0 && inputLeft == 0 && out == 0)
                    return failWith("damaged ZIP entry " + name + ": compressed data ends early");
            } else if (rc != Z_OK) {
                return failWith("damaged ZIP entry " + name + ": " + (z.msg ? z.msg : "invalid compressed data"));
            }
            if (out > 0) {
                if (out > expectedSize - produced)
                    return failWith("damaged ZIP entry " + name + ": size does not match the central directory");
                account(buf, out);
                return out;
            }
            if (!streamEnded && z.avail_in == 0 && inputLeft == 0)
                return failWith("damaged ZIP entry " + name + ": compressed data ends early");
        }
    }
};

EntryReader::EntryReader() = default;
EntryReader::EntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(void* buf, std::size_t n) {
    if (!impl_) return fail("ZIP entry is not open");
    if (!impl_->error.empty()) return fail(impl_->error);
    if (impl_->done || n == 0) return 0;
    n = std::min<std::size_t>(n, 1u << 30);  // zlib counts in 32 bits
    return impl_->deflated ? impl_->readDeflated(buf, n) : impl_->readStored(buf, n);
}

Status EntryReader::close() {
    impl_.reset();
    return ok();
}

Result<EntryReader> Archive::openEntry(std::size_t index) const {
    if (!file_) return fail("ZIP archive is closed");
    if (index >= entries_.size()) return fail("no such ZIP entry");
    const Entry& e = entries_[index];
    if (e.encrypted()) return fail("ZIP entry " + e.name + " is encrypted; encrypted archives are not supported");
    if (e.method != 0 && e.method != 8)
        return fail("ZIP entry " + e.name + " uses an unsupported compression method: " + std::to_string(e.method) +
                    " (" + methodName(e.method) + ")");
    if (e.method == 0 && e.compressedSize != e.size)
        return fail("damaged ZIP entry " + e.name + ": stored sizes differ");

    // One read from the local header on: the header, the name and the
    // entry's data, as much as the buffer holds. It asks for no byte past the
    // entry when the local header has no extra field (the common case), so
    // the next entry's header is read where the file stands; an extra field
    // only leaves that many data bytes for the next read.
    auto impl = std::make_unique<EntryReader::Impl>();
    impl->buffers = buffers_;
    impl->in = buffers_->take();
    unsigned char* head = impl->in.get();
    const std::uint64_t below = directoryOffset_ - e.localHeaderOffset;  // parsing checked the header fits
    const std::uint64_t extent = kLocalHeaderSize + e.storedName.size() + e.compressedSize;
    const std::size_t want = static_cast<std::size_t>(std::min({std::uint64_t{kInputBuffer}, below, extent}));
    std::size_t have = 0;
    auto readAtLeast = [&](std::size_t needed) -> Status {
        if (have >= needed) return ok();
        auto got = readBetween(*file_, e.localHeaderOffset + have, head + have, needed - have,
                               std::max(want, needed) - have);
        if (!got) return std::unexpected(got.error());
        have += *got;
        return ok();
    };
    if (auto st = readAtLeast(kLocalHeaderSize); !st) return std::unexpected(st.error());
    const std::size_t nameLen = get16(head + 26);
    const std::size_t extraLen = get16(head + 28);
    bool matches = get32(head) == kLocalHeaderSig && get16(head + 8) == e.method && nameLen == e.storedName.size();
    if (matches) {
        if (auto st = readAtLeast(kLocalHeaderSize + nameLen); !st) return std::unexpected(st.error());
        matches = std::memcmp(head + kLocalHeaderSize, e.storedName.data(), nameLen) == 0;
    }
    if (!matches) return fail("damaged ZIP entry " + e.name + ": local header does not match the central directory");
    const std::size_t headerLen = kLocalHeaderSize + nameLen + extraLen;
    const std::uint64_t dataPos = e.localHeaderOffset + headerLen;
    if (!fits(dataPos, e.compressedSize, directoryOffset_))
        return fail("damaged ZIP file: entry " + e.name + " lies outside the archive data");
    // The entry's own bytes among those read (none when the extra field runs past them).
    const std::size_t ahead =
        have > headerLen ? static_cast<std::size_t>(std::min<std::uint64_t>(have - headerLen, e.compressedSize)) : 0;

    impl->file = file_;
    impl->name = e.name;
    impl->deflated = e.method == 8;
    impl->dataPos = dataPos + ahead;
    impl->inputLeft = e.compressedSize - ahead;
    impl->expectedSize = e.size;
    impl->expectedCrc = e.crc32;
    impl->crc = static_cast<std::uint32_t>(::crc32(0, Z_NULL, 0));
    if (impl->deflated && e.compressedSize == 0) {
        impl->deflated = false;  // no data at all: read as an empty stored entry (sizes are checked at the end)
    } else if (impl->deflated) {
        if (inflateInit2(&impl->z, -MAX_WBITS) != Z_OK) return fail("cannot start the ZIP decompressor");
        impl->zInit = true;
        impl->z.next_in = head + headerLen;
        impl->z.avail_in = static_cast<uInt>(ahead);
    }
    if (!impl->deflated) {
        impl->ahead = head + headerLen;
        impl->aheadLen = ahead;
    }
    return EntryReader(std::move(impl));
}

std::string decodeName(std::string_view stored, bool utf8Flag, std::uint8_t creatorHost) {
    // A name flagged as UTF-8 stays as stored, even when it is not valid
    // UTF-8: the file system refuses it then, as it would any other bad name.
    if (utf8Flag) return std::string(stored);
    // Windows archivers write unflagged names in the OEM code page, whose
    // bytes may happen to form valid UTF-8 ("сад" in CP866 does).
    if (!isWindowsHost(creatorHost) && text::isValidUtf8(stored)) return std::string(stored);
    return codepage::oemToUtf8(stored);
}

std::string unicodePathName(std::string_view extra, std::string_view stored) {
    constexpr std::uint16_t kUnicodePath = 0x7075;
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
    for (std::size_t off = 0; off + 4 <= extra.size();) {
        const std::uint16_t id = get16(p + off);
        const std::size_t len = get16(p + off + 2);
        if (off + 4 + len > extra.size()) break;
        // Version 1, the CRC-32 of the header's name, then the name in UTF-8.
        if (id == kUnicodePath && len > 5 && p[off + 4] == 1) {
            const auto nameCrc = static_cast<std::uint32_t>(
                ::crc32(::crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(stored.data()),
                        static_cast<uInt>(stored.size())));
            std::string_view name = extra.substr(off + 9, len - 5);
            if (get32(p + off + 5) == nameCrc && text::isValidUtf8(name)) return std::string(name);
            return {};
        }
        off += 4 + len;
    }
    return {};
}

}  // namespace nolt::zip
