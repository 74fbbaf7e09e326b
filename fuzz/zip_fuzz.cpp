// The ZIP reader on arbitrary archive bytes: open, list, read every entry to
// its end. Hostile input must give errors, never a crash, a sanitizer report
// or more data than the central directory declares.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/platform/fs.h"
#include "core/zip/zip.h"
#include "fuzz/fuzz.h"

namespace {

std::string& tempFolder() {
    static std::string dir;
    return dir;
}

// One archive file per process, rewritten for every input; its folder goes
// when the process ends normally.
const std::string& archivePath() {
    static const std::string path = [] {
        auto dir = nolt::fs::makeTempDir("nolt-fuzz-zip-");
        if (!dir) std::abort();
        tempFolder() = *dir;
        std::atexit([] { (void)nolt::fs::removeAll(tempFolder()); });
        return *dir + "/input.zip";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = archivePath();
    if (!nolt::fs::writeFile(path, nolt::fuzz::asText(data, size), 0644)) std::abort();
    auto archive = nolt::zip::Archive::open(path);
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
