// Extraction benchmark: unzipRaw against Debian's `unzip -q` on the same
// generated archive, wall time and peak memory (ru_maxrss of a child process).
//
//   nolt_extract_bench gen <zip> <entries> <megabytes>   write a test archive (megabytes of content)
//   nolt_extract_bench extract <zip> <dest>              unzipRaw, no console output
//   nolt_extract_bench compare <zip> <workdir> <runs>    both extractors as children
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform/fs.h"
#include "installer/extract.h"
#include "tests/support/zipwriter/zipwriter.h"

namespace {

// Xorshift generator: each step mixes the state with shifted copies of itself. A state of 0 would
// stay 0 forever, so the seed must be non-zero. A fixed seed makes the same arguments produce the
// same sizes and content.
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
            // sizeof words is 78 with the closing NUL, so start is at most 65. The longest len is
            // 11, so the last index read is 75, still inside the text.
            const std::size_t start = v % (sizeof words - 12);
            const std::size_t len = 4 + (v >> 32) % 8;
            for (std::size_t k = 0; k < len && i < n; ++k) buf[i++] = words[start + k];
            // True for about one draw in 16; the scattered digits break up the repeated words.
            if (i < n && (v & 0xF00) == 0) buf[i++] = static_cast<char>('0' + (v >> 48) % 10);
        }
    }
}

int generate(const std::string& zip, int entries, std::uint64_t megabytes) {
    const std::uint64_t total = megabytes * 1048576;
    Rng rng{0x9E3779B97F4A7C15ull};
    // Sizes vary around the mean; every 500th entry is ten times larger.
    std::vector<std::uint64_t> sizes(static_cast<std::size_t>(entries));
    std::uint64_t weight = 0;
    for (auto& s : sizes) {
        // The address difference is the entry's index, so entries 0, 500, 1000 and so on get the
        // extra 1000. The leading 1 keeps each weight, and so the divisor below, above zero.
        s = 1 + rng.next() % 200 + (((&s - sizes.data()) % 500 == 0) ? 1000 : 0);
        weight += s;
    }
    nolt::testzip::Writer w(zip);
    for (int i = 0; i < entries; ++i) {
        if (i % 100 == 0) w.add("cstrike/dir" + std::to_string(i / 100) + "/", "", nolt::testzip::stored());
        // Scales the weight to a share of total. Multiplying first keeps precision: weight 100 of
        // 10000 with 1 MiB gives 10485 bytes. Rounding down leaves the sum slightly under total.
        const std::uint64_t size = sizes[static_cast<std::size_t>(i)] * total / weight;
        const bool noisy = i % 3 == 0;
        w.addStreamed("cstrike/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + (noisy ? ".wav" : ".txt"),
                      size, [&](char* buf, std::size_t n) { fillContent(rng, noisy, buf, n); });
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
    // The callback drops the progress text, so printing doesn't count towards the measured time.
    auto st = nolt::installer::unzipRaw(zip, dest, [](std::string_view) {});
    if (!st) {
        std::fprintf(stderr, "extract failed: %s\n", st.error().message.c_str());
        return 1;
    }
    return 0;
}

struct Run {
    double seconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// Runs argv as a child process and waits for it. The time covers fork, exec and the child's whole
// life. The pointers in args borrow from argv, which outlives the call.
Run runChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 returns the usage of this one child, so an earlier, larger child can't affect the
    // peak.
    wait4(pid, &status, 0, &ru);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.maxRssKiB = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// Alternates the two extractors, each into an emptied folder, and keeps the shortest time and the
// highest peak memory per tool. These two may come from different runs. The first failed child
// ends the comparison.
int compare(const char* self, const std::string& zip, const std::string& work, int runs) {
    auto info = nolt::fs::stat(zip);
    if (!info) {
        std::fprintf(stderr, "%s\n", info.error().message.c_str());
        return 1;
    }
    Run best[2];
    for (int i = 0; i < runs; ++i) {
        for (int tool = 0; tool < 2; ++tool) {
            const std::string dest = work + (tool == 0 ? "/nolt" : "/unzip");
            (void)nolt::fs::removeAll(dest);
            (void)nolt::fs::makeDirs(dest);
            ::sync();
            const Run r = tool == 0 ? runChild({self, "extract", zip, dest})
                                    : runChild({"unzip", "-q", "-o", zip, "-d", dest});
            (void)nolt::fs::removeAll(dest);
            if (!r.ok) {
                std::fprintf(stderr, "%s failed\n", tool == 0 ? "unzipRaw" : "unzip");
                return 1;
            }
            // best starts at 0 seconds, which no real run beats, so the first run must be taken as
            // it is.
            if (i == 0 || r.seconds < best[tool].seconds) best[tool].seconds = r.seconds;
            if (r.maxRssKiB > best[tool].maxRssKiB) best[tool].maxRssKiB = r.maxRssKiB;
        }
    }
    // The size of the archive itself, not of the extracted content: 50 MiB unpacked in 2 s reports
    // 25 MiB/s.
    const double mb = static_cast<double>(info->size) / 1048576;
    std::printf("archive %s: %.1f MiB, best of %d run(s)\n", zip.c_str(), mb, runs);
    std::printf("  %-10s %8.2f s  %7.1f MiB/s  peak RSS %7.1f MiB\n", "unzipRaw", best[0].seconds,
                mb / best[0].seconds, best[0].maxRssKiB / 1024.0);
    std::printf("  %-10s %8.2f s  %7.1f MiB/s  peak RSS %7.1f MiB\n", "unzip -q", best[1].seconds,
                mb / best[1].seconds, best[1].maxRssKiB / 1024.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gen" && argc == 5) return generate(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
    if (mode == "extract" && argc == 4) return extract(argv[2], argv[3]);
    // argv[0] is passed on so that compare can start this same program again in extract mode.
    if (mode == "compare" && argc == 5) return compare(argv[0], argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: %s gen <zip> <entries> <megabytes> | extract <zip> <dest> | compare <zip> <workdir> <runs>\n",
                 argv[0]);
    return 2;
}
