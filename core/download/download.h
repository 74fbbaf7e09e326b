// A GET into a file that survives a bad line. When an attempt breaks off
// after the response was accepted (a reset, a cut body, a stall), the next
// attempt asks for the rest with "Range: bytes=<have>-" and, when the first
// response named a validator, "If-Range". Only a 206 whose Content-Range
// starts at <have> and runs to the end of the same total continues the file;
// any other 2xx answer starts it over from byte 0. A few attempts with a
// growing pause; when all of them fail, the last attempt's error is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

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
};

struct Hooks {
    // The error for a status that is not accepted (outside 200..299). On the
    // first attempt it ends the download at once, before the file exists.
    std::function<Error(const http::Response&)> statusError;
    // The file starts from byte 0 (first attempt or a start over), with the
    // declared length of the body (-1 when none).
    std::function<void(std::int64_t total)> onBegin;
    // Bytes that are about to be written, in order.
    std::function<void(std::size_t)> onBytes;
};

// GETs `request.url` (its headers, no body) into `destination`, created
// read-write and truncated with `perm` once the first status is accepted. The
// first attempt's exchange failing before an accepted status returns that
// error unchanged. A failed download leaves the partial file behind.
Status fetchToFile(const http::Request& request, const std::string& destination, int perm, const Options& options,
                   const Hooks& hooks);

// "bytes <first>-<last>/<total>" → first, last and total; false otherwise.
bool parseContentRange(const std::string& value, std::int64_t& first, std::int64_t& last, std::int64_t& total);

}  // namespace nolt::download
