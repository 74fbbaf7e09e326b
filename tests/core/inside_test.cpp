// The "lies inside the root" test by both path rules, on resolved paths.
#include <gtest/gtest.h>

#include <string>

#include "core/files/inside.h"
#include "core/paths/paths.h"

namespace {

using nolt::isBelow;
using nolt::isWithin;
using nolt::PathRules;

// The flags take three combinations: true and false for the root itself, true and true for a path
// below it, false and false for one outside. A row with below set but within clear would
// contradict itself.
struct InsideCase {
    PathRules rules;
    const char* root;
    const char* path;
    bool within;  // the root itself or below it
    bool below;   // below it only
};

constexpr PathRules W = PathRules::Windows;
constexpr PathRules P = PathRules::Posix;

const InsideCase kCases[] = {
    // Windows rules: a folder on a drive.
    {W, "C:\\Game", "C:\\Game", true, false},
    {W, "C:\\Game", "C:\\Game\\cstrike", true, true},
    {W, "C:\\Game", "C:\\Game\\cstrike\\maps\\de_dust2.bsp", true, true},
    {W, "C:\\Game", "C:\\Gamer\\x", false, false},
    {W, "C:\\Game", "C:\\Gam", false, false},
    {W, "C:\\Game", "C:\\", false, false},
    {W, "C:\\Game", "D:\\Game\\x", false, false},
    // letter case
    {W, "C:\\Game", "c:\\GAME\\cstrike", true, true},
    {W, "c:\\game", "C:\\Game", true, false},
    {W, "C:\\Игры", "C:\\игры\\cstrike", true, true},
    // trailing and doubled separators, "/" as a separator
    {W, "C:\\Game\\", "C:\\Game\\x", true, true},
    {W, "C:\\Game\\\\", "C:\\Game", true, false},
    {W, "C:\\Game", "C:\\Game\\x\\", true, true},
    {W, "C:\\Game", "C:\\Game\\\\x", true, true},
    {W, "C:/Game", "C:\\Game\\x", true, true},
    {W, "C:\\Game", "C:/Game/x", true, true},
    // "." and ".."
    {W, "C:\\Game", "C:\\Game\\.", true, false},
    {W, "C:\\Game", "C:\\Game\\..", false, false},
    {W, "C:\\Game", "C:\\Game\\..\\x", false, false},
    {W, "C:\\Game", "C:\\Game\\..\\Game\\x", true, true},
    {W, "C:\\Game", "C:\\Game\\a\\..\\b", true, true},
    {W, "C:\\Game", "C:\\Game\\a\\..\\..", false, false},
    {W, "C:\\Game\\a\\..", "C:\\Game\\x", true, true},
    // a drive root
    {W, "C:\\", "C:\\", true, false},
    {W, "C:\\", "C:\\Game", true, true},
    {W, "C:\\", "c:\\game\\x", true, true},
    {W, "C:\\", "C:\\..\\x", true, true},  // ".." at a root stays there
    {W, "C:\\", "D:\\Game", false, false},
    {W, "C:\\", "\\\\C\\share\\x", false, false},
    // a UNC share
    {W, "\\\\server\\share", "\\\\server\\share", true, false},
    {W, "\\\\server\\share", "\\\\server\\share\\x", true, true},
    {W, "\\\\server\\share\\", "\\\\SERVER\\Share\\x", true, true},
    {W, "\\\\server\\share", "\\\\server\\shared\\x", false, false},
    {W, "\\\\server\\share", "\\\\server\\other\\x", false, false},
    {W, "\\\\server\\share\\game", "\\\\server\\share\\game\\..\\x", false, false},
    {W, "\\\\server\\share", "C:\\server\\share\\x", false, false},
    // POSIX rules
    {P, "/", "/", true, false},
    {P, "/", "/x", true, true},
    {P, "/game", "/game", true, false},
    {P, "/game", "/game/x", true, true},
    {P, "/game/", "/game/x/", true, true},
    {P, "/game", "//game//x", true, true},
    {P, "/game", "/gamer/x", false, false},
    {P, "/game", "/", false, false},
    {P, "/game", "/GAME/x", false, false},  // POSIX names are case-sensitive
    {P, "/game", "/game/GAME", true, true},
    {P, "/game", "/game/./x", true, true},
    {P, "/game", "/game/..", false, false},
    {P, "/game", "/game/../x", false, false},
    {P, "/game", "/game/a/../b", true, true},
    {P, "/game", "/game\\x", false, false},  // "\" is part of a POSIX name
};

// The rules are passed explicitly, so the Windows rows also run on a POSIX host and the other way
// round.
TEST(Inside, BothRules) {
    for (const InsideCase& c : kCases) {
        // The trace names the rules as well as the paths, since the same kind of path occurs under
        // both.
        SCOPED_TRACE(std::string(c.rules == W ? "windows " : "posix ") + c.root + " | " + c.path);
        EXPECT_EQ(isWithin(c.root, c.path, c.rules), c.within);
        EXPECT_EQ(isBelow(c.root, c.path, c.rules), c.below);
    }
}

// Covers the calls without a rules argument, which must give the same answers as the explicit ones
// for the rules of this build.
TEST(Inside, NativeFollowsTheBuild) {
    const PathRules native = nolt::paths::kWindowsRules ? W : P;
    for (const InsideCase& c : kCases) {
        // A row holds only under its own rules. To POSIX, C:\Game\cstrike is one single name
        // without separators, so it would not lie below C:\Game and the expected true would fail.
        if (c.rules != native) continue;
        SCOPED_TRACE(std::string(c.root) + " | " + c.path);
        EXPECT_EQ(isWithin(c.root, c.path), c.within);
        EXPECT_EQ(isBelow(c.root, c.path), c.below);
    }
}

}  // namespace
