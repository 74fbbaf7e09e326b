#include "core/download/download.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

namespace {

// One download across its attempts: the file, how much of the body it holds
// and what the next attempt may resume from.
class Transfer {
public:
    Transfer(const std::string& destination, int perm, const Options& options, const Hooks& hooks)
        : destination_(destination),
          perm_(perm),
          options_(options),
          hooks_(hooks),
          bounded_(options.timeoutMs > 0),
          deadline_(Clock::now() +
                    std::chrono::milliseconds(bounded_ ? http::clampTimeoutMs(options.timeoutMs) : 0)),
          buf_(std::make_unique<char[]>(kChunk)) {}

    Status run(const http::Request& request) {
        const int attempts = std::max(1, options_.attempts);
        std::int64_t pauseMs = std::max<std::int64_t>(0, options_.firstPauseMs);
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            if (attempt > 1 && !pauseBeforeRetry(pauseMs)) break;
            if (std::optional<Status> done = attemptOnce(request)) return std::move(*done);
        }
        if (file_) (void)file_->close();
        return std::unexpected(lastError_);
    }

private:
    std::int64_t remainingMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    }

    // Waits before another attempt and doubles the pause for the one after;
    // false when the time limit has run out.
    bool pauseBeforeRetry(std::int64_t& pauseMs) const {
        std::int64_t wait = pauseMs;
        if (bounded_) wait = std::min(wait, remainingMs());
        if (wait > 0) clock::sleepMs(wait);
        pauseMs = std::min<std::int64_t>(pauseMs * 2, 3600 * 1000);
        return !(bounded_ && remainingMs() <= 0);
    }

    // The caller's request with this attempt's limits and, when resuming, the
    // range of the body still missing.
    http::Request requestFor(const http::Request& request, bool resuming) const {
        http::Request req = request;
        req.stallLimitMs = options_.stallLimitMs;
        req.timeoutMs = bounded_ ? std::max<std::int64_t>(1, remainingMs()) : 0;
        if (resuming) {
            req.headers.emplace_back("Range", "bytes=" + std::to_string(have_) + "-");
            if (!validator_.empty()) req.headers.emplace_back("If-Range", validator_);
        }
        return req;
    }

    // One attempt. A value ends the download with it; nullopt: another attempt
    // may follow, and lastError_ says why this one failed.
    std::optional<Status> attemptOnce(const http::Request& request) {
        const bool resuming = file_ && have_ > 0 && total_ > 0;
        const http::Request req = requestFor(request, resuming);
        auto got = http::get(req);
        if (!got) return failedBeforeFile(got.error());
        http::Response& response = **got;
        const int status = response.status();
        if (status < 200 || status > 299)
            return failedBeforeFile(hooks_.statusError ? hooks_.statusError(response)
                                                       : Error{"HTTP " + response.statusText()});
        if (resuming && status == 206) {
            if (!continuesFile(response)) {
                // A part of something else: the next attempt fetches it whole.
                lastError_ = Error{"GET " + req.url + ": unusable partial answer (Content-Range \"" +
                                   response.header("Content-Range") + "\")"};
                have_ = 0;
                total_ = -1;
                return std::nullopt;
            }
        } else if (Status s = begin(response); !s) {
            return s;
        }
        return copyBody(response);
    }

    // Before the file exists an error ends the download; after, the next
    // attempt resumes.
    std::optional<Status> failedBeforeFile(Error e) {
        if (!file_) return std::unexpected(std::move(e));
        lastError_ = std::move(e);
        return std::nullopt;
    }

    // Whether a 206 answer carries the rest of the same body from have_ on.
    bool continuesFile(const http::Response& response) const {
        std::int64_t first = 0, last = 0, whole = 0;
        return parseContentRange(response.header("Content-Range"), first, last, whole) &&
               first == static_cast<std::int64_t>(have_) && whole == total_ && last == total_ - 1;
    }

    // Starts the file over from byte 0 for a fresh body.
    Status begin(const http::Response& response) {
        if (file_) (void)file_->close();
        file_.reset();
        auto opened = fs::open(destination_, fs::OpenMode::ReadWriteTrunc, perm_);
        if (!opened) return std::unexpected(opened.error());
        file_ = std::move(*opened);
        have_ = 0;
        total_ = response.contentLength();
        validator_ = validatorOf(response);
        if (hooks_.onBegin) hooks_.onBegin(total_);
        return ok();
    }

    // Appends the body to the file, up to the byte limit. A line that breaks
    // off leaves nullopt (another attempt resumes); a disk that fails is not
    // a bad line and ends the download.
    std::optional<Status> copyBody(http::Response& response) {
        Status copied = ok();
        while (have_ < options_.byteLimit) {
            std::size_t want = kChunk;
            if (options_.byteLimit - have_ < want) want = static_cast<std::size_t>(options_.byteLimit - have_);
            auto n = response.read(buf_.get(), want);
            if (!n) {
                copied = std::unexpected(n.error());
                break;
            }
            if (*n == 0) break;
            if (hooks_.onBytes) hooks_.onBytes(*n);
            if (Status w = file_->write(buf_.get(), *n); !w) {
                (void)file_->close();
                return w;
            }
            have_ += *n;
        }
        if (copied) {
            (void)file_->close();  // a close error is not reported
            return ok();
        }
        lastError_ = copied.error();
        return std::nullopt;
    }

    const std::string& destination_;
    const int perm_;
    const Options& options_;
    const Hooks& hooks_;
    const bool bounded_;
    const Clock::time_point deadline_;
    std::unique_ptr<char[]> buf_;

    std::unique_ptr<fs::File> file_;
    std::uint64_t have_ = 0;   // bytes in the file
    std::int64_t total_ = -1;  // the whole body's declared length
    std::string validator_;
    Error lastError_{"download failed"};
};

}  // namespace

Status fetchToFile(const http::Request& request, const std::string& destination, int perm, const Options& options,
                   const Hooks& hooks) {
    return Transfer(destination, perm, options, hooks).run(request);
}

}  // namespace nolt::download
