// HTTP client on WinHTTP (synchronous). WinHTTP has per-operation timeouts
// only, so the one deadline of a request is turned into the remaining time
// before every blocking call, and checked again after it.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>

#include "core/platform/http.h"
#include "core/platform/windows/utf16.h"

namespace nolt::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kMaxRedirects = 10;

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

struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

class WinHttpResponse final : public Response {
public:
    explicit WinHttpResponse(std::string url) : url_(std::move(url)) {}

    Status start(const Request& req) {
        if (req.timeoutMs > 0) {
            hasDeadline_ = true;
            deadline_ = Clock::now() + std::chrono::milliseconds(clampTimeoutMs(req.timeoutMs));
        }
        std::optional<std::wstring> wurl = win::toWide(url_);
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
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring object;
        if (parts.lpszUrlPath) object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (object.empty()) object = L"/";
        bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

        // No agent: like the host client, no User-Agent unless the caller gives one.
        session_.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session_.h) return failCode(GetLastError());
        connect_.h = WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0);
        if (!connect_.h) return failCode(GetLastError());
        request_.h = WinHttpOpenRequest(connect_.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
        if (!request_.h) return failCode(GetLastError());

        // Redirects: the default policy (never from https to http), at most 10.
        DWORD maxRedirects = kMaxRedirects;
        WinHttpSetOption(request_.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects, sizeof maxRedirects);

        for (const auto& [name, value] : req.headers) {
            std::optional<std::wstring> line = win::toWide(name + ": " + value + "\r\n");
            if (!line) return failWith("header " + name + " is not valid UTF-8");
            if (!WinHttpAddRequestHeaders(request_.h, line->c_str(), static_cast<DWORD>(-1L),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
                return failCode(GetLastError());
            }
        }

        if (Status s = armTimeouts(); !s) return s;
        if (!WinHttpSendRequest(request_.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            return failCode(GetLastError());
        }
        if (Status s = armTimeouts(); !s) return s;
        if (!WinHttpReceiveResponse(request_.h, nullptr)) {
            DWORD err = GetLastError();
            // A redirect past the limit: say so as plainly as the host client does.
            if (err == ERROR_WINHTTP_REDIRECT_FAILED) return failWith(describe(err) + "");
            return failCode(err);
        }
        if (pastDeadline()) return failCode(ERROR_WINHTTP_TIMEOUT);

        DWORD code = 0, size = sizeof code;
        if (!WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
            return failCode(GetLastError());
        }
        status_ = static_cast<int>(code);
        std::string reason = queryText(WINHTTP_QUERY_STATUS_TEXT);
        statusText_ = std::to_string(code);
        if (!reason.empty()) statusText_ += " " + reason;

        std::string te = queryText(WINHTTP_QUERY_TRANSFER_ENCODING);
        for (char& c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string cl = queryText(WINHTTP_QUERY_CONTENT_LENGTH);
        if (te.find("chunked") == std::string::npos && !cl.empty()) {
            char* end = nullptr;
            long long v = std::strtoll(cl.c_str(), &end, 10);
            if (end && *end == '\0' && v >= 0) contentLength_ = v;
        }
        return ok();
    }

    int status() const override { return status_; }
    std::string statusText() const override { return statusText_; }
    std::int64_t contentLength() const override { return contentLength_; }

    Result<std::size_t> read(void* buf, std::size_t n) override {
        if (error_) return fail(*error_);
        if (eof_ || n == 0) return 0;
        if (pastDeadline()) return sticky(ERROR_WINHTTP_TIMEOUT);
        if (Status s = armTimeouts(); !s) return sticky(ERROR_WINHTTP_TIMEOUT);
        DWORD avail = 0;
        if (!WinHttpQueryDataAvailable(request_.h, &avail)) return sticky(GetLastError());
        DWORD got = 0;
        if (avail > 0) {
            DWORD want = static_cast<DWORD>(std::min<std::size_t>({n, avail, 1u << 30}));
            if (!WinHttpReadData(request_.h, buf, want, &got)) return sticky(GetLastError());
        }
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
    std::unexpected<Error> failWith(const std::string& detail) const { return fail("GET " + url_ + ": " + detail); }
    std::unexpected<Error> failCode(DWORD code) const { return failWith(describe(reported(code))); }

    std::unexpected<Error> sticky(DWORD code) {
        error_ = "GET " + url_ + ": " + describe(reported(code));
        return fail(*error_);
    }

    // A call cut short by the deadline fails with whatever the socket said
    // (Wine: WSAETIMEDOUT); report it as the time-out it is.
    DWORD reported(DWORD code) const {
        return code == WSAETIMEDOUT || pastDeadline() ? static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT) : code;
    }

    bool pastDeadline() const { return hasDeadline_ && Clock::now() >= deadline_; }

    // Every WinHTTP timeout becomes the time left (0 would mean "none").
    Status armTimeouts() {
        if (!hasDeadline_) return ok();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return failCode(ERROR_WINHTTP_TIMEOUT);
        int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
        WinHttpSetTimeouts(request_.h, ms, ms, ms, ms);
        // Waiting for the response headers has a timeout of its own.
        DWORD wait = static_cast<DWORD>(ms);
        WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
        return ok();
    }

    std::string queryText(DWORD what) {
        DWORD size = 0;
        WinHttpQueryHeaders(request_.h, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request_.h, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return "";
        }
        text.resize(size / sizeof(wchar_t));
        return win::toUtf8(text);
    }

    std::string url_;
    Handle session_, connect_, request_;
    bool hasDeadline_ = false;
    Clock::time_point deadline_{};

    int status_ = 0;
    std::string statusText_;
    std::int64_t contentLength_ = -1;
    std::int64_t received_ = 0;
    bool eof_ = false;
    std::optional<std::string> error_;
};

}  // namespace

Result<std::unique_ptr<Response>> get(const Request& request) {
    auto response = std::make_unique<WinHttpResponse>(request.url);
    if (Status s = response->start(request); !s) return std::unexpected(s.error());
    return std::unique_ptr<Response>(std::move(response));
}

}  // namespace nolt::http
