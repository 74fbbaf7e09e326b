#include "updater/backups.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/files/replace.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/settings/json_rules.h"
#include "updater/apply.h"
#include "updater/journal.h"

namespace nolt::updater {

namespace {

constexpr std::string_view kBackupPrefix = "backup-";

// The versions noltcs\updates\applied.json names, oldest first.
std::vector<std::string> appliedVersions(const std::string& recordPath) {
    std::vector<std::string> applied;
    if (auto info = fs::lstat(recordPath); info && info->isLink) (void)fs::removeFile(recordPath);
    if (auto text = fs::readFile(recordPath)) {
        auto value = json::parse(*text);
        if (value && value->is_object() && value->contains("versions") && (*value)["versions"].is_array()) {
            for (const auto& v : (*value)["versions"]) {
                if (v.is_string()) applied.push_back(v.get<std::string>());
            }
        }
    }
    return applied;
}

}  // namespace

std::vector<std::string> backupsOldestFirst(const std::string& root, const std::string& keep) {
    const std::string folder = updatesDir(root);
    const std::vector<std::string> applied = appliedVersions(paths::join(folder, "applied.json"));
    std::vector<std::string> unknown, known;
    for (const fs::DirEntry& e : fs::listDir(folder).value_or(std::vector<fs::DirEntry>{})) {
        if (!(e.isDir || e.isLink) || !e.name.starts_with(kBackupPrefix) || e.name == keep) continue;
        const std::string of = e.name.substr(kBackupPrefix.size());
        (std::find(applied.begin(), applied.end(), of) == applied.end() ? unknown : known).push_back(e.name);
    }
    std::sort(known.begin(), known.end(), [&](const std::string& a, const std::string& b) {
        auto at = [&](const std::string& n) { return std::find(applied.begin(), applied.end(), n.substr(kBackupPrefix.size())); };
        return at(a) < at(b);
    });
    unknown.insert(unknown.end(), known.begin(), known.end());
    return unknown;
}

// The order of application is recorded in noltcs\updates\applied.json
// ({"versions": [oldest, ..., newest]}); a backup folder of a version it does
// not name predates the record and counts as older than every version it
// names, once it names enough of them to judge.
void pruneBackups(const std::string& root, const std::string& version) {
    const std::string folder = updatesDir(root);
    const std::string recordPath = paths::join(folder, "applied.json");
    std::vector<std::string> applied = appliedVersions(recordPath);
    const std::string name = sanitizeVersion(version);
    std::erase(applied, name);
    applied.push_back(name);
    if (applied.size() > kKeptBackups) applied.erase(applied.begin(), applied.end() - kKeptBackups);
    json::Value record = json::Value::object();
    record["versions"] = applied;
    removeLeftoverTemps(folder);
    (void)writeFileReplacing(recordPath, json::writeValue(record), 0644);

    if (applied.size() < kKeptBackups) return;
    auto entries = fs::listDir(folder);
    if (!entries) return;
    for (const fs::DirEntry& e : *entries) {
        if (!(e.isDir || e.isLink) || !e.name.starts_with(kBackupPrefix)) continue;
        const std::string of = e.name.substr(kBackupPrefix.size());
        // (removeAll() removes a link itself, never what it points to.)
        if (std::find(applied.begin(), applied.end(), of) == applied.end())
            (void)fs::removeAll(paths::join(folder, e.name));
    }
}

}  // namespace nolt::updater
