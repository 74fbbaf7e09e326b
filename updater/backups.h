// The backup folders of applied versions in root\noltcs\updates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nolt::updater {

// How many applied versions keep their backup folder.
inline constexpr std::size_t kKeptBackups = 3;

// After `version` is installed: the backup folders of the last kKeptBackups
// applied versions stay, older ones go. Nothing here is reported.
void pruneBackups(const std::string& root, const std::string& version);

// The backup folders' names in root\noltcs\updates, oldest first (those the
// record of applied versions does not name come first), without `keep`.
std::vector<std::string> backupsOldestFirst(const std::string& root, const std::string& keep);

}  // namespace nolt::updater
