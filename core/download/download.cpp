#include "core/download/download.h"

#include <algorithm>
#include <array>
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

// What one read asks the response for: large, so that a client pays its
// per-read costs (a hand-off to its worker, a write) rarely.
constexpr std::size_t kChunk = 1024 * 1024;

std::optional<std::int64_t> parseNumber(std::string_view s) {
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::int64_t out = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

// Exactly `width` ASCII digits.
std::optional<int> digits(std::string_view s, std::size_t width) {
    if (s.size() != width) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<int> monthOf(std::string_view s) {
    static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (s == kMonths[i]) return static_cast<int>(i) + 1;
    }
    return std::nullopt;
}

bool isDayName(std::string_view s, bool longForm) {
    static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                              "Friday", "Saturday", "Sunday"};
    const auto& names = longForm ? kLong : kShort;
    return std::find(names.begin(), names.end(), s) != names.end();
}

// "hh:mm:ss" as seconds of the day.
std::optional<std::int64_t> timeOfDay(std::string_view s) {
    if (s.size() != 8 || s[2] != ':' || s[5] != ':') return std::nullopt;
    auto h = digits(s.substr(0, 2), 2), m = digits(s.substr(3, 2), 2), sec = digits(s.substr(6, 2), 2);
    if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
    return *h * 3600 + *m * 60 + *sec;
}

// Seconds since the epoch of a calendar date and a time of day, or nullopt for a day the month does not have.
std::optional<std::int64_t> epochSeconds(int year, int month, int day, std::int64_t seconds) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
    const auto days = std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                                            std::chrono::day(static_cast<unsigned>(day)));
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + seconds;
}

std::vector<std::string_view> splitSpaces(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const std::size_t sp = s.find(' ');
        if (sp != 0) out.push_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (text.size() == 29 && text[3] == ',' && isDayName(text.substr(0, 3), false) && text.substr(25) == " GMT") {
        if (text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ') return std::nullopt;
        auto day = digits(text.substr(5, 2), 2);
        auto month = monthOf(text.substr(8, 3));
        auto year = digits(text.substr(12, 4), 4);
        auto time = timeOfDay(text.substr(17, 8));
        if (!day || !month || !year || !time) return std::nullopt;
        return epochSeconds(*year, *month, *day, *time);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
    if (const std::size_t comma = text.find(", "); comma != std::string_view::npos &&
                                                   isDayName(text.substr(0, comma), true)) {
        std::string_view rest = text.substr(comma + 2);
        if (rest.size() != 22 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ' || rest.substr(18) != " GMT")
            return std::nullopt;
        auto day = digits(rest.substr(0, 2), 2);
        auto month = monthOf(rest.substr(3, 3));
        auto yy = digits(rest.substr(7, 2), 2);
        auto time = timeOfDay(rest.substr(10, 8));
        if (!day || !month || !yy || !time) return std::nullopt;
        return epochSeconds(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, *time);
    }
    // asctime: "Sun Nov  6 08:49:37 1994".
    if (text.size() == 24 && text[3] == ' ' && isDayName(text.substr(0, 3), false)) {
        const std::vector<std::string_view> parts = splitSpaces(text.substr(4));
        if (parts.size() != 4 || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') return std::nullopt;
        auto month = monthOf(parts[0]);
        auto day = text[8] == ' ' ? digits(text.substr(9, 1), 1) : digits(text.substr(8, 2), 2);
        auto time = timeOfDay(text.substr(11, 8));
        auto year = digits(text.substr(20, 4), 4);
        if (!day || !month || !year || !time) return std::nullopt;
        return epochSeconds(*year, *month, *day, *time);
    }
    return std::nullopt;
}

std::optional<ContentRange> parseContentRange(std::string_view v) {
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    const std::size_t slash = v.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    ContentRange range;
    auto total = parseNumber(v.substr(slash + 1));
    if (!total) return std::nullopt;
    range.total = *total;
    const std::string_view span = v.substr(0, slash);
    if (span == "*") return range;
    const std::size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = parseNumber(span.substr(0, dash)), last = parseNumber(span.substr(dash + 1));
    if (!first || !last || *first > *last || *last >= range.total) return std::nullopt;
    range.first = *first;
    range.last = *last;
    return range;
}

namespace {

// entity-tag = [ "W/" ] DQUOTE *etagc DQUOTE; etagc = %x21 / %x23-7E / obs-text (%x80-FF).
bool isStrongEntityTag(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (char ch : text.substr(1, text.size() - 2)) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return false;
    }
    return true;
}

}  // namespace

bool isUsableValidator(std::string_view text) { return isStrongEntityTag(text) || parseHttpDate(text).has_value(); }

std::string strongValidator(const http::Response& response) {
    const std::string etag = response.header("ETag");
    if (!etag.empty()) return isStrongEntityTag(etag) ? etag : std::string();
    // A modification time is strong only when the answer was made at least a
    // second after it: within the same second the file may change again.
    const std::string modified = response.header("Last-Modified");
    auto when = parseHttpDate(modified);
    auto date = parseHttpDate(response.header("Date"));
    if (!when || !date || *date - *when < 1) return "";
    return modified;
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

    // The file already holds `size` bytes of the body fetched under `validator`.
    void keep(std::uint64_t size, const std::string& validator) {
        have_ = size;
        validator_ = validator;
    }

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
        if (wait > 0) {
            if (options_.sleep) {
                options_.sleep(wait);
            } else {
                clock::sleepMs(wait);
            }
        }
        pauseMs = std::min<std::int64_t>(pauseMs * 2, 3600 * 1000);
        return !(bounded_ && remainingMs() <= 0);
    }

    // Whether the bytes in the file can be continued: some, a validator they
    // belong to, and fewer than the body has.
    bool resumable() const { return have_ > 0 && !validator_.empty() && (total_ < 0 || have_ < total()); }
    std::uint64_t total() const { return static_cast<std::uint64_t>(total_); }

    // The caller's request with this attempt's limits and, when resuming, the
    // range of the body still missing.
    http::Request requestFor(const http::Request& request, bool resuming) const {
        http::Request req = request;
        req.stallLimitMs = options_.stallLimitMs;
        req.timeoutMs = bounded_ ? std::max<std::int64_t>(1, remainingMs()) : 0;
        if (resuming) {
            req.headers.emplace_back("Range", "bytes=" + std::to_string(have_) + "-");
            req.headers.emplace_back("If-Range", validator_);
        }
        return req;
    }

    // One attempt. A value ends the download with it; nullopt: another attempt
    // may follow, and lastError_ says why this one failed.
    std::optional<Status> attemptOnce(const http::Request& request) {
        // Bytes that are all there (the last attempt lost only the end of the
        // exchange), or all that may be kept, need no request.
        if (have_ > 0 && (have_ >= options_.byteLimit || (total_ >= 0 && have_ == total()))) return finish();
        const bool resuming = resumable();
        const http::Request req = requestFor(request, resuming);
        auto got = options_.send ? options_.send(req) : http::get(req);
        if (!got) return failedBeforeStart(got.error());
        http::Response& response = **got;
        const int status = response.status();
        if (resuming && status == 416) return unsatisfiable(response, req.url);
        if (status < 200 || status > 299)
            return failedBeforeStart(hooks_.statusError ? hooks_.statusError(response)
                                                        : Error{"HTTP " + response.statusText()});
        started_ = true;
        if (resuming && status == 206) {
            if (!continuesFile(response)) {
                // A part of something else: the next attempt fetches it whole.
                return startOverNext(Error{"GET " + req.url + ": unusable partial answer (Content-Range \"" +
                                           response.header("Content-Range") + "\")"});
            }
            if (hooks_.beforeBody) {
                if (Status s = hooks_.beforeBody(total_, have_); !s) return s;
            }
            if (Status s = openForAppend(); !s) return s;
            if (hooks_.onResume) hooks_.onResume(have_);
        } else if (Status s = begin(response); !s) {
            return s;
        }
        return copyBody(response);
    }

    // A 416 to a resumed request: the file holds the whole body when the
    // server's length agrees with it; otherwise the next attempt starts from 0.
    std::optional<Status> unsatisfiable(const http::Response& response, const std::string& url) {
        started_ = true;
        auto range = parseContentRange(response.header("Content-Range"));
        if (range && range->first < 0 && static_cast<std::uint64_t>(range->total) == have_ &&
            (total_ < 0 || total_ == range->total)) {
            total_ = range->total;
            return finish();
        }
        return startOverNext(Error{"GET " + url + ": HTTP " + response.statusText()});
    }

    // The bytes in the file cannot be continued: the next attempt starts from
    // 0, and a caller that keeps the file learns that its bytes have no validator.
    std::optional<Status> startOverNext(Error why) {
        lastError_ = std::move(why);
        have_ = 0;
        total_ = -1;
        validator_.clear();
        if (hooks_.onValidator) hooks_.onValidator(validator_);
        return std::nullopt;
    }

    // Before this run accepted an answer an error ends the download; after,
    // the next attempt resumes.
    std::optional<Status> failedBeforeStart(Error e) {
        if (!started_) return std::unexpected(std::move(e));
        lastError_ = std::move(e);
        return std::nullopt;
    }

    // Whether a 206 answer carries the rest of the same body from have_ on.
    bool continuesFile(const http::Response& response) {
        auto range = parseContentRange(response.header("Content-Range"));
        if (!range || range->first < 0 || static_cast<std::uint64_t>(range->first) != have_ ||
            range->last != range->total - 1 || (total_ >= 0 && range->total != total_))
            return false;
        total_ = range->total;
        return true;
    }

    // The file kept from an earlier run, opened to go on at its end.
    Status openForAppend() {
        if (file_) return ok();
        auto opened = fs::open(destination_, fs::OpenMode::Append, perm_);
        if (!opened) return std::unexpected(opened.error());
        file_ = std::move(*opened);
        auto size = file_->size();
        if (!size) return std::unexpected(size.error());
        if (*size != have_) return fail(destination_ + ": changed while it was being continued");
        return ok();
    }

    // Starts the file over from byte 0 for a fresh body.
    Status begin(const http::Response& response) {
        if (hooks_.beforeBody) {
            if (Status s = hooks_.beforeBody(response.contentLength(), 0); !s) return s;
        }
        if (file_) (void)file_->close();
        file_.reset();
        auto opened = fs::open(destination_, fs::OpenMode::ReadWriteTrunc, perm_);
        if (!opened) return std::unexpected(opened.error());
        file_ = std::move(*opened);
        have_ = 0;
        total_ = response.contentLength();
        validator_ = strongValidator(response);
        if (hooks_.onValidator) hooks_.onValidator(validator_);
        if (hooks_.onBegin) hooks_.onBegin(total_);
        return ok();
    }

    // The download is complete: the file is closed, and a failure to close it
    // (data that never reached the disk) is the download's.
    Status finish() {
        if (!file_) return ok();
        Status closed = file_->close();
        file_.reset();
        return closed;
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
            if (hooks_.onBytes) hooks_.onBytes(std::string_view(buf_.get(), *n));
            if (Status w = file_->write(buf_.get(), *n); !w) {
                (void)file_->close();
                file_.reset();
                return w;
            }
            have_ += *n;
        }
        if (copied) return finish();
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
    std::string validator_;    // the strong validator of those bytes; "" none
    bool started_ = false;     // an answer of this run was accepted
    Error lastError_{"download failed"};
};

}  // namespace

Status fetchToFile(const http::Request& request, const std::string& destination, int perm, const Options& options,
                   const Hooks& hooks) {
    return Transfer(destination, perm, options, hooks).run(request);
}

Status resumeToFile(const http::Request& request, const std::string& destination, int perm,
                    const std::string& validator, const Options& options, const Hooks& hooks) {
    Transfer transfer(destination, perm, options, hooks);
    if (isUsableValidator(validator)) {
        auto info = fs::stat(destination);
        if (info && !info->isDir && info->size > 0) transfer.keep(static_cast<std::uint64_t>(info->size), validator);
    }
    return transfer.run(request);
}

}  // namespace nolt::download
