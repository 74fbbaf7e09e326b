#include "core/files/log.h"

#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/text/text.h"

namespace nolt {

void appendLogLine(const std::string& logPath, const std::string& message) {
    (void)fs::makeDirs(paths::dir(logPath), 0755);
    // A message may quote what a server or a file sent (a status text, a name):
    // the log stays UTF-8 whatever those bytes were.
    const std::string line = timeStamp() + " " + text::toValidUtf8(message) + "\r\n";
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
