// HTTP client on libcurl's multi interface. The body is pulled by read(): curl
// is paused whenever the internal buffer holds about 1 MiB that the caller has
// not taken yet, so a body of any size streams through bounded memory. curl
// receives in large blocks (kReceiveBlock) straight into that buffer.
//
// Redirects are followed here, hop by hop, by the rules the Windows client
// shares (common/http_redirect.cpp), not by curl: each hop is a transfer of
// its own.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/platform/common/http_text.h"
#include "core/platform/http.h"

namespace nolt::http {

namespace {

constexpr std::size_t kBufferCap = 1 << 20;
// What curl asks the socket for at once (its default is 16 KiB).
constexpr long kReceiveBlock = 512 * 1024;

// libcurl's global setup has to be done before any handle is made. call_once lets threads that
// come at the same time wait until it is finished.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters for unique_ptr over libcurl's objects.
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { (void)curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Strips blanks at both ends and the line end: " 12\r\n" becomes "12". A string of nothing but
// blanks comes back empty.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    std::size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

class CurlResponse final : public Response {
public:
    explicit CurlResponse(std::string url) : url_(std::move(url)) { errbuf_[0] = '\0'; }

    // The transfer leaves the multi handle before the members go (easy_ first).
    ~CurlResponse() override {
        if (added_) (void)curl_multi_remove_handle(multi_.get(), easy_.get());
    }

    Status start(const Request& req) {
        globalInit();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) return fail("GET " + url_ + ": cannot initialise libcurl");
        bool ownAccept = false;
        for (const auto& [name, value] : req.headers) {
            // "Name;" is curl's way of sending a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist* next = curl_slist_append(headers_.get(), line.c_str());
            if (!next) return fail("GET " + url_ + ": out of memory");
            (void)headers_.release();  // now part of `next`
            headers_.reset(next);
            if (detail::equalsNoCase(name, "accept")) ownAccept = true;
        }
        // curl sends "Accept: */*" by itself; "Accept:" removes it, so only a
        // caller's own Accept goes out, as with WinHTTP.
        if (!ownAccept) {
            curl_slist* next = curl_slist_append(headers_.get(), "Accept:");
            if (!next) return fail("GET " + url_ + ": out of memory");
            (void)headers_.release();  // now part of `next`
            headers_.reset(next);
        }
        stallLimit_ = std::chrono::milliseconds(stallLimitOf(req));
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
        curl_easy_setopt(easy_.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy_.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_.get(), CURLOPT_BUFFERSIZE, kReceiveBlock);
        curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, errbuf_);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &CurlResponse::onHeader);
        curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &CurlResponse::onBody);
        curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
        if (req.timeoutMs > 0) {
            deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(clampTimeoutMs(req.timeoutMs));
            hasDeadline_ = true;
        }

        // The fragment belongs to the client; no request carries it.
        std::string url = withoutFragment(url_);
        for (int hop = 0;; ++hop) {
            if (Status s = runHop(url); !s) return s;
            if (!isFollowedRedirect(status_) || head_.location().empty()) return ok();
            if (hop == kMaxRedirects) return fail("GET " + url_ + ": " + tooManyRedirectsText());
            Result<std::string> next = redirectTarget(url, head_.location(), req);
            if (!next) return fail("GET " + url_ + ": " + next.error().message);
            // The redirect's own body is not wanted: its transfer ends here.
            (void)curl_multi_remove_handle(multi_.get(), easy_.get());
            added_ = false;
            url = std::move(*next);
        }
    }

    int status() const override { return status_; }
    std::string statusText() const override { return statusText_; }
    std::int64_t contentLength() const override { return head_.contentLength(); }
    std::string header(const std::string& name) const override { return head_.header(name); }

    Result<std::size_t> read(void* out, std::size_t n) override {
        if (n == 0) return 0;
        // The stall clock runs while the caller waits, not while it works.
        lastActivity_ = std::chrono::steady_clock::now();
        for (;;) {
            if (pos_ < buf_.size()) {
                std::size_t k = std::min(n, buf_.size() - pos_);
                std::memcpy(out, buf_.data() + pos_, k);
                pos_ += k;
                if (pos_ == buf_.size()) {
                    buf_.clear();
                    pos_ = 0;
                }
                return k;
            }
            if (done_) {
                if (result_ != CURLE_OK) return fail(errorText());
                return 0;
            }
            if (paused_) {
                paused_ = false;
                // May call onBody at once with the data that was held back.
                CURLcode rc = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
                if (rc != CURLE_OK) finish(rc);
                continue;
            }
            if (Status s = step(); !s) return std::unexpected(s.error());
            if (!done_ && !paused_ && pos_ >= buf_.size()) {
                if (Status s = wait(); !s) return std::unexpected(s.error());
            }
        }
    }

private:
    // One request of the exchange: runs until the answer's final head is in
    // (or the transfer ends) and takes its status.
    Status runHop(const std::string& url) {
        // Without a scheme curl would guess "http://"; a URL must say what it is.
        std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
        CURLUcode uc = parsed ? curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
        parsed.reset();
        if (uc != CURLUE_OK) return fail("GET " + url_ + ": " + curl_url_strerror(uc));
        head_ = HeadReader();
        headersFinal_ = false;
        done_ = false;
        paused_ = false;
        result_ = CURLE_OK;
        buf_.clear();
        pos_ = 0;
        errbuf_[0] = '\0';
        lastActivity_ = std::chrono::steady_clock::now();
        curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
        if (hasDeadline_) {
            // curl's own limit for this hop: what is left of the exchange's.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            curl_easy_setopt(easy_.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
        }
        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
            return fail("GET " + url_ + ": cannot start the transfer");
        added_ = true;

        // Run until the final response's headers are in (or the exchange ends).
        for (;;) {
            if (Status s = step(); !s) return s;
            if (headersFinal_ || done_) break;
            if (Status s = wait(); !s) return s;
        }
        // Once the final headers are in, a failure later on belongs to the body: read() reports it.
        if (done_ && result_ != CURLE_OK && !headersFinal_) return fail(errorText());
        status_ = head_.status();
        statusText_ = head_.statusText();
        if (status_ == 0) {
            long code = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
            status_ = static_cast<int>(code);
            statusText_ = std::to_string(code);
        }
        return ok();
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* r = static_cast<CurlResponse*>(self);
        const std::size_t n = size * count;
        r->lastActivity_ = std::chrono::steady_clock::now();
        if (r->headersFinal_) return n;  // trailers of a chunked body
        switch (r->head_.line(std::string_view(data, n))) {
            case HeadReader::Step::Final: r->headersFinal_ = true; break;
            case HeadReader::Step::More: break;
            // Anything but n makes curl end the transfer.
            case HeadReader::Step::TooLarge: r->refused_ = headTooLargeText(); return 0;
        }
        return n;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto* r = static_cast<CurlResponse*>(self);
        std::size_t n = size * count;
        // Counts only what the caller has not taken yet. With 1048575 bytes waiting, a piece of
        // 16384 is still accepted and makes 1064959; the next one pauses the transfer.
        if (r->buf_.size() - r->pos_ >= kBufferCap) {
            // Full: curl keeps this piece and hands it over again after the pause.
            r->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        r->buf_.append(data, n);
        r->lastActivity_ = std::chrono::steady_clock::now();
        return n;
    }

    // Lets curl do what it can without waiting.
    Status step() {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_.get(), &running);
        if (mc != CURLM_OK) return fail("GET " + url_ + ": " + curl_multi_strerror(mc));
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) finish(msg->data.result);
        }
        // curl enforces the limit itself; this only guarantees it if curl does not.
        const auto now = std::chrono::steady_clock::now();
        if (!done_ && hasDeadline_ && now >= deadline_) finish(CURLE_OPERATION_TIMEDOUT);
        if (!done_ && !paused_ && now - lastActivity_ >= stallLimit_) {
            stalled_ = true;
            finish(CURLE_OPERATION_TIMEDOUT);
        }
        return ok();
    }

    // Waits for the socket or curl's own timer.
    Status wait() {
        CURLMcode mc = curl_multi_poll(multi_.get(), nullptr, 0, 200, nullptr);
        if (mc != CURLM_OK) return fail("GET " + url_ + ": " + curl_multi_strerror(mc));
        return ok();
    }

    // The first result stands. A later one, such as curl's own report after a timeout found by
    // step(), must not replace it.
    void finish(CURLcode rc) {
        if (done_) return;
        done_ = true;
        result_ = rc;
    }

    std::string errorText() const {
        // The error buffer says more ("Failed to connect to ... : Couldn't connect to server").
        if (!refused_.empty()) return "GET " + url_ + ": " + refused_;
        // curl's own bound on one header line (it refuses a larger one as out of memory).
        if (result_ == CURLE_OUT_OF_MEMORY && !headersFinal_) return "GET " + url_ + ": " + headTooLargeText();
        if (stalled_) {
            return "GET " + url_ + ": no data received for " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stallLimit_).count()) + " ms";
        }
        std::string detail = trimmed(errbuf_);
        if (detail.empty()) detail = curl_easy_strerror(result_);
        return "GET " + url_ + ": " + detail;
    }

    std::string url_;
    // Declared so that they go in the order easy_, multi_, headers_ (the
    // transfer uses the header list to its end).
    std::unique_ptr<curl_slist, ListFree> headers_;
    std::unique_ptr<CURLM, MultiCleanup> multi_;
    std::unique_ptr<CURL, EasyCleanup> easy_;
    bool added_ = false;  // easy_ is a transfer of multi_
    // curl writes here during the transfer, so it has to live as long as the easy handle.
    char errbuf_[CURL_ERROR_SIZE];

    std::chrono::steady_clock::time_point deadline_{};
    bool hasDeadline_ = false;

    HeadReader head_;
    int status_ = 0;
    std::string statusText_;
    bool headersFinal_ = false;
    std::string refused_;  // why onHeader ended the exchange

    std::chrono::steady_clock::duration stallLimit_{};
    std::chrono::steady_clock::time_point lastActivity_{};
    bool stalled_ = false;

    // The bytes from pos_ to the end are those received but not yet taken; pos_ never goes beyond
    // the size.
    std::string buf_;
    std::size_t pos_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

int liveWorkers() { return 0; }  // the transfer runs on the caller's thread

Result<std::unique_ptr<Response>> get(const Request& request) {
    auto response = std::make_unique<CurlResponse>(request.url);
    // When start() fails, the half-built response is destroyed on return, which releases the curl
    // handles it had already made.
    if (Status s = response->start(request); !s) return std::unexpected(s.error());
    return std::unique_ptr<Response>(std::move(response));
}

}  // namespace nolt::http
