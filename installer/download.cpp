/*
 * Fetches a URL into a file while one console line shows the progress. downloadFile builds the
 * request and hands hooks to the shared download code, which reports the declared length, the
 * arriving bytes and the moment before the body is written. The hooks feed progressWriter, whose
 * text goes to the caller's sink, and check the free space. They refer to locals of downloadFile,
 * so they must not run after it returns.
 */
#include "installer/download.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <span>

#include "core/download/download.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/platform/ui.h"
#include "core/settings/build_settings.h"

namespace nolt::installer {

OutputSink consoleSink() {
    return [](std::string_view text) { ui::writeOut(std::string(text)); };
}

// The limit is tested on the exact count, before rounding: 1536 gives "1.5 KB", 1048575 still
// gives "1024.0 KB" and 1048576 gives "1.0 MB".
std::string humanBytes(std::int64_t n) {
    char buf[64];
    if (n < 1048576) {
        std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(n) / 1024);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1048576);
    }
    return buf;
}

void progressWriter::draw(const std::string& text) {
    // The texts are ASCII: one byte is one column.
    std::string line = text;
    if (line.size() < widest) line.append(widest - line.size(), ' ');
    // The line is already padded, so this can grow but not shrink: after 30 columns, a text of 26
    // gets 4 spaces and widest stays 30.
    widest = line.size();
    if (out) out("\r" + line);
}

std::size_t progressWriter::Write(std::size_t n) {
    done += static_cast<std::int64_t>(n);
    if (total <= 0) {
        draw("Downloading base: " + humanBytes(done));
        return n;
    }
    // Cut, not rounded: 101 of 200 bytes is 50.5 and gives 50. Odd values are passed over, so a
    // jump from 48 to 51 draws nothing yet. 100 is even, so a complete download shows its end.
    const int pct = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
    if (pct != last && pct % 2 == 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Downloading base: %3d%%  (%s / %s)", pct, humanBytes(done).c_str(),
                      humanBytes(total).c_str());
        draw(buf);
        last = pct;
    }
    return n;
}

std::string volumeOf(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return path.substr(0, 2);
    if (path.size() > 2 && (path[0] == '\\' || path[0] == '/') && path[1] == path[0]) {
        // \\server\share
        std::size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos) return path;
        // For \\srv\data\x this finds the separator after data, giving \\srv\data; if there is
        // none, npos makes substr keep the whole path.
        std::size_t share = path.find_first_of("\\/", server + 1);
        return path.substr(0, share);
    }
    return path;
}

Status downloadFile(const std::string& url, const std::string& destination, const OutputSink& out,
                    const download::Options& options) {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", "NoltCS-Setup/" + std::string(build::kProductVersion));
    request.timeoutMs = 0;  // the archive is large; no overall limit

    // One progress line for the whole download: a resumed attempt goes on
    // counting, a start over from byte 0 starts the count again.
    progressWriter progress{-1, 0, -1, out};
    download::Hooks hooks;
    hooks.statusError = [](const http::Response& r) { return Error{"HTTP " + r.statusText()}; };
    hooks.onBegin = [&](std::int64_t total) { progress = progressWriter{total, 0, -1, out}; };
    hooks.onBytes = [&](std::string_view bytes) { progress.Write(bytes.size()); };
    // A disk that cannot hold the archive is found before it is filled.
    hooks.beforeBody = [&](std::int64_t total, std::uint64_t have) -> Status {
        // Tested before the cast below, which would turn -1 into a huge need.
        if (total < 0) return ok();
        const std::string folder = paths::dir(destination);
        auto free = fs::freeSpace(folder);
        if (!free) return ok();  // not known: the writes will tell
        const auto whole = static_cast<std::uint64_t>(total);
        // A resumed attempt needs just the rest: 1000 declared with 400 held needs 600. The min
        // keeps the unsigned subtraction from wrapping when more is held than declared.
        const auto need = whole - std::min(have, whole);
        if (*free >= need) return ok();
        return fail("not enough disk space: need " + std::to_string(need) + ", " + std::to_string(*free) +
                    " free on " + volumeOf(folder));
    };
    return download::fetchToFile(request, destination, 0666, options, hooks);
}

}  // namespace nolt::installer
