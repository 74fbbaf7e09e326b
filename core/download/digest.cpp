#include "core/download/digest.h"

#include <memory>
#include <vector>

#include "core/platform/fs.h"
#include "core/platform/sha256.h"

namespace nolt {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

Result<std::string> fileSHA256(const std::string& path) {
    auto file = fs::open(path, fs::OpenMode::Read);
    if (!file) return std::unexpected(file.error());
    auto hasher = sha256::create();
    std::vector<char> buf(kBufferSize);
    for (;;) {
        auto got = (*file)->read(buf.data(), buf.size());
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        hasher->update(buf.data(), *got);
    }
    (void)(*file)->close();
    auto digest = hasher->finish();
    if (!digest) return wrap("hash " + path + ": ", digest.error());
    return sha256::toHex(*digest);
}

}  // namespace nolt
