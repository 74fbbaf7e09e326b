// The launcher's and the updater's logs.
#pragma once

#include <string>

namespace nolt {

// Appends "<time stamp> <message>\r\n" to root\noltcs\client.log (launcher).
void appendClientLog(const std::string& root, const std::string& message);
// Appends "<time stamp> <message>\r\n" to root\noltcs\updates\updater.log (updater).
void appendUpdaterLog(const std::string& root, const std::string& message);
// Appends one log line to the file at logPath, creating its folder (with
// parents) first. Errors are ignored: the line is then lost.
void appendLogLine(const std::string& logPath, const std::string& message);

}  // namespace nolt
