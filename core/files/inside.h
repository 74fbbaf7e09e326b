// Whether a resolved path lies inside a resolved root: the one test behind
// every "stays inside its folder" refusal (patch extraction, deletions,
// installed files reached through links).
//
// Both paths are absolute and already resolved by the system (fs::absolute,
// fs::finalPath); the test itself is lexical. Both are cleaned by the given
// rules, letter case is ignored where the rules' file system ignores it (Windows:
// text::toLower; POSIX names are case-sensitive), and the root is compared with
// one final separator, so "C:\", "\\server\share\" and "/" work as roots and
// "C:\game" never contains "C:\gamer".
#pragma once

#include <string_view>

namespace nolt {

enum class PathRules {
    Native,   // the running platform's (nolt::paths)
    Windows,  // nolt::winpath
    Posix,    // nolt::posixpath
};

// True when `path` is `root` itself or lies below it.
bool isWithin(std::string_view root, std::string_view path, PathRules rules = PathRules::Native);
// True when `path` lies below `root`; the root itself is not below it.
bool isBelow(std::string_view root, std::string_view path, PathRules rules = PathRules::Native);

}  // namespace nolt
