#include "core/download/digest.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform/fs.h"
#include "core/platform/sha256.h"

namespace nolt {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) {
        out += digits[b >> 4];
        out += digits[b & 0x0f];
    }
    return out;
}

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
    return hex(hasher->finish());
}

}  // namespace nolt
