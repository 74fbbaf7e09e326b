// HTTP client on WinHTTP (synchronous calls). WinHTTP has per-operation
// timeouts only, and a receive that gets a byte now and then never times out,
// so the blocking calls run on a worker thread of the request and the caller
// waits for each one no longer than the deadline allows. A call still running
// at the deadline is left to the worker, which closes the handles once it
// returns; the caller reports the time-out at once.
//
// Without a deadline the per-operation timeouts are the stall limit: a call
// that gets no byte for that long fails the exchange, and the body's reads,
// which have nothing else to wait for, are made on the caller's thread.
//
// The worker of an exchange runs until the response is gone and its last
// call has returned; nothing queued after that is run. liveWorkers() counts
// the workers still running.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/http.h"
#include "core/platform/windows/scoped_handle.h"
#include "core/platform/windows/utf16.h"

namespace nolt::http {

namespace {

using Clock = std::chrono::steady_clock;

// What one read asks WinHTTP for: from kFirstBlock, doubled after each read
// that came back full within kQuickRead, up to kMaxBlock; halved (down to
// kMinBlock) after one that took longer than kSlowRead. Large blocks are what
// makes a fast download cheap; the bounds keep a slow line's progress moving,
// since a read may wait until its whole block has arrived (Wine's does), and
// a read that fails loses what it had taken in.
constexpr DWORD kFirstBlock = 64u * 1024;
constexpr DWORD kMinBlock = 16u * 1024;
constexpr DWORD kMaxBlock = 1u << 20;
constexpr auto kQuickRead = std::chrono::milliseconds(50);
constexpr auto kSlowRead = std::chrono::milliseconds(250);

// WinHTTP's own description of an error; its messages live in winhttp.dll.
std::string describe(DWORD code) {
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        module = GetModuleHandleW(L"winhttp.dll");
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    } else {
        flags |= FORMAT_MESSAGE_FROM_SYSTEM;
    }
    DWORD len = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (len > 0 && text) out = win::toUtf8(std::wstring_view(text, len));
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    if (!out.empty()) return out;
    // Not every winhttp.dll carries its message table; these are its texts.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "The connection with the server was reset or terminated, or an incompatible SSL protocol was "
                   "encountered";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
        case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
        case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server response could not be parsed";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "An error occurred in the secure channel support";
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "The certificate authority is invalid or incorrect";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The certificate's CN name does not match the passed value";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The date in the certificate is invalid or has expired";
        case ERROR_WINHTTP_SECURE_INVALID_CERT: return "The certificate is invalid";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "The certificate has been revoked";
        default:
            return (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST ? "WinHTTP error " : "error ") +
                   std::to_string(code);
    }
}

bool closeInternet(HINTERNET h) { return WinHttpCloseHandle(h) != FALSE; }
bool isInternet(HINTERNET h) { return h != nullptr; }

// A WinHTTP session, connection or request handle.
using ScopedInternet = win::Scoped<HINTERNET, &closeInternet, &isInternet>;

// Workers whose loop has not ended yet.
std::atomic<int> liveWorkerCount{0};

// The handles of one exchange and the worker thread that makes its blocking
// calls, one at a time. Shared by the response and the worker, so that a
// worker still inside a call after the caller gave up keeps what it uses.
class Exchange {
public:
    // Fails when the system cannot start a thread.
    static Result<std::shared_ptr<Exchange>> start() {
        auto ex = std::make_shared<Exchange>();
        // Counted before it runs, so that a worker never goes uncounted.
        ++liveWorkerCount;
        try {
            std::thread([ex] { ex->loop(); }).detach();
        } catch (const std::exception& e) {  // std::system_error, or no memory for its state
            --liveWorkerCount;
            return fail(std::string("cannot start a worker thread: ") + e.what());
        }
        return ex;
    }

    // Runs `job` on the worker. False when the deadline passed first; the job
    // then finishes on its own and nothing more is run.
    bool run(std::function<void()> job, bool bounded, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        jobDone_ = false;
        cv_.notify_all();
        if (!bounded) {
            cv_.wait(lock, [this] { return jobDone_; });
            return true;
        }
        if (cv_.wait_until(lock, deadline, [this] { return jobDone_; })) return true;
        return false;
    }

    // The worker ends after its current job, if any, and closes the handles;
    // a job queued but not begun is dropped.
    void finish() {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }

    ScopedInternet session, connect, request;
    std::vector<char> buffer;  // body bytes read by the worker

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return quit_ || (job_ && !jobDone_); });
            // The caller has gone: whatever it queued last is not wanted.
            if (quit_) break;
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            job();
            lock.lock();
            jobDone_ = true;
            cv_.notify_all();
        }
        lock.unlock();
        // Close in reverse order of opening.
        request.reset();
        connect.reset();
        session.reset();
        --liveWorkerCount;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool jobDone_ = true;
    bool quit_ = false;
};

class WinHttpResponse final : public Response {
public:
    WinHttpResponse(std::string url, std::shared_ptr<Exchange> ex) : url_(std::move(url)), ex_(std::move(ex)) {}
    ~WinHttpResponse() override { ex_->finish(); }

    Status start(const Request& req) {
        stallMs_ = stallLimitOf(req);
        if (req.timeoutMs > 0) {
            hasDeadline_ = true;
            deadline_ = Clock::now() + std::chrono::milliseconds(clampTimeoutMs(req.timeoutMs));
        }
        // Redirects are followed here, not by WinHTTP, by the rules the host
        // client shares: each hop's URL is judged before it is asked.
        std::string url = withoutFragment(url_);
        for (int hop = 0;; ++hop) {
            Result<Target> target = crackUrl(url);
            if (!target) return std::unexpected(target.error());
            if (Status s = openHandles(*target); !s) return s;
            if (Status s = addHeaders(req); !s) return s;
            if (Status s = sendAndReceive(); !s) return s;
            if (Status s = readStatus(); !s) return s;
            const std::string location = queryText(WINHTTP_QUERY_LOCATION);
            if (!isFollowedRedirect(status_) || location.empty()) return ok();
            if (hop == kMaxRedirects) return failWith(tooManyRedirectsText());
            Result<std::string> next = redirectTarget(url, location, req);
            if (!next) return failWith(next.error().message);
            // The next hop gets handles of its own; the worker is idle between hops.
            ex_->request.reset();
            ex_->connect.reset();
            status_ = 0;
            statusText_.clear();
            contentLength_ = -1;
            url = std::move(*next);
        }
    }

    int status() const override { return status_; }
    std::string statusText() const override { return statusText_; }
    std::int64_t contentLength() const override { return contentLength_; }

    std::string header(const std::string& name) const override {
        std::optional<std::wstring> wname = win::toWide(name);
        if (!wname || name.empty()) return "";
        return queryText(WINHTTP_QUERY_CUSTOM, wname->c_str());
    }

    Result<std::size_t> read(void* buf, std::size_t n) override {
        if (error_) return fail(*error_);
        if (eof_ || n == 0) return 0;
        if (pastDeadline()) return sticky(ERROR_WINHTTP_TIMEOUT);
        if (Status s = armTimeouts(); !s) {
            error_ = s.error().message;  // sticky, as every failure of the exchange
            return std::unexpected(s.error());
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, block_));
        const auto began = Clock::now();
        DWORD got = 0;
        if (!hasDeadline_) {
            // Nothing to wait for but the stall limit, which WinHTTP's own
            // timeouts enforce: the read is made here, into the caller's buffer.
            if (!WinHttpReadData(ex_->request.get(), buf, want, &got)) return sticky(GetLastError());
        } else {
            // The worker reads into the exchange's own buffer: the caller's may
            // be gone by the time an abandoned call returns.
            auto job = std::make_shared<ReadJob>();
            job->want = want;
            std::shared_ptr<Exchange> ex = ex_;
            bool inTime = ex_->run(
                [ex, job] {
                    if (ex->buffer.size() < job->want) ex->buffer.resize(job->want);
                    if (!WinHttpReadData(ex->request.get(), ex->buffer.data(), job->want, &job->got))
                        job->err = GetLastError();
                },
                true, deadline_);
            if (!inTime) return sticky(ERROR_WINHTTP_TIMEOUT);
            if (job->err != 0) return sticky(job->err);
            got = job->got;
            if (got > 0) std::memcpy(buf, ex_->buffer.data(), got);
        }
        const auto took = Clock::now() - began;
        if (got == want && took < kQuickRead) block_ = std::min(block_ * 2, kMaxBlock);
        if (took > kSlowRead) block_ = std::max(block_ / 2, kMinBlock);
        if (got == 0) {
            if (contentLength_ >= 0 && received_ < contentLength_) {
                error_ = "GET " + url_ + ": transfer closed with " + std::to_string(contentLength_ - received_) +
                         " bytes remaining to read";
                return fail(*error_);
            }
            eof_ = true;
            return 0;
        }
        // Data that arrived after the deadline does not count.
        if (pastDeadline()) return sticky(ERROR_WINHTTP_TIMEOUT);
        received_ += got;
        return static_cast<std::size_t>(got);
    }

private:
    struct ReadJob {
        DWORD want = 0;
        DWORD got = 0;
        DWORD err = 0;
    };

    // What the URL names: the server, the path with its query, the port and
    // whether the line is secure.
    struct Target {
        std::wstring host;
        std::wstring object;
        INTERNET_PORT port = 0;
        bool secure = false;
    };

    Result<Target> crackUrl(const std::string& url) const {
        std::optional<std::wstring> wurl = win::toWide(url);
        if (!wurl) return failWith("the URL is not valid UTF-8");

        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (wurl->empty() || !WinHttpCrackUrl(wurl->c_str(), static_cast<DWORD>(wurl->size()), 0, &parts)) {
            return failCode(wurl->empty() ? ERROR_WINHTTP_INVALID_URL : GetLastError());
        }
        if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
            return failCode(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        }
        if (parts.dwHostNameLength == 0) return failCode(ERROR_WINHTTP_INVALID_URL);
        Target target;
        target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
        if (parts.lpszUrlPath) target.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        if (parts.lpszExtraInfo) target.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.object.empty()) target.object = L"/";
        target.port = parts.nPort;
        target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        return target;
    }

    // The session, connection and request handles of a GET of `target`.
    Status openHandles(const Target& target) {
        armedRequest_ = nullptr;  // a new request handle has no timeouts yet
        // No agent: like the host client, no User-Agent unless the caller gives one.
        if (!ex_->session)
            ex_->session.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
        if (!ex_->session) return failCode(GetLastError());
        ex_->connect.reset(WinHttpConnect(ex_->session.get(), target.host.c_str(), target.port, 0));
        if (!ex_->connect) return failCode(GetLastError());
        ex_->request.reset(WinHttpOpenRequest(ex_->connect.get(), L"GET", target.object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!ex_->request) return failCode(GetLastError());

        // Redirects are followed by start(), hop by hop.
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(ex_->request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
            return failCode(GetLastError());
        // The same bound on a response head as the host client's.
        DWORD headBytes = static_cast<DWORD>(kMaxHeadBytes);
        (void)WinHttpSetOption(ex_->request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headBytes,
                               sizeof headBytes);
        return ok();
    }

    Status addHeaders(const Request& req) {
        for (const auto& [name, value] : req.headers) {
            std::optional<std::wstring> line = win::toWide(name + ": " + value + "\r\n");
            if (!line) return failWith("header " + name + " is not valid UTF-8");
            if (!WinHttpAddRequestHeaders(ex_->request.get(), line->c_str(), static_cast<DWORD>(-1L),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                return failCode(GetLastError());
            }
        }
        return ok();
    }

    // Sends the request and waits for the response headers, on the worker and
    // within the deadline.
    Status sendAndReceive() {
        if (Status s = armTimeouts(); !s) return s;
        auto err = std::make_shared<DWORD>(0);
        HINTERNET h = ex_->request.get();
        bool inTime = ex_->run(
            [h, err] {
                if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
                    !WinHttpReceiveResponse(h, nullptr)) {
                    *err = GetLastError();
                }
            },
            hasDeadline_, deadline_);
        if (!inTime || pastDeadline()) return failCode(ERROR_WINHTTP_TIMEOUT);
        if (*err != 0) {
            // A redirect past the limit: say so as plainly as the host client does.
            if (*err == ERROR_WINHTTP_REDIRECT_FAILED) return failWith(describe(*err));
            if (*err == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return failWith(headTooLargeText());
            return failCode(*err);
        }
        return ok();
    }

    // The status line and the declared length of the body (none when chunked).
    Status readStatus() {
        // The bound on the head holds even where WinHTTP's own option is not
        // enforced (Wine): the head as received, status line included.
        DWORD rawSize = 0;
        (void)WinHttpQueryHeaders(ex_->request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                  WINHTTP_NO_OUTPUT_BUFFER, &rawSize, WINHTTP_NO_HEADER_INDEX);
        if (rawSize / sizeof(wchar_t) > kMaxHeadBytes) return failWith(headTooLargeText());
        DWORD code = 0, size = sizeof code;
        if (!WinHttpQueryHeaders(ex_->request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
            return failCode(GetLastError());
        }
        status_ = static_cast<int>(code);
        std::string reason = queryText(WINHTTP_QUERY_STATUS_TEXT);
        statusText_ = std::to_string(code);
        if (!reason.empty()) statusText_ += " " + reason;

        if (!isChunked(queryText(WINHTTP_QUERY_TRANSFER_ENCODING)))
            contentLength_ = declaredLength(queryText(WINHTTP_QUERY_CONTENT_LENGTH));
        return ok();
    }

    std::unexpected<Error> failWith(const std::string& detail) const { return fail("GET " + url_ + ": " + detail); }
    std::unexpected<Error> failCode(DWORD code) const { return failWith(explain(code)); }

    std::unexpected<Error> sticky(DWORD code) {
        error_ = "GET " + url_ + ": " + explain(code);
        return fail(*error_);
    }

    // A time-out before the deadline is the stall limit at work.
    std::string explain(DWORD code) const {
        DWORD r = reported(code);
        if (r == ERROR_WINHTTP_TIMEOUT && armedForStall_ && !pastDeadline()) {
            return "no data received for " + std::to_string(stallMs_) + " ms";
        }
        return describe(r);
    }

    // A call cut short by the deadline fails with whatever the socket said
    // (Wine: WSAETIMEDOUT); report it as the time-out it is.
    DWORD reported(DWORD code) const {
        return code == WSAETIMEDOUT || pastDeadline() ? static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT) : code;
    }

    bool pastDeadline() const { return hasDeadline_ && Clock::now() >= deadline_; }

    // Every WinHTTP timeout becomes the stall limit, or the time left when
    // that is shorter (0 would mean "none"). Without a deadline they never
    // change once set.
    Status armTimeouts() {
        if (!hasDeadline_ && armedRequest_ == ex_->request.get()) return ok();
        long long left = stallMs_;
        if (hasDeadline_) {
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (rest <= 0) return failCode(ERROR_WINHTTP_TIMEOUT);
            left = std::min<long long>(left, rest);
        }
        armedForStall_ = left == stallMs_;
        int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
        // Timeouts that did not take would leave the stall limit unenforced.
        if (!WinHttpSetTimeouts(ex_->request.get(), ms, ms, ms, ms)) return failCode(GetLastError());
        // Waiting for the response headers has a timeout of its own.
        DWORD wait = static_cast<DWORD>(ms);
        if (!WinHttpSetOption(ex_->request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait))
            return failCode(GetLastError());
        armedRequest_ = ex_->request.get();
        return ok();
    }

    std::string queryText(DWORD what, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) const {
        DWORD size = 0;
        // Asks for the size only: fails by design, GetLastError says how.
        (void)WinHttpQueryHeaders(ex_->request.get(), what, name, WINHTTP_NO_OUTPUT_BUFFER, &size,
                                  WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(ex_->request.get(), what, name, text.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return "";
        }
        text.resize(size / sizeof(wchar_t));
        return win::toUtf8(text);
    }

    std::string url_;
    std::shared_ptr<Exchange> ex_;
    std::int64_t stallMs_ = kDefaultStallLimitMs;
    bool armedForStall_ = true;  // the timeouts last set were the stall limit, not the time left
    HINTERNET armedRequest_ = nullptr;  // the request handle they were set on
    bool hasDeadline_ = false;
    Clock::time_point deadline_{};

    int status_ = 0;
    std::string statusText_;
    std::int64_t contentLength_ = -1;
    std::int64_t received_ = 0;
    DWORD block_ = kFirstBlock;  // what the next read asks for
    bool eof_ = false;
    std::optional<std::string> error_;
};

}  // namespace

int liveWorkers() { return liveWorkerCount.load(); }

Result<std::unique_ptr<Response>> get(const Request& request) {
    auto exchange = Exchange::start();
    if (!exchange) return wrap("GET " + request.url + ": ", exchange.error());
    auto response = std::make_unique<WinHttpResponse>(request.url, std::move(*exchange));
    if (Status s = response->start(request); !s) return std::unexpected(s.error());
    return std::unique_ptr<Response>(std::move(response));
}

}  // namespace nolt::http
