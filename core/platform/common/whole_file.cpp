// Whole-file reads and writes, the same on both platforms: built on fs::open
// and File, which carry the platform's rules (a path holding a NUL byte, the
// read-only attribute, sharing) themselves.
#include "core/platform/fs.h"

namespace nolt::fs {

Result<std::string> readFile(const std::string& path) {
    auto f = open(path, OpenMode::Read);
    if (!f) return std::unexpected(f.error());
    std::string data;
    // The size is a hint: a file that grows or shrinks meanwhile is read to its end.
    auto sz = (*f)->size();
    if (sz && *sz < (1ull << 31)) data.reserve(static_cast<std::size_t>(*sz));
    char buf[65536];
    for (;;) {
        auto got = (*f)->read(buf, sizeof buf);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        data.append(buf, *got);
    }
    auto closed = (*f)->close();
    if (!closed) return std::unexpected(closed.error());
    return data;
}

Status writeFile(const std::string& path, std::string_view data, int mode) {
    auto f = open(path, OpenMode::WriteTrunc, mode);
    if (!f) return std::unexpected(f.error());
    auto w = (*f)->write(data.data(), data.size());
    auto c = (*f)->close();
    if (!w) return w;
    return c;
}

}  // namespace nolt::fs
