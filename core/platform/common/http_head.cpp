// The response heads of one hop, read line by line (the host client's header
// callback): status, declared length, Location, the size bound.
#include <cstdlib>

#include "core/platform/common/http_text.h"
#include "core/platform/http.h"

namespace nolt::http {

namespace {

using detail::lowered;

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string HeadReader::header(std::string_view name) const {
    const std::string key = lowered(name);
    for (const auto& [k, v] : fields_) {
        if (k == key) return v;
    }
    return "";
}

void HeadReader::beginHead(std::string_view statusLine) {
    // "HTTP/1.1 200 OK": the code, and the reason phrase exactly as sent.
    std::string_view line = trimmed(statusLine);
    const std::size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    const std::size_t sp2 = rest.find(' ');
    const std::string code(rest.substr(0, sp2));
    const std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
    status_ = std::atoi(code.c_str());
    statusText_ = reason.empty() ? code : code + " " + std::string(reason);
    contentLength_ = -1;
    seenLength_ = false;
    chunked_ = false;
    hasLocation_ = false;
    location_.clear();
    fields_.clear();
    inHead_ = true;
}

HeadReader::Step HeadReader::line(std::string_view data) {
    // A head begins only where the one before it ended: a line inside a head
    // that looks like a status line is one more line of that head.
    if (!inHead_) {
        headBytes_ = 0;
        beginHead(data);
        headBytes_ += data.size();
        return headBytes_ > kMaxHeadBytes ? Step::TooLarge : Step::More;
    }
    headBytes_ += data.size();
    if (headBytes_ > kMaxHeadBytes) return Step::TooLarge;
    if (trimmed(data).empty()) {
        inHead_ = false;
        // An interim (1xx) head is followed by another; any other ends the hop's heads.
        return status_ >= 100 && status_ < 200 ? Step::More : Step::Final;
    }
    const std::size_t colon = data.find(':');
    if (colon == std::string_view::npos) return Step::More;
    const std::string name = lowered(trimmed(data.substr(0, colon)));
    const std::string value(trimmed(data.substr(colon + 1)));
    if (name == "content-length") {
        // Two lengths that differ declare none.
        const std::int64_t len = declaredLength(value);
        contentLength_ = seenLength_ && len != contentLength_ ? -1 : len;
        seenLength_ = true;
    } else if (name == "transfer-encoding") {
        if (isChunked(value)) chunked_ = true;
    } else if (name == "location" && !hasLocation_) {
        // A redirect leads to the first one.
        hasLocation_ = true;
        location_ = value;
    }
    fields_.emplace_back(name, value);
    return Step::More;
}

}  // namespace nolt::http
