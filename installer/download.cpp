#include "installer/download.h"

#include <cstdio>
#include <memory>
#include <span>

#include "core/files/files.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/platform/ui.h"
#include "core/settings/build_settings.h"

namespace nolt::installer {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

// The response body as a copy source that counts every chunk it yields on the
// progress line, before the chunk is written.
struct CountedBody {
    http::Response& body;
    progressWriter& progress;

    Result<std::size_t> read(void* buf, std::size_t n) {
        auto got = body.read(buf, n);
        if (got && *got > 0) progress.Write(*got);
        return got;
    }
};

}  // namespace

OutputSink consoleSink() {
    return [](std::string_view text) { ui::writeOut(std::string(text)); };
}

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
    widest = line.size();
    if (out) out("\r" + line);
}

std::size_t progressWriter::Write(std::size_t n) {
    done += static_cast<std::int64_t>(n);
    if (total <= 0) {
        draw("Downloading base: " + humanBytes(done));
        return n;
    }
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

Status downloadFile(const std::string& url, const std::string& destination, const OutputSink& out) {
    http::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", "NoltCS-Setup/" + std::string(build::kProductVersion));
    request.timeoutMs = 0;  // the archive is large; no overall limit
    auto response = http::get(request);
    if (!response) return std::unexpected(response.error());
    http::Response& body = **response;  // closed with the unique_ptr on every way out
    if (body.status() < 200 || body.status() > 299) return fail("HTTP " + body.statusText());

    auto file = fs::open(destination, fs::OpenMode::ReadWriteTrunc, 0666);
    if (!file) return std::unexpected(file.error());
    progressWriter progress{body.contentLength(), 0, -1, out};

    CountedBody source{body, progress};
    auto buf = std::make_unique<char[]>(kChunk);
    Status copied = copyStream(source, **file, std::span<char>(buf.get(), kChunk));
    (void)(*file)->close();  // a close error is not reported
    return copied;
}

}  // namespace nolt::installer
