// A GET into a file that survives a bad line. When an attempt breaks off
// after the response was accepted (a reset, a cut body, a stall), the next
// attempt asks for the rest with "Range: bytes=<have>-" and "If-Range" with
// the strong validator of the answer the file came from (a strong ETag, or a
// Last-Modified at least a second before the answer's Date); without one it
// starts over from byte 0. Only a 206 whose Content-Range starts at <have>
// and runs to the end of the same total continues the file; a 416 or an
// unusable 206 makes the next attempt start from byte 0 (unless the file is
// already whole); any other 2xx answer starts it over at once. A few attempts
// with a growing pause; when all of them fail, the last attempt's error is
// returned.
//
// A file may also be continued across runs: resumeToFile() takes a file that
// holds the first bytes of the body and the validator they were fetched
// under, which Hooks::onValidator reports whenever the file starts over. A
// validator goes into a request only when it is a strong ETag or an HTTP-date
// (isUsableValidator), whoever kept it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/http.h"
#include "core/support/result.h"

namespace nolt::download {

struct Options {
    int attempts = 5;
    std::int64_t firstPauseMs = 1000;  // before the second attempt; doubled for each later one
    std::int64_t stallLimitMs = http::kDefaultStallLimitMs;
    // One limit for all attempts and pauses together; 0: none.
    std::int64_t timeoutMs = 0;
    // The file holds at most this many bytes; what follows is not read.
    std::uint64_t byteLimit = std::numeric_limits<std::uint64_t>::max();
    // How a pause between attempts is waited out; empty: clock::sleepMs.
    std::function<void(std::int64_t ms)> sleep;
    // How a request is sent; empty: http::get. Lets a model of a server stand in.
    std::function<Result<std::unique_ptr<http::Response>>(const http::Request&)> send;
};

struct Hooks {
    // The error for a status that is not accepted (outside 200..299). On the
    // first attempt it ends the download at once, before the file exists.
    std::function<Error(const http::Response&)> statusError;
    // The file starts from byte 0 (first attempt or a start over), with the
    // declared length of the body (-1 when none).
    std::function<void(std::int64_t total)> onBegin;
    // Bytes that are about to be written, in order.
    std::function<void(std::string_view bytes)> onBytes;
    // A 206 continues the file at `from` (its size) instead of starting it over.
    std::function<void(std::uint64_t from)> onResume;
    // An answer was accepted, before the file is opened: `total` is the whole
    // body's declared length (-1 when none) and `have` the bytes the file
    // keeps of it. An error ends the download at once, nothing written (the
    // caller checks that the disk holds what is coming).
    std::function<Status(std::int64_t total, std::uint64_t have)> beforeBody;
    // The strong validator the file's bytes now belong to ("" when the answer
    // named none): called when the file starts over, after it was emptied and
    // before a byte of the new body is written.
    std::function<void(const std::string& validator)> onValidator;
};

// GETs `request.url` (its headers, no body) into `destination`, created
// read-write and truncated with `perm` once the first status is accepted. The
// first attempt's exchange failing before an accepted status returns that
// error unchanged. A failed download leaves the partial file behind.
Status fetchToFile(const http::Request& request, const std::string& destination, int perm, const Options& options,
                   const Hooks& hooks);

// fetchToFile for a `destination` that may already hold the first bytes of
// the body, fetched under the strong validator `validator`: the first attempt
// asks for the rest from the file's size. Without such a file, or without a
// usable validator (one that isUsableValidator refuses is dropped), it is
// fetchToFile: the file starts from byte 0.
Status resumeToFile(const http::Request& request, const std::string& destination, int perm,
                    const std::string& validator, const Options& options, const Hooks& hooks);

// A Content-Range value: "bytes <first>-<last>/<total>", or "bytes */<total>"
// (the answer to a range that cannot be served), where first and last are -1.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// What a later request may carry in If-Range for the body of `response`: a
// strong ETag, else a strong Last-Modified; "" when the answer has neither
// (an ETag that is weak or not a valid entity tag names none).
std::string strongValidator(const http::Response& response);

// Whether `text` may be sent in If-Range: a strong entity tag as RFC 9110
// writes it (a double quote, visible ASCII or bytes from 0x80 on other than a
// double quote, a double quote) or an HTTP-date (parseHttpDate). Nothing
// else, so that no kept text can add to or change a request's headers.
bool isUsableValidator(std::string_view text);

// An HTTP-date (IMF-fixdate, the obsolete RFC 850 form, or asctime's) as
// seconds since 1970-01-01 00:00:00 UTC; nullopt when it is none of them.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace nolt::download
