#include "core/download/download.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <vector>

#include "core/platform/clock.h"
#include "core/platform/fs.h"

namespace nolt::download {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024;

bool parseNumber(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

// What the next request may carry in If-Range: a strong ETag, else the date.
std::string validatorOf(const http::Response& response) {
    std::string etag = response.header("ETag");
    if (!etag.empty() && !etag.starts_with("W/")) return etag;
    return response.header("Last-Modified");
}

}  // namespace

bool parseContentRange(const std::string& value, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    std::string_view v(value);
    if (!v.starts_with("bytes ")) return false;
    v.remove_prefix(6);
    std::size_t dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
    return parseNumber(v.substr(0, dash), first) && parseNumber(v.substr(dash + 1, slash - dash - 1), last) &&
           parseNumber(v.substr(slash + 1), total) && first <= last && last < total;
}

Status fetchToFile(const http::Request& request, const std::string& destination, int perm, const Options& options,
                   const Hooks& hooks) {
    const bool bounded = options.timeoutMs > 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(bounded ? http::clampTimeoutMs(options.timeoutMs) : 0);
    auto remainingMs = [&]() -> std::int64_t {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    };

    std::unique_ptr<fs::File> file;
    std::uint64_t have = 0;       // bytes in the file
    std::int64_t total = -1;      // the whole body's declared length
    std::string validator;
    Error lastError{"download failed"};
    auto buf = std::make_unique<char[]>(kChunk);

    // Starts the file over from byte 0 for a fresh body.
    auto begin = [&](const http::Response& response) -> Status {
        if (file) (void)file->close();
        file.reset();
        auto opened = fs::open(destination, fs::OpenMode::ReadWriteTrunc, perm);
        if (!opened) return std::unexpected(opened.error());
        file = std::move(*opened);
        have = 0;
        total = response.contentLength();
        validator = validatorOf(response);
        if (hooks.onBegin) hooks.onBegin(total);
        return ok();
    };

    const int attempts = std::max(1, options.attempts);
    std::int64_t pauseMs = std::max<std::int64_t>(0, options.firstPauseMs);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1) {
            std::int64_t wait = pauseMs;
            if (bounded) wait = std::min(wait, remainingMs());
            if (wait > 0) clock::sleepMs(wait);
            pauseMs = std::min<std::int64_t>(pauseMs * 2, 3600 * 1000);
            if (bounded && remainingMs() <= 0) break;
        }
        http::Request req = request;
        req.stallLimitMs = options.stallLimitMs;
        req.timeoutMs = bounded ? std::max<std::int64_t>(1, remainingMs()) : 0;
        const bool resuming = file && have > 0 && total > 0;
        if (resuming) {
            req.headers.emplace_back("Range", "bytes=" + std::to_string(have) + "-");
            if (!validator.empty()) req.headers.emplace_back("If-Range", validator);
        }

        auto got = http::get(req);
        if (!got) {
            if (!file) return std::unexpected(got.error());
            lastError = got.error();
            continue;
        }
        http::Response& response = **got;
        const int status = response.status();
        if (status < 200 || status > 299) {
            Error e = hooks.statusError ? hooks.statusError(response) : Error{"HTTP " + response.statusText()};
            if (!file) return std::unexpected(e);
            lastError = e;
            continue;
        }
        bool continues = false;
        if (resuming && status == 206) {
            std::int64_t first = 0, last = 0, whole = 0;
            continues = parseContentRange(response.header("Content-Range"), first, last, whole) &&
                        first == static_cast<std::int64_t>(have) && whole == total && last == total - 1;
            if (!continues) {
                // A part of something else: the next attempt fetches it whole.
                lastError = Error{"GET " + req.url + ": unusable partial answer (Content-Range \"" +
                                  response.header("Content-Range") + "\")"};
                have = 0;
                total = -1;
                continue;
            }
        }
        if (!continues) {
            if (Status s = begin(response); !s) return s;
        }

        Status copied = ok();
        while (have < options.byteLimit) {
            std::size_t want = kChunk;
            if (options.byteLimit - have < want) want = static_cast<std::size_t>(options.byteLimit - have);
            auto n = response.read(buf.get(), want);
            if (!n) {
                copied = std::unexpected(n.error());
                break;
            }
            if (*n == 0) break;
            if (hooks.onBytes) hooks.onBytes(*n);
            // A disk that fails is not a bad line: no retry.
            if (Status w = file->write(buf.get(), *n); !w) {
                (void)file->close();
                return w;
            }
            have += *n;
        }
        if (copied) {
            (void)file->close();  // a close error is not reported
            return ok();
        }
        lastError = copied.error();
    }
    if (file) (void)file->close();
    return std::unexpected(lastError);
}

}  // namespace nolt::download
