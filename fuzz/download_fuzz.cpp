// The resuming download against a scripted model of a server: versions of
// the file with their validators (strong or weak ETag, a Last-Modified that
// is or is not a second before the Date, none), and per request the
// version the server holds and how the answer goes (whole, cut, 503, a
// failed connection, the Range ignored, chunked, a wrong Content-Range). The
// model honours Range and If-Range as RFC 9110 asks (a 416 for a range past
// the end). A run may start from a kept file. Properties: a download that
// succeeds holds exactly the version the server served last; a last answer
// that arrived whole makes the download succeed; a first attempt that fails
// before an answer is accepted leaves no file; every resume asks from the
// file's size under a strong validator, and a kept text that is no
// validator never reaches a request; the progress adds up to the file.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/download/download.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "fuzz/fuzz.h"

namespace {

using namespace nolt;

class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    unsigned word() { return byte() | (byte() << 8); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class Kind { StrongTag, WeakTag, StrongDate, WeakDate, None };

struct Version {
    std::string content;
    Kind kind = Kind::None;
    std::string etag, modified, date;
    // What a client may send back in If-Range for it ("" : nothing strong).
    std::string strong() const {
        if (kind == Kind::StrongTag) return etag;
        if (kind == Kind::StrongDate) return modified;
        return "";
    }
};

enum class Way { Clean, Cut, Unavailable, NoConnection, IgnoreRange, Chunked, WrongRange, ChunkedCut };

class ModelResponse final : public http::Response {
public:
    int code = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::int64_t declared = -1;
    std::int64_t cutAt = -1;  // the connection breaks after this many body bytes

    int status() const override { return code; }
    std::string statusText() const override { return std::to_string(code) + " " + reason; }
    std::int64_t contentLength() const override { return declared; }
    std::string header(const std::string& name) const override {
        for (const auto& [k, v] : headers) {
            if (k == name) return v;
        }
        return "";
    }
    Result<std::size_t> read(void* buf, std::size_t n) override {
        const std::size_t end = cutAt >= 0 ? static_cast<std::size_t>(cutAt) : body.size();
        if (pos_ >= end) {
            if (cutAt >= 0) return fail("model: connection cut");
            return 0;
        }
        const std::size_t k = std::min({n, end - pos_, std::size_t{777}});
        std::copy_n(body.data() + pos_, k, static_cast<char*>(buf));
        pos_ += k;
        return k;
    }

private:
    std::size_t pos_ = 0;
};

struct Seen {
    std::string range, ifRange;
    std::int64_t fileSize = -1;  // -1: no file
    bool whole = false;          // the answer completes the file as asked
    std::size_t version = 0;
};

std::int64_t fileSize(const std::string& path) {
    auto info = fs::stat(path);
    return info ? info->size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    Script in(data, size);
    static const std::string dest = paths::join(fs::tempDir(), "nolt-fuzz-download-" + std::to_string(getpid()));
    (void)fs::removeFile(dest);

    std::vector<Version> versions(1 + in.byte() % 3);
    for (std::size_t v = 0; v < versions.size(); ++v) {
        Version& ver = versions[v];
        ver.content.resize(in.word() % 3000);
        for (std::size_t i = 0; i < ver.content.size(); ++i) ver.content[i] = static_cast<char>((i * 31 + v * 101 + 7) & 0xff);
        ver.kind = static_cast<Kind>(in.byte() % 5);
        const std::string second = std::to_string(10 + v);
        ver.modified = "Sun, 06 Nov 1994 08:49:" + second + " GMT";
        switch (ver.kind) {
            case Kind::StrongTag: ver.etag = "\"v" + std::to_string(v) + "\""; break;
            case Kind::WeakTag: ver.etag = "W/\"same\""; break;  // weak tags may well repeat
            case Kind::StrongDate: ver.date = "Sun, 06 Nov 1994 08:50:00 GMT"; break;
            case Kind::WeakDate: ver.date = ver.modified; break;
            case Kind::None: ver.modified.clear(); break;
        }
        if (ver.kind == Kind::StrongTag || ver.kind == Kind::WeakTag) ver.modified.clear();
    }

    download::Options options;
    options.attempts = 1 + static_cast<int>(in.byte() % 5);
    options.sleep = [](std::int64_t) {};
    const unsigned keptChoice = in.byte() % 3;
    std::int64_t kept = 0;
    std::string keptValidator;
    if (keptChoice == 1) {
        // Bytes of a version under its validator, as an earlier run left them.
        const Version& ver = versions[in.byte() % versions.size()];
        kept = static_cast<std::int64_t>(in.word() % (ver.content.size() + 1));
        keptValidator = ver.strong();
        (void)fs::writeFile(dest, std::string_view(ver.content).substr(0, static_cast<std::size_t>(kept)));
    } else if (keptChoice == 2) {
        kept = 1 + in.byte();
        // A stale validator, or a kept text that is none (it must never reach a request).
        keptValidator = in.byte() % 2 == 0 ? "\"stale\"" : "\"st\r\nX-Injected: ale\"";
        (void)fs::writeFile(dest, std::string(static_cast<std::size_t>(kept), '#'));
    } else if (in.byte() % 8 == 0) {
        options.byteLimit = in.word() % 2000;
    }
    if (fileSize(dest) < 0) kept = 0;

    std::size_t current = 0;
    std::vector<Seen> seen;
    options.send = [&](const http::Request& req) -> Result<std::unique_ptr<http::Response>> {
        Seen s;
        for (const auto& [k, v] : req.headers) {
            if (k == "Range") s.range = v;
            if (k == "If-Range") s.ifRange = v;
        }
        s.fileSize = fileSize(dest);
        if (in.byte() % 4 == 0) current = (current + 1) % versions.size();
        s.version = current;
        const Version& ver = versions[current];
        const auto way = static_cast<Way>(in.byte() % 8);
        seen.push_back(s);
        if (way == Way::NoConnection) return fail("model: connection refused");
        auto r = std::make_unique<ModelResponse>();
        if (way == Way::Unavailable) {
            r->code = 503;
            r->reason = "Service Unavailable";
            return std::unique_ptr<http::Response>(std::move(r));
        }
        if (!ver.etag.empty()) r->headers.emplace_back("ETag", ver.etag);
        if (!ver.modified.empty()) r->headers.emplace_back("Last-Modified", ver.modified);
        if (!ver.date.empty()) r->headers.emplace_back("Date", ver.date);
        const std::int64_t total = static_cast<std::int64_t>(ver.content.size());
        std::int64_t from = -1;
        if (!s.range.empty() && way != Way::IgnoreRange) {
            // If-Range: a strong comparison of tags, or the date exactly.
            const bool current = s.ifRange.empty() || (!s.ifRange.starts_with("W/") && s.ifRange == ver.etag) ||
                                 (!ver.modified.empty() && s.ifRange == ver.modified);
            if (current) from = std::stoll(s.range.substr(6));
        }
        if (from >= total) {
            r->code = 416;
            r->reason = "Range Not Satisfiable";
            r->headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            r->declared = 0;
            seen.back().whole = from == total && s.fileSize == total;
            return std::unique_ptr<http::Response>(std::move(r));
        }
        if (from >= 0) {
            r->code = 206;
            r->reason = "Partial Content";
            const std::int64_t shown = way == Way::WrongRange ? from + 1 : from;
            r->headers.emplace_back("Content-Range", "bytes " + std::to_string(shown) + "-" +
                                                         std::to_string(total - 1) + "/" + std::to_string(total));
            r->body = ver.content.substr(static_cast<std::size_t>(from));
        } else {
            r->body = ver.content;
        }
        const bool chunked = way == Way::Chunked || way == Way::ChunkedCut;
        r->declared = chunked ? -1 : static_cast<std::int64_t>(r->body.size());
        if ((way == Way::Cut || way == Way::ChunkedCut)) r->cutAt = in.word() % (r->body.size() + 1);
        seen.back().whole = r->cutAt < 0 && way != Way::WrongRange;
        return std::unique_ptr<http::Response>(std::move(r));
    };

    std::int64_t progress = kept;
    bool begun = false;
    std::vector<std::string> reported;
    download::Hooks hooks;
    hooks.onBegin = [&](std::int64_t) {
        progress = 0;
        begun = true;
    };
    hooks.onBytes = [&](std::string_view bytes) { progress += static_cast<std::int64_t>(bytes.size()); };
    hooks.onValidator = [&](const std::string& v) { reported.push_back(v); };
    // A continued file goes on from all it holds.
    hooks.onResume = [&](std::uint64_t from) {
        NOLT_FUZZ_CHECK(static_cast<std::int64_t>(from) == progress && from == static_cast<std::uint64_t>(fileSize(dest)),
                        std::to_string(from), std::to_string(progress));
    };

    http::Request request;
    request.url = "http://model.invalid/file";
    const Status st = keptChoice == 0 ? download::fetchToFile(request, dest, 0644, options, hooks)
                                      : download::resumeToFile(request, dest, 0644, keptValidator, options, hooks);

    const std::int64_t finalSize = fileSize(dest);
    const std::string desc = "attempts " + std::to_string(options.attempts) + ", requests " +
                             std::to_string(seen.size()) + ", kept " + std::to_string(kept) + ", result " +
                             (st ? "ok" : st.error().message);
    NOLT_FUZZ_CHECK(!seen.empty() || st, desc);

    for (const Seen& s : seen) {
        if (s.range.empty()) continue;
        // A resume asks from the file's size, under a strong validator.
        NOLT_FUZZ_CHECK(s.fileSize > 0 && s.range == "bytes=" + std::to_string(s.fileSize) + "-", desc, s.range);
        NOLT_FUZZ_CHECK(!s.ifRange.empty() && !s.ifRange.starts_with("W/"), desc, s.ifRange);
        NOLT_FUZZ_CHECK(download::isUsableValidator(s.ifRange), desc, s.ifRange);
    }
    for (const std::string& v : reported) {
        bool strong = v.empty();
        for (const Version& ver : versions) strong = strong || v == ver.strong();
        NOLT_FUZZ_CHECK(strong, desc, v);
    }
    if (keptChoice == 0 && !seen.empty()) {
        // A first attempt that fails before an accepted answer leaves no file.
        const bool firstFailed = st ? false : seen.size() == 1 && !begun;
        if (firstFailed) NOLT_FUZZ_CHECK(finalSize == -1, desc);
    }
    if (!seen.empty() && seen.back().whole) NOLT_FUZZ_CHECK(st, desc);
    if (st && !seen.empty()) {
        // The file is the version the server served last, as far as it may be kept.
        const std::string& content = versions[seen.back().version].content;
        const std::string expected = content.substr(0, static_cast<std::size_t>(
                                                           std::min<std::uint64_t>(options.byteLimit, content.size())));
        auto got = fs::readFile(dest);
        NOLT_FUZZ_CHECK(got && *got == expected, desc);
        if (begun || keptChoice != 0) NOLT_FUZZ_CHECK(progress == finalSize, desc, std::to_string(progress));
    }
    (void)fs::removeFile(dest);
    return 0;
}
