// The response heads of one hop as the host client reads them (HeadReader:
// status line, framing headers, Location, the size bound of each head, heads
// that begin only where the one before ended), the redirect rules and the
// framing and body rules both clients share. Input: the first byte picks the
// request's scheme (odd: https), the rest is the stream of head lines as the
// client receives them, split after each LF; a second part after a NUL byte
// is a Content-Length and a Transfer-Encoding value (split at the next NUL)
// and a body for readBody.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/http.h"
#include "fuzz/fuzz.h"

namespace {

using nolt::http::HeadReader;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trimmed(std::string_view s, std::string_view blanks) {
    while (!s.empty() && blanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && blanks.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// Plain digits without a sign or spaces that fit 63 bits, else -1.
void checkLength(std::string_view text) {
    const std::int64_t v = nolt::http::declaredLength(text);
    std::string_view digits = text;
    const bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!plain) {
        NOLT_FUZZ_CHECK(v == -1, text);
        return;
    }
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    const bool fits = digits.size() < 19 || (digits.size() == 19 && digits <= "9223372036854775807");
    NOLT_FUZZ_CHECK(fits ? v >= 0 && std::to_string(v) == digits : v == -1, text);
}

// A comma-separated list of codings, each possibly with parameters.
void checkCoding(std::string_view text) {
    bool model = false;
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view coding = rest.substr(0, comma);
        coding = trimmed(coding.substr(0, coding.find(';')), " \t");
        if (lowered(coding) == "chunked") model = true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    NOLT_FUZZ_CHECK(nolt::http::isChunked(text) == model, text);
}

// A body handed over in pieces of the sizes the input picks.
class PiecesResponse final : public nolt::http::Response {
public:
    explicit PiecesResponse(std::string_view body) : body_(body) {}
    int status() const override { return 200; }
    std::string statusText() const override { return "200 OK"; }
    std::int64_t contentLength() const override { return -1; }
    std::string header(const std::string&) const override { return ""; }
    nolt::Result<std::size_t> read(void* buf, std::size_t n) override {
        asked_ = std::max(asked_, n);
        std::size_t k = std::min({n, body_.size() - pos_, std::size_t{1} + pos_ % 7});
        std::copy_n(body_.data() + pos_, k, static_cast<char*>(buf));
        pos_ += k;
        return k;
    }
    std::size_t pos() const { return pos_; }

private:
    std::string_view body_;
    std::size_t pos_ = 0;
    std::size_t asked_ = 0;
};

void checkBody(std::string_view body, std::size_t limit) {
    PiecesResponse response(body);
    auto got = nolt::http::readBody(response, limit);
    NOLT_FUZZ_CHECK(got.has_value(), body);
    const std::size_t want = std::min(limit, body.size());
    NOLT_FUZZ_CHECK(*got == body.substr(0, want), body);
    // Nothing past the cap is read.
    NOLT_FUZZ_CHECK(response.pos() == want, body);
}

void checkHeads(bool secure, std::string_view stream) {
    const std::string url = secure ? "https://u.example/m" : "http://u.example/m";
    HeadReader reader;
    std::size_t headBytes = 0;
    bool atBoundary = true;  // the next line begins a head
    while (!stream.empty()) {
        const std::size_t lf = stream.find('\n');
        const std::string_view line = stream.substr(0, lf == std::string_view::npos ? stream.size() : lf + 1);
        stream.remove_prefix(line.size());
        const bool begins = atBoundary;
        headBytes = (begins ? 0 : headBytes) + line.size();
        atBoundary = false;
        const HeadReader::Step step = reader.line(line);
        NOLT_FUZZ_CHECK((step == HeadReader::Step::TooLarge) == (headBytes > nolt::http::kMaxHeadBytes), line);
        if (step == HeadReader::Step::TooLarge) return;
        // Only the empty line that ends a head ends it; an interim head is followed by another.
        const bool ends = !begins && trimmed(line, " \t\r\n").empty();
        const bool interim = reader.status() >= 100 && reader.status() < 200;
        NOLT_FUZZ_CHECK((step == HeadReader::Step::Final) == (ends && !interim), line);
        if (ends && interim) atBoundary = true;
        // The length is a declared one or none; a chunked body has none.
        const std::int64_t length = reader.contentLength();
        if (length >= 0) {
            NOLT_FUZZ_CHECK(nolt::http::declaredLength(reader.header("Content-Length")) == length,
                            reader.header("Content-Length"));
            NOLT_FUZZ_CHECK(!nolt::http::isChunked(reader.header("Transfer-Encoding")),
                            reader.header("Transfer-Encoding"));
        }
        if (step == HeadReader::Step::Final) {
            if (!nolt::http::isFollowedRedirect(reader.status()) || reader.location().empty()) return;
            // A hop from https leads only to https (or to a scheme no client speaks); never to http.
            auto next = nolt::http::redirectTarget(url, reader.location(), nolt::http::Request{});
            if (next) {
                NOLT_FUZZ_CHECK(next->find('#') == std::string::npos, *next);
                NOLT_FUZZ_CHECK(!secure || !lowered(*next).starts_with("http:"), reader.location(), *next);
            } else {
                NOLT_FUZZ_CHECK(secure, reader.location());
                NOLT_FUZZ_CHECK(next.error().message == nolt::http::insecureRedirectText(), next.error().message);
            }
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 200000) return 0;
    const std::string_view in = nolt::fuzz::asText(data, size);
    const auto [heads, rules] = nolt::fuzz::splitAtNul(in.substr(1));
    checkHeads((data[0] & 1) != 0, heads);
    const auto [length, more] = nolt::fuzz::splitAtNul(rules);
    const auto [coding, body] = nolt::fuzz::splitAtNul(more);
    checkLength(length);
    checkCoding(coding);
    checkBody(body, data[0] % 2 == 0 ? body.size() : data[0] % 64);
    return 0;
}
