// The launcher's and the updater's logs.
#pragma once

#include <string>
#include <string_view>

namespace nolt {

// Appends "<time stamp> <message>\r\n" to root\noltcs\client.log (launcher).
void appendClientLog(const std::string& root, const std::string& message);
// Appends "<time stamp> <message>\r\n" to root\noltcs\updates\updater.log (updater).
void appendUpdaterLog(const std::string& root, const std::string& message);
// Appends one log line to the file at logPath, creating its folder (with
// parents) first. Errors are ignored: the line is then lost. The message goes
// in as logText() makes it.
void appendLogLine(const std::string& logPath, const std::string& message);

// A message as a log takes it: valid UTF-8 (toValidUtf8) in which no
// character can end the line or change how it shows, since a message may
// quote what a server, a manifest or a file sent. Control characters are
// escaped: "\r", "\n" and "\t" by those names, the other C0 ones and DEL as
// "\xHH"; the C1 controls and the line and paragraph separators (U+0080 to
// U+009F, U+2028, U+2029) as "\uHHHH". Everything else stays as it is.
std::string logText(std::string_view message);

}  // namespace nolt
