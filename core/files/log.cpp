/*
 * Turns a message into a single line of valid UTF-8 and appends it, with a time stamp, to a log
 * file. The client and updater functions only choose the path under the root; appendLogLine does
 * the work and passes the message through logText. The file is opened and closed for each line, so
 * no handle is kept between calls.
 */
#include "core/files/log.h"

#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/text/text.h"

namespace nolt {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes exactly `digits` hex digits, highest first: 0x1B with two digits gives 1 at shift 4 and B
// at shift 0, so "\x1B".
void appendEscaped(std::string& out, char kind, unsigned value, int digits) {
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string logText(std::string_view message) {
    // Must come before the loop, whose tests for 0xC2 and 0xE2 rely on these bytes starting whole
    // characters.
    const std::string text = text::toValidUtf8(message);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscaped(out, 'x', c, 2);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F (valid UTF-8: the second byte is 0x80..0x9F).
            appendEscaped(out, 'u', static_cast<unsigned char>(text[i + 1]), 4);
            // Steps over the second byte, which would otherwise be copied alone as invalid UTF-8.
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            appendEscaped(out, 'u', 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, 4);
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void appendLogLine(const std::string& logPath, const std::string& message) {
    (void)fs::makeDirs(paths::dir(logPath), 0755);
    // A message may quote what a server or a file sent (a status text, a name):
    // the log stays UTF-8, one line per message, whatever those bytes were.
    const std::string line = timeStamp() + " " + logText(message) + "\r\n";
    auto file = fs::open(logPath, fs::OpenMode::Append, 0644);
    if (!file) return;
    (void)(*file)->write(line.data(), line.size());
    (void)(*file)->close();
}

void appendClientLog(const std::string& root, const std::string& message) {
    appendLogLine(paths::join(root, "noltcs", "client.log"), message);
}

void appendUpdaterLog(const std::string& root, const std::string& message) {
    appendLogLine(paths::join(root, "noltcs", "updates", "updater.log"), message);
}

}  // namespace nolt
