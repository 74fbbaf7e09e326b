#include "core/files/inside.h"

#include <string>

#include "core/paths/paths.h"
#include "core/text/text.h"

namespace nolt {

namespace {

bool windowsRules(PathRules rules) {
    return rules == PathRules::Windows || (rules == PathRules::Native && paths::kWindowsRules);
}

// Cleaned, ending in one separator and, where the file system matches names
// regardless of case (Windows), case-folded: the form whose prefixes are
// exactly the folders on the way to it. A root keeps its one separator. On a
// case-sensitive file system "/x/GAME" is another folder than "/x/game".
std::string folderForm(std::string_view path, PathRules rules) {
    const bool windows = windowsRules(rules);
    const char separator = windows ? winpath::kSeparator : posixpath::kSeparator;
    std::string form = windows ? text::toLower(winpath::clean(path)) : posixpath::clean(path);
    if (!form.ends_with(separator)) form += separator;
    return form;
}

}  // namespace

bool isWithin(std::string_view root, std::string_view path, PathRules rules) {
    return folderForm(path, rules).starts_with(folderForm(root, rules));
}

bool isBelow(std::string_view root, std::string_view path, PathRules rules) {
    const std::string inner = folderForm(path, rules);
    const std::string outer = folderForm(root, rules);
    return inner.size() > outer.size() && inner.starts_with(outer);
}

}  // namespace nolt
