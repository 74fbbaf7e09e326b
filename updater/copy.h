// The updater's copy loop, shared by installing files and extracting patch
// entries.
#pragma once

#include <cstddef>
#include <vector>

#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt::updater {

// Copies everything `source` yields (anything with
// Result<std::size_t> read(void*, std::size_t)) into `out`, 64 KiB at a time.
// The first failing read or write ends the copy with its error; nothing is
// closed or flushed here.
template <class Source>
Status copyAll(Source& source, fs::File& out) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        auto got = source.read(buf.data(), buf.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return ok();
        if (auto w = out.write(buf.data(), *got); !w) return w;
    }
}

}  // namespace nolt::updater
