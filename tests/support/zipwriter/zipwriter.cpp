#include "tests/support/zipwriter/zipwriter.h"

#include <zlib.h>

#include <memory>

namespace nolt::testzip {
namespace {

constexpr std::uint16_t kDosTime = 0;                                   // 00:00:00
// Year since 1980 from bit 9, month from bit 5, day in the low bits: (44 << 9) | 32 | 1 = 22561. A
// constant stamp keeps the output independent of the clock.
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;  // 2024-01-01
constexpr std::size_t kChunk = 64 * 1024;

// Appends the low `bytes` bytes of v, lowest first, so 0x04034b50 with 4 becomes 50 4B 03 04.
// Higher bytes are dropped silently; the caller picks a width that holds the value.
void le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// All ones in a 32-bit field sends the reader to the ZIP64 extra field for the real value. Without
// zip64 the value is cut to 32 bits.
std::uint32_t sat32(std::uint64_t v, bool zip64) { return zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }

// The general purpose bit flags, the same in the local and the central header.
std::uint16_t generalFlags(const EntryOptions& opts) {
    return (opts.dataDescriptor ? 0x0008 : 0) | (opts.encrypted ? 0x0001 : 0) | (opts.utf8Name ? 0x0800 : 0);
}

}  // namespace

Writer::Writer(const std::string& path, bool forceZip64)
    : out_(path, std::ios::binary | std::ios::trunc), forceZip64_(forceZip64) {}

Writer::~Writer() {
    // The result is lost here, so a test that cares about write errors calls finish() itself;
    // finished_ then prevents a second directory.
    if (!finished_) finish();
}

void Writer::add(const std::string& name, std::string_view data, const EntryOptions& opts) {
    std::size_t pos = 0;
    // The pieces are asked for in order and add up to data.size(), so a running position is
    // enough. Empty data gives an entry without a single call to the lambda.
    writeEntry(name, data.size(), [&](char* buf, std::size_t n) {
        data.copy(buf, n, pos);
        pos += n;
    }, opts);
}

void Writer::addStreamed(const std::string& name, std::uint64_t size,
                         const std::function<void(char*, std::size_t)>& fill, const EntryOptions& opts) {
    writeEntry(name, size, fill, opts);
}

void Writer::writeEntry(const std::string& name, std::uint64_t size,
                        const std::function<void(char*, std::size_t)>& fill, const EntryOptions& opts) {
    Central c;
    c.name = name;
    c.opts = opts;
    c.usize = size;
    c.offset = static_cast<std::uint64_t>(out_.tellp());
    // Deflate can grow incompressible data a little; leave room for it.
    c.zip64 = forceZip64_ || size >= 0xFFFF0000ull || c.offset >= 0xFFFFFFFFull;
    const std::uint16_t flags = generalFlags(opts);

    std::string h;
    le(h, 0x04034b50, 4);
    le(h, c.zip64 ? 45 : 20, 2);
    le(h, flags, 2);
    le(h, opts.method, 2);
    le(h, kDosTime, 2);
    le(h, kDosDate, 2);
    le(h, 0, 4);                              // CRC, patched below
    le(h, c.zip64 ? 0xFFFFFFFF : 0, 4);       // compressed size
    le(h, c.zip64 ? 0xFFFFFFFF : 0, 4);       // size
    le(h, name.size(), 2);
    le(h, (c.zip64 ? 20 : 0) + opts.localExtra, 2);
    h += name;
    if (c.zip64) {
        le(h, 0x0001, 2);
        le(h, 16, 2);
        le(h, 0, 8);
        le(h, 0, 8);
    }
    if (opts.localExtra >= 4) {
        le(h, 0xCAFE, 2);
        le(h, opts.localExtra - 4, 2);
        h.append(opts.localExtra - 4, '\x5A');
    }
    out_.write(h.data(), static_cast<std::streamsize>(h.size()));

    // Sized for the entry: archives of many small entries stay quick to make.
    auto buf = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size)) + 1);
    const bool deflating = opts.method == 8;
    std::unique_ptr<unsigned char[]> zout;
    if (deflating) zout = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t csize = 0;
    z_stream z{};
    if (deflating) deflateInit2(&z, opts.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    auto pump = [&](int flush) {
        int rc;
        do {
            z.next_out = zout.get();
            z.avail_out = kChunk;
            rc = deflate(&z, flush);
            const std::size_t n = kChunk - z.avail_out;
            out_.write(reinterpret_cast<char*>(zout.get()), static_cast<std::streamsize>(n));
            csize += n;
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    };
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left));
        fill(buf.get(), n);
        crc = crc32(crc, reinterpret_cast<Bytef*>(buf.get()), static_cast<uInt>(n));
        if (deflating) {
            z.next_in = reinterpret_cast<Bytef*>(buf.get());
            z.avail_in = static_cast<uInt>(n);
            pump(Z_NO_FLUSH);
        } else {
            out_.write(buf.get(), static_cast<std::streamsize>(n));
            csize += n;
        }
        left -= n;
    }
    if (deflating) {
        pump(Z_FINISH);
        deflateEnd(&z);
    }
    c.csize = csize;
    c.crc = static_cast<std::uint32_t>(crc) ^ (opts.badCrc ? 0x00010000u : 0u);

    if (opts.dataDescriptor) {
        std::string d;
        le(d, 0x08074b50, 4);
        le(d, c.crc, 4);
        le(d, c.csize, c.zip64 ? 8 : 4);
        le(d, c.usize, c.zip64 ? 8 : 4);
        out_.write(d.data(), static_cast<std::streamsize>(d.size()));
    } else {
        const auto end = out_.tellp();
        std::string p;
        le(p, c.crc, 4);
        le(p, sat32(c.csize, c.zip64), 4);
        le(p, sat32(c.usize, c.zip64), 4);
        out_.seekp(static_cast<std::streamoff>(c.offset + 14));
        out_.write(p.data(), static_cast<std::streamsize>(p.size()));
        if (c.zip64) {
            std::string x;
            le(x, c.usize, 8);
            le(x, c.csize, 8);
            out_.seekp(static_cast<std::streamoff>(c.offset + 30 + name.size() + 4));
            out_.write(x.data(), static_cast<std::streamsize>(x.size()));
        }
        out_.seekp(end);
    }
    central_.push_back(std::move(c));
}

bool Writer::finish() {
    if (finished_) return static_cast<bool>(out_);
    finished_ = true;
    const std::uint64_t cdOffset = static_cast<std::uint64_t>(out_.tellp());
    bool anyZip64 = forceZip64_;
    std::string d;
    for (const Central& c : central_) {
        const bool dir = !c.name.empty() && c.name.back() == '/';
        const std::uint32_t attrs = c.opts.hasAttributes ? c.opts.externalAttributes
                                                         : unixAttributes(dir ? 040755 : 0100644);
        const std::uint8_t host = c.opts.hasAttributes ? c.opts.host : kHostUnix;
        anyZip64 = anyZip64 || c.zip64;
        le(d, 0x02014b50, 4);
        le(d, (host << 8) | (c.zip64 ? 45 : 20), 2);
        le(d, c.zip64 ? 45 : 20, 2);
        le(d, generalFlags(c.opts), 2);
        le(d, c.opts.method, 2);
        le(d, kDosTime, 2);
        le(d, kDosDate, 2);
        le(d, c.crc, 4);
        le(d, sat32(c.csize, c.zip64), 4);
        le(d, sat32(c.usize, c.zip64), 4);
        le(d, c.name.size(), 2);
        le(d, (c.zip64 ? 28 : 0) + c.opts.centralExtra.size(), 2);
        le(d, 0, 2);   // comment
        le(d, 0, 2);   // disk
        le(d, 0, 2);   // internal attributes
        le(d, attrs, 4);
        le(d, sat32(c.offset, c.zip64), 4);
        d += c.name;
        if (c.zip64) {
            le(d, 0x0001, 2);
            le(d, 24, 2);
            le(d, c.usize, 8);
            le(d, c.csize, 8);
            le(d, c.offset, 8);
        }
        d += c.opts.centralExtra;
    }
    const std::uint64_t cdSize = d.size();
    const std::uint64_t count = central_.size();
    const bool zip64End = !wrapCount_ && (anyZip64 || count >= 0xFFFF || cdOffset >= 0xFFFFFFFFull);
    if (zip64End) {
        const std::uint64_t end64 = cdOffset + cdSize;
        le(d, 0x06064b50, 4);
        le(d, 44, 8);
        le(d, 45, 2);
        le(d, 45, 2);
        le(d, 0, 4);
        le(d, 0, 4);
        le(d, count, 8);
        le(d, count, 8);
        le(d, cdSize, 8);
        le(d, cdOffset, 8);
        le(d, 0x07064b50, 4);
        le(d, 0, 4);
        le(d, end64, 8);
        le(d, 1, 4);
    }
    le(d, 0x06054b50, 4);
    le(d, 0, 2);
    le(d, 0, 2);
    le(d, zip64End ? 0xFFFF : count & 0xFFFF, 2);
    le(d, zip64End ? 0xFFFF : count & 0xFFFF, 2);
    le(d, zip64End ? 0xFFFFFFFF : cdSize, 4);
    le(d, zip64End ? 0xFFFFFFFF : cdOffset, 4);
    le(d, 0, 2);
    out_.write(d.data(), static_cast<std::streamsize>(d.size()));
    out_.close();
    return !out_.fail();
}

std::uint32_t nameCrc32(std::string_view headerName) {
    return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(headerName.data()),
                                            static_cast<uInt>(headerName.size())));
}

std::string unicodePathField(std::uint32_t nameCrc, std::string_view utf8Name) {
    std::string f;
    le(f, 0x7075, 2);
    le(f, 5 + utf8Name.size(), 2);
    le(f, 1, 1);
    le(f, nameCrc, 4);
    f += utf8Name;
    return f;
}

// A file that can't be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place and does not grow the string: at + 2 must lie within it, as must at +
// 4 and at + 8 for the wider variants.
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool declareSize(std::string& b, std::string_view name, std::uint64_t size) {
    auto at16 = [&](std::size_t i) {
        return static_cast<std::size_t>(static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8));
    };
    for (std::size_t pos = b.find("PK\x01\x02"); pos != std::string::npos; pos = b.find("PK\x01\x02", pos + 1)) {
        if (pos + 46 > b.size() || at16(pos + 28) != name.size() || b.compare(pos + 46, name.size(), name) != 0)
            continue;
        const bool zip64 = b.compare(pos + 24, 4, "\xFF\xFF\xFF\xFF") == 0;
        if (zip64) {
            put64(b, pos + 46 + name.size() + 4, size);  // the ZIP64 field comes first, the size first in it
        } else {
            if (size >= 0xFFFFFFFFull) return false;
            put32(b, pos + 24, static_cast<std::uint32_t>(size));
        }
        return true;
    }
    return false;
}

}  // namespace nolt::testzip
