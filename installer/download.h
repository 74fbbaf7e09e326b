// Base client download (installation step 1): the HTTP download into a file
// with the one-line progress display, and the size formatter the pipeline
// also uses for its own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/download/download.h"
#include "core/support/result.h"

namespace nolt::installer {

// Where console output goes; the default is standard output (ui::writeOut).
// Tests pass their own sink to see the exact bytes.
using OutputSink = std::function<void(std::string_view)>;
OutputSink consoleSink();

// "%.1f KB" below 1048576 bytes, else "%.1f MB".
std::string humanBytes(std::int64_t n);

// Counts the bytes of a download and redraws the progress line in place.
struct progressWriter {
    std::int64_t total = -1;  // declared length; 0 or less means unknown
    std::int64_t done = 0;
    std::int64_t last = -1;   // the percentage printed last
    OutputSink out;
    std::size_t widest = 0;   // the longest line drawn so far, in characters

    // Redraws the line with `text`, padded with spaces to `widest` so that a
    // shorter text ("1.0 MB" after "1023.9 KB") leaves nothing of the longer one.
    void draw(const std::string& text);

    // Takes one chunk's size; returns it. Never fails.
    std::size_t Write(std::size_t n);
};

// GET url into destination (created only once the status is accepted). No
// overall time limit, but an attempt fails after the stall limit without a
// byte; a body that breaks off is resumed (see core/download). Errors: the
// HTTP client's, "HTTP <status text>" for a status outside 200..299, the
// file's; after failed resumes, the last attempt's. A failed download leaves
// the partial file behind. Before the file is written its volume must hold
// the declared length: "not enough disk space: need <n>, <m> free on <drive>".
// The volume a path lies on, for messages: "C:" for C:\..., the server and
// share of a UNC path, else the path itself.
std::string volumeOf(const std::string& path);

Status downloadFile(const std::string& url, const std::string& destination, const OutputSink& out = consoleSink(),
                    const download::Options& options = {});

}  // namespace nolt::installer
