// What the ZIP targets expect of an archive: each entry's bytes as the reader
// gives them, within a budget for the whole input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/zip/zip.h"
#include "fuzz/fuzz.h"

namespace nolt::fuzz {

struct EntryBytes {
    std::string bytes;       // what was read, while `read` stayed within the budget
    std::uint64_t total = 0;  // bytes the reader gave
    bool ended = false;       // the reader reached the end (size and CRC-32 matched)
};

// Reads entry `index` of `archive` to its end or its first error, adding what
// it reads to `read`; bytes past `most` in all are counted, not kept. Nothing
// when the entry does not open. The reader never gives more than the size the
// directory declares.
inline std::optional<EntryBytes> readEntry(const zip::Archive& archive, std::size_t index, std::uint64_t& read,
                                           std::uint64_t most) {
    const zip::Entry& e = archive.entries()[index];
    auto reader = archive.openEntry(index);
    if (!reader) return std::nullopt;
    EntryBytes out;
    char buf[16384];
    for (;;) {
        auto n = reader->read(buf, sizeof buf);
        if (!n) break;
        if (*n == 0) {
            out.ended = true;
            break;
        }
        out.total += *n;
        NOLT_FUZZ_CHECK(out.total <= e.size, e.name);
        read += *n;
        if (read <= most) out.bytes.append(buf, *n);
    }
    (void)reader->close();
    return out;
}

}  // namespace nolt::fuzz
