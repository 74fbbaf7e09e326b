// Copying a stream or a file.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt {

// What copyFile does with an error of closing the destination (where a
// delayed write error shows).
enum class CopyVariant {
    IgnoreCloseError,  // reports the copy error only; errors of closing are ignored
    ReportCloseError,  // reports the copy error, else the error of closing the destination
};

// Copies everything `source` yields (anything with
// Result<std::size_t> read(void*, std::size_t): a file, an archive entry) into
// `out` through `buffer`. The first failing read or write ends the copy with
// its error; nothing is closed or flushed here.
template <class Source>
Status copyStream(Source& source, fs::File& out, std::span<char> buffer) {
    for (;;) {
        auto got = source.read(buffer.data(), buffer.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return ok();
        if (auto w = out.write(buffer.data(), *got); !w) return w;
    }
}

// The same through a 64 KiB buffer of its own.
template <class Source>
Status copyStream(Source& source, fs::File& out) {
    std::vector<char> buffer(64 * 1024);
    return copyStream(source, out, buffer);
}

// Copies source to destination (created or truncated, mode 0666). A failed copy
// can leave a partly written destination.
Status copyFile(const std::string& source, const std::string& destination, CopyVariant variant);

}  // namespace nolt
