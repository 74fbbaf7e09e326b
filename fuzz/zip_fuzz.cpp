// The ZIP reader on arbitrary archive bytes: open, list, read every entry to
// its end. Hostile input must give errors, never a crash, a sanitizer report
// or more data than the central directory declares.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/platform/fs.h"
#include "core/zip/zip.h"
#include "fuzz/fuzz.h"

namespace {

// The archive lives in a temporary folder of its own for one input.
struct TempArchive {
    std::string dir;
    std::string path;
    explicit TempArchive(std::string_view bytes) {
        auto made = nolt::fs::makeTempDir("nolt-fuzz-zip-");
        if (!made) std::abort();
        dir = *made;
        path = dir + "/input.zip";
        if (!nolt::fs::writeFile(path, bytes, 0644)) std::abort();
    }
    ~TempArchive() { (void)nolt::fs::removeAll(dir); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TempArchive file(nolt::fuzz::asText(data, size));
    auto archive = nolt::zip::Archive::open(file.path);
    if (!archive) return 0;
    char buf[16384];
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const nolt::zip::Entry& e = archive->entries()[i];
        auto reader = archive->openEntry(i);
        if (!reader) continue;
        std::uint64_t total = 0;
        bool ended = false;
        for (;;) {
            auto n = reader->read(buf, sizeof buf);
            if (!n) break;
            if (*n == 0) {
                ended = true;
                break;
            }
            total += *n;
            NOLT_FUZZ_CHECK(total <= e.size, e.name);
        }
        // Reaching the end means size and CRC-32 matched the directory.
        if (ended) NOLT_FUZZ_CHECK(total == e.size, e.name);
        (void)reader->close();
    }
    (void)archive->close();
    return 0;
}
