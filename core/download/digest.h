// The digest of a downloaded file, checked against the one its publisher named.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/sha256.h"
#include "core/support/result.h"

namespace nolt {

// SHA-256 of a file as 64 lowercase hexadecimal digits, read in pieces (the
// file is never held in memory as a whole). Errors: opening or reading it, and
// the system's hashing.
Result<std::string> fileSHA256(const std::string& path);

// The SHA-256 of a file taken while it is downloaded, so that a whole
// download is not read again to be checked. It is fed what the download
// writes, in order; where what it saw cannot be all of the file's bytes (a
// download that continues bytes of an earlier run, a file of another size in
// the end) the file is read instead.
class StreamedSHA256 {
public:
    // The file starts over from byte 0.
    void restart();
    // Bytes about to be appended to the file.
    void add(std::string_view bytes);
    // The file goes on after its first `from` bytes.
    void continueAt(std::uint64_t from);
    // The digest of the file at `path` once the download is done, as
    // fileSHA256 gives it.
    Result<std::string> digestOf(const std::string& path);

private:
    std::unique_ptr<sha256::Hasher> hasher_;
    std::uint64_t seen_ = 0;
};

}  // namespace nolt
