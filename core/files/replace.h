// Replacing a file's content in one step, and what an interrupted replace
// leaves behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/platform/fs.h"
#include "core/support/result.h"

namespace nolt {

// Puts new content in `destination`'s place in one step: `fill` writes it to a
// new neighbour file of a unique name (created exclusively, so nothing already
// there is ever opened), which is flushed to the disk and then renamed over the
// destination. A reader sees the old or the new whole file, never a torn one;
// on failure the neighbour is removed again.
Status replaceContents(const std::string& destination, int mode, const std::function<Status(fs::File&)>& fill);
// The same for content held in memory.
Status writeFileReplacing(const std::string& destination, std::string_view data, int mode = 0644);
// Copies source to destination through replaceContents().
Status copyFileReplacing(const std::string& source, const std::string& destination, int mode = 0666);
// Removes from `folder` (not below it) what a run killed inside
// replaceContents() left behind: the files of its neighbour-name pattern.
void removeLeftoverTemps(const std::string& folder);
// True when `name` has the neighbour-name pattern of replaceContents().
bool isLeftoverTempName(std::string_view name);

}  // namespace nolt
