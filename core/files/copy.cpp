#include "core/files/copy.h"

#include <memory>

namespace nolt {

namespace {

// 64 KiB steps: as fast as 1 MiB on the host and several times faster under
// Wine (measured: a 300 MB file in 0.35 s against 1.2 s). The buffer is kept
// per thread, so a tree copy of thousands of files neither allocates nor
// clears one per file.
constexpr std::size_t kCopyFileBuffer = 64 * 1024;

std::span<char> copyBuffer() {
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kCopyFileBuffer);
    return {buffer.get(), kCopyFileBuffer};
}

}  // namespace

Status copyFile(const std::string& source, const std::string& destination, CopyVariant variant) {
    auto src = fs::open(source, fs::OpenMode::Read);
    if (!src) return std::unexpected(src.error());
    auto dst = fs::open(destination, fs::OpenMode::ReadWriteTrunc, 0666);
    if (!dst) {
        (void)(*src)->close();
        return std::unexpected(dst.error());
    }
    Status copied = copyStream(**src, **dst, copyBuffer());
    Status closed = (*dst)->close();
    (void)(*src)->close();
    if (!copied) return copied;
    if (variant == CopyVariant::ReportCloseError && !closed) return closed;
    return ok();
}

}  // namespace nolt
