/*
 * Hashes files with SHA-256, either by reading them in 64 KiB pieces or from bytes handed over as
 * they are written. The streamed hash counts only while its byte total matches the file's size;
 * otherwise digestOf() falls back to fileSHA256().
 */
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

void StreamedSHA256::restart() {
    hasher_ = sha256::create();
    seen_ = 0;
}

void StreamedSHA256::add(std::string_view bytes) {
    if (!hasher_) return;
    hasher_->update(bytes.data(), bytes.size());
    seen_ += bytes.size();
}

// With 100 bytes seen, continueAt(100) keeps the hash, while continueAt(300) drops it and add()
// ignores everything until the next restart().
void StreamedSHA256::continueAt(std::uint64_t from) {
    // Bytes this download wrote itself go on; others were never seen.
    if (hasher_ && seen_ != from) hasher_.reset();
}

Result<std::string> StreamedSHA256::digestOf(const std::string& path) {
    // Moved out because finishing uses the hasher up: a second call without restart() reads the
    // file.
    std::unique_ptr<sha256::Hasher> hasher = std::move(hasher_);
    auto info = fs::stat(path);
    if (hasher && info && !info->isDir && static_cast<std::uint64_t>(info->size) == seen_) {
        // A failed finish is not returned; the file is read instead.
        if (auto digest = hasher->finish()) return sha256::toHex(*digest);
    }
    return fileSHA256(path);
}

}  // namespace nolt
