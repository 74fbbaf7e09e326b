// POSIX path rules, written as pure string functions.
#include "core/paths/lexical.h"
#include "core/paths/paths.h"

namespace nolt::posixpath {
namespace {

// Treats paths purely as text. Results mostly pass through clean(), which never returns an empty
// string: joinAll() and dir() end with it and rel() compares two cleaned paths, while base() and
// isAbs() read the path as given.
bool isSep(char c) { return c == '/'; }

}  // namespace

std::string clean(std::string_view path) {
    std::string out = lexical::cleanBody(path, isSep, kSeparator);
    return out.empty() ? std::string(".") : out;
}

std::string joinAll(std::span<const std::string_view> parts) {
    const std::string joined = lexical::joinNonEmpty(parts, kSeparator);
    // With nothing to join the result stays "", where clean() would make it ".".
    return joined.empty() ? joined : clean(joined);
}

Result<std::string> rel(std::string_view basePath, std::string_view targPath) {
    const std::string baseClean = clean(basePath);
    const std::string targClean = clean(targPath);
    if (baseClean == targClean) return std::string(".");
    std::string_view b = baseClean, t = targClean;
    // Left as ".", the base would count as a folder to climb out of: "." to "a" would give "../a".
    if (b == ".") b = {};
    if (t == ".") t = {};
    auto cannot = [&] {
        return fail("cannot make " + std::string(targPath) + " relative to " + std::string(basePath));
    };
    if (isAbs(b) != isAbs(t)) return cannot();
    std::string out;
    // Fails from "../x" to "a", since the way back down from ".." has no known name.
    if (!lexical::relBody(b, t, kSeparator, [](std::string_view x, std::string_view y) { return x == y; }, out))
        return cannot();
    if (out.empty()) out.assign(1, '.');
    return out;
}

std::string dir(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !isSep(path[i - 1])) --i;
    // The slash before the last element is kept, so "/a" gives "/" and not ".".
    return clean(path.substr(0, i));
}

std::string base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
    std::size_t i = path.size();
    while (i > 0 && !isSep(path[i - 1])) --i;
    path.remove_prefix(i);
    // Only slashes were given, as "" has returned already.
    if (path.empty()) return "/";
    return std::string(path);
}

bool isAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

}  // namespace nolt::posixpath
