// The project's hot paths as one-shot commands, for bench/bench.py (./dev bench),
// which times them against their peers. Builds for the host and for Windows.
//
//   nolt_bench gen <zip> <entries> <megabytes> [seed] [noisy-every]
//                                                write a test archive (megabytes of content);
//                                                another seed gives the same names with other
//                                                sizes and bytes (an older version of the same
//                                                files); every noisy-every-th entry is
//                                                incompressible (default 3, 0: none)
//   nolt_bench extract <zip> <dest>              unzipRaw, no console output
//   nolt_bench files <zip> <dest> [threads]      the archive's folders, then its files, each
//                                                written with its size of bytes from memory
//                                                by `threads` threads (default: as many as
//                                                the extraction's helpers): what creating
//                                                the files costs, without reading or
//                                                inflating any data
//   nolt_bench copytree <from> <to>              installTree (the installer's tree copy)
//   nolt_bench copyfiles <from> <to> [threads]   the tree's folders, then each file copied
//                                                by the system's own copy (CopyFileW on
//                                                Windows) on `threads` threads (default: as
//                                                many as the tree copy's helpers)
//   nolt_bench sha256 <file>                     fileSHA256 (the updater's digest)
//   nolt_bench download <url> <file>             downloadFile (the installer's download)
//   nolt_bench patch <url> <file>                downloadPatch (the updater's download, within
//                                                its time limit)
//   nolt_bench threads                           prints the number of helper threads the
//                                                extraction and the tree copy write with
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench/native_copy.h"

#include "core/files/folders.h"
#include "core/files/walk.h"
#include "core/files/writers.h"
#include "core/paths/paths.h"
#include "core/platform/entry.h"
#include "core/platform/fs.h"
#include "core/zip/zip.h"
#include "installer/download.h"
#include "installer/extract.h"
#include "updater/patch.h"
#include "core/download/digest.h"
#include "tests/support/zipwriter/zipwriter.h"

namespace {

struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Game-like content: a third incompressible (textures, sounds), the rest text
// and tables that deflate to roughly a quarter.
void fillContent(Rng& rng, bool noisy, char* buf, std::size_t n) {
    static const char words[] = "sv_cheats mp_timelimit cl_updaterate bind weapon_ak47 de_dust2 models/player ";
    for (std::size_t i = 0; i < n;) {
        if (noisy) {
            const std::uint64_t v = rng.next();
            for (int k = 0; k < 8 && i < n; ++k) buf[i++] = static_cast<char>(v >> (8 * k));
        } else {
            const std::uint64_t v = rng.next();
            const std::size_t start = v % (sizeof words - 12);
            const std::size_t len = 4 + (v >> 32) % 8;
            for (std::size_t k = 0; k < len && i < n; ++k) buf[i++] = words[start + k];
            if (i < n && (v & 0xF00) == 0) buf[i++] = static_cast<char>('0' + (v >> 48) % 10);
        }
    }
}

// Incompressible entries come out the same at any level (stored blocks);
// the fastest one keeps generating the inputs short.
nolt::testzip::EntryOptions options(bool noisy) {
    auto o = nolt::testzip::deflated();
    if (noisy) o.level = 1;
    return o;
}

int generate(const std::string& zip, int entries, std::uint64_t megabytes, std::uint64_t seed, int noisyEvery) {
    const std::uint64_t total = megabytes * 1048576;
    Rng rng{0x9E3779B97F4A7C15ull ^ (seed * 0xBF58476D1CE4E5B9ull)};
    // Sizes vary around the mean; every 500th entry is ten times larger.
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(entries));
    std::uint64_t weight = 0;
    for (auto& s : sizes) {
        s = 1 + rng.next() % 200 + (((&s - sizes.data()) % 500 == 0) ? 1000 : 0);
        weight += s;
    }
    nolt::testzip::Writer w(zip);
    for (int i = 0; i < entries; ++i) {
        if (i % 100 == 0) w.add("cstrike/dir" + std::to_string(i / 100) + "/", "", nolt::testzip::stored());
        const std::uint64_t size = sizes[static_cast<std::size_t>(i)] * total / weight;
        const bool noisy = noisyEvery > 0 && i % noisyEvery == 0;
        w.addStreamed("cstrike/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + (noisy ? ".wav" : ".txt"),
                      size, [&](char* buf, std::size_t n) { fillContent(rng, noisy, buf, n); }, options(noisy));
    }
    if (!w.finish()) {
        std::fprintf(stderr, "cannot write %s\n", zip.c_str());
        return 1;
    }
    return 0;
}

int extract(const std::string& zip, const std::string& dest) {
    if (auto st = nolt::fs::makeDirs(dest); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return 1;
    }
    auto st = nolt::installer::unzipRaw(zip, dest, [](std::string_view) {});
    if (!st) {
        std::fprintf(stderr, "extract failed: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}

bool check(const nolt::Status& st) {
    if (!st) std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return static_cast<bool>(st);
}

// Runs work(i) for every i below count on `threads` threads, each taking the
// next index in turn (on the calling thread alone for 0); the first failure
// stops them.
nolt::Status onThreads(unsigned threads, std::size_t count, const std::function<nolt::Status(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::optional<nolt::Error> first;
    auto loop = [&] {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            if (auto st = work(i); !st) {
                std::lock_guard lock(mutex);
                if (!first) first = st.error();
                failed = true;
            }
        }
    };
    if (threads == 0) {
        loop();
    } else {
        std::vector<std::thread> pool;
        try {
            for (unsigned t = 0; t < threads; ++t) pool.emplace_back(loop);
        } catch (const std::system_error&) {
            if (pool.empty()) loop();  // fewer threads then, or the calling one
        }
        for (auto& t : pool) t.join();
    }
    if (first) return std::unexpected(*first);
    return nolt::ok();
}

int files(const std::string& zip, const std::string& dest, unsigned threads) {
    auto archive = nolt::zip::Archive::open(zip);
    if (!archive) {
        std::fprintf(stderr, "%s\n", archive.error().message.c_str());
        return 1;
    }
    nolt::FolderMaker folders;
    if (!check(folders.make(dest))) return 1;
    std::vector<std::pair<std::string, std::uint64_t>> todo;
    for (const auto& e : archive->entries()) {
        const std::string target = nolt::paths::join(dest, nolt::paths::fromWindows(nolt::winpath::clean(e.name)));
        if (!check(e.isDir ? folders.make(target) : folders.makeParent(target))) return 1;
        if (!e.isDir) todo.emplace_back(target, e.size);
    }
    constexpr std::size_t kChunk = 256 * 1024;  // the extraction's copy buffer
    static const char bytes[kChunk] = {};
    auto written = onThreads(threads, todo.size(), [&](std::size_t i) -> nolt::Status {
        auto file = nolt::fs::open(todo[i].first, nolt::fs::OpenMode::WriteTrunc, 0644);
        if (!file) return std::unexpected(file.error());
        for (std::uint64_t left = todo[i].second; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
            if (auto st = (*file)->write(bytes, n); !st) return st;
            left -= n;
        }
        return (*file)->close();
    });
    return check(written) ? 0 : 1;
}

int copyFiles(const std::string& source, const std::string& dest, unsigned threads) {
    nolt::FolderMaker folders;
    if (!check(folders.make(dest))) return 1;
    std::vector<std::pair<std::string, std::string>> todo;
    auto walked = nolt::walkTree(source, [&](const std::string& path, const nolt::Result<nolt::fs::FileInfo>& info) {
        if (!info) return nolt::WalkStep::stop(info.error());
        auto relative = nolt::paths::rel(source, path);
        if (!relative) return nolt::WalkStep::stop(relative.error());
        const std::string target = nolt::paths::join(dest, *relative);
        if (info->isDir) {
            if (auto st = folders.make(target); !st) return nolt::WalkStep::stop(st.error());
        } else {
            todo.emplace_back(path, target);
        }
        return nolt::WalkStep::next();
    });
    if (!check(walked)) return 1;
    auto copied = onThreads(threads, todo.size(),
                            [&](std::size_t i) { return nolt::bench::nativeCopy(todo[i].first, todo[i].second); });
    return check(copied) ? 0 : 1;
}

int copyTree(const std::string& source, const std::string& dest) {
    if (auto st = nolt::fs::makeDirs(dest); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return 1;
    }
    auto st = nolt::installer::installTree(source, dest);
    if (!st) {
        std::fprintf(stderr, "copy failed: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}

int digest(const std::string& file) {
    auto d = nolt::fileSHA256(file);
    if (!d) {
        std::fprintf(stderr, "%s\n", d.error().message.c_str());
        return 1;
    }
    std::printf("%s  %s\n", d->c_str(), file.c_str());
    return 0;
}

int download(const std::string& url, const std::string& dest) {
    auto st = nolt::installer::downloadFile(url, dest, [](std::string_view) {});
    if (!st) {
        std::fprintf(stderr, "download failed: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}

int patch(const std::string& url, const std::string& dest) {
    auto st = nolt::updater::downloadPatch(url, dest);
    if (!st) {
        std::fprintf(stderr, "patch download failed: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int noltMain(const std::vector<std::string>& args) {
    const std::string mode = args.empty() ? "" : args[0];
    // The floors run on as many threads as the installer's helpers unless told otherwise.
    const auto threadsAt = [&](std::size_t i) {
        return args.size() > i ? static_cast<unsigned>(std::strtoul(args[i].c_str(), nullptr, 10))
                               : nolt::FileWriters::kDefaultThreads;
    };
    if (mode == "gen" && args.size() >= 4 && args.size() <= 6)
        return generate(args[1], std::atoi(args[2].c_str()), std::strtoull(args[3].c_str(), nullptr, 10),
                        args.size() > 4 ? std::strtoull(args[4].c_str(), nullptr, 10) : 0,
                        args.size() > 5 ? std::atoi(args[5].c_str()) : 3);
    if (mode == "extract" && args.size() == 3) return extract(args[1], args[2]);
    if (mode == "files" && (args.size() == 3 || args.size() == 4)) return files(args[1], args[2], threadsAt(3));
    if (mode == "copytree" && args.size() == 3) return copyTree(args[1], args[2]);
    if (mode == "copyfiles" && (args.size() == 3 || args.size() == 4))
        return copyFiles(args[1], args[2], threadsAt(3));
    if (mode == "sha256" && args.size() == 2) return digest(args[1]);
    if (mode == "download" && args.size() == 3) return download(args[1], args[2]);
    if (mode == "patch" && args.size() == 3) return patch(args[1], args[2]);
    if (mode == "threads" && args.size() == 1) {
        std::printf("%u\n", nolt::FileWriters::kDefaultThreads);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: nolt_bench gen <zip> <entries> <megabytes> [seed] [noisy-every] | extract <zip> <dest> |"
                 " files <zip> <dest> [threads] | copytree <from> <to> | copyfiles <from> <to> [threads] |"
                 " sha256 <file> | download <url> <file> | patch <url> <file> | threads\n");
    return 2;
}
