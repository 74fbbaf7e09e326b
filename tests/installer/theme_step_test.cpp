// Installation step 6 over a client's resource folders: menu block, scheme
// colours, one-time backups, and the tiles and layout.
#include <gtest/gtest.h>

#include "core/theme/theme.h"
#include "installer/theme_step.h"
#include "tests/installer/fixtures.h"
#include "tests/installer/support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace nolt::installer {
namespace {

using testutil::TempDir;

// Paths are relative to the client root and keep their folder, since TrackerScheme.res exists
// under both cstrike and platform. Each entry needs a file from writeClient and a matching text
// from original, or the loops over this list fail.
const char* const kSchemes[] = {
    "cstrike/resource/TrackerScheme.res",
    "cstrike/resource/ClientScheme.res",
    "cstrike/resource/ChatScheme.res",
    "platform/resource/TrackerScheme.res",
};

// Lays out the four schemes and the menu. The two parameters let a test spoil one thing, the menu
// text or the ClientScheme permissions, while the rest stays a normal client.
void writeClient(const TempDir& root, const std::string& menu = testutil::kGameMenuRes, int clientSchemeMode = 0644) {
    root.write("cstrike/resource/GameMenu.res", menu);
    root.write("cstrike/resource/TrackerScheme.res", testutil::kTrackerSchemeRes);
    root.write("cstrike/resource/ClientScheme.res", testutil::kClientSchemeRes, clientSchemeMode);
    root.write("cstrike/resource/ChatScheme.res", testutil::kChatSchemeRes);
    root.write("platform/resource/TrackerScheme.res", testutil::kTrackerSchemeRes);
}

// Matches on part of the path and falls through to the tracker text, which covers both
// TrackerScheme.res copies. A new scheme with its own text needs a branch here.
std::string original(const char* scheme) {
    const std::string s(scheme);
    if (s.find("ClientScheme") != std::string::npos) return testutil::kClientSchemeRes;
    if (s.find("ChatScheme") != std::string::npos) return testutil::kChatSchemeRes;
    return testutil::kTrackerSchemeRes;
}

// Steps one character past each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST(ApplyFullUI, ThemesTheClientAndKeepsTheFirstBackups) {
    TempDir root;
    writeClient(root);
    auto st = applyFullUI(root.path());
    ASSERT_TRUE(st) << st.error().message;

    const std::string menu = root.read("cstrike/resource/GameMenu.res").value_or("");
    // The expected text comes from the theme function itself, so this proves only that the step
    // writes that result; the next check pins the literal text.
    EXPECT_EQ(menu, theme::patchGameMenuText(testutil::kGameMenuRes)->text);
    // 26 is the length of the expected text: 2 newlines, 4 spaces, "// " and the 17 characters of
    // the marker.
    EXPECT_EQ(menu.substr(menu.find('{') + 1, 26), "\n\n    // NOLTCS_MENU_BEGIN") << "block right after the first brace";
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(root.read(scheme), theme::recolorSchemeText(original(scheme)));
    }
    // A literal colour, checked without recolorSchemeText, so a fault in that function can't hide
    // on both sides of the comparison.
    EXPECT_NE(root.read("cstrike/resource/ClientScheme.res").value_or("").find(
                  "Button.BgColor\t\t\t" + testutil::kInstallerButtonBg),
              std::string::npos);
    EXPECT_EQ(root.read("cstrike/resource/BackgroundLayout.txt"), testutil::kExpectedLayout);
    for (int k = 0; k < 12; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "cstrike/resource/background/nolt_%02d.tga", k);
        // 18 header bytes plus 256 * 256 pixels of 3 bytes: 18 + 196608 = 196626. Twelve such
        // tiles, 4 across and 3 down, fill the 1024x768 canvas.
        EXPECT_EQ(root.read(name).value_or("").size(), 196626u) << name;
    }
    const std::string tile0 = root.read("cstrike/resource/background/nolt_00.tga").value_or("");

    // Again: the menu keeps its one block, the backups keep the originals, the
    // colours and tiles come out the same.
    ASSERT_TRUE(applyFullUI(root.path()));
    EXPECT_EQ(root.read("cstrike/resource/GameMenu.res"), menu);
    // Counting in the first run's text is enough, because the line above shows that the second run
    // left the file identical.
    EXPECT_EQ(count(menu, theme::kMenuBeginMarker), 1u);
    // The second run met an already patched menu; had it refreshed the backup, the player's own
    // menu would be lost.
    EXPECT_EQ(root.read("cstrike/resource/GameMenu.res.nolt-backup"), testutil::kGameMenuRes);
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(root.read(std::string(scheme) + ".nolt-backup"), original(scheme));
        EXPECT_EQ(root.read(scheme), theme::recolorSchemeText(original(scheme)));
    }
    EXPECT_EQ(root.read("cstrike/resource/BackgroundLayout.txt.nolt-backup"), testutil::kExpectedLayout)
        << "the second run backs up the layout the first one wrote";
    EXPECT_EQ(root.read("cstrike/resource/background/nolt_00.tga"), tile0);
    // Tiles are overwritten without a backup, unlike the layout.
    EXPECT_FALSE(root.exists("cstrike/resource/background/nolt_00.tga.nolt-backup"));
}

TEST(ApplyFullUI, MenuWithoutBraceFailsBeforeSchemesAndTiles) {
    TempDir root;
    // No '{' anywhere, so there is no place to insert the menu block.
    writeClient(root, "\"GameMenu\"\r\n");
    auto st = applyFullUI(root.path());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, theme::kNoOpeningBrace);
    EXPECT_EQ(root.read("cstrike/resource/GameMenu.res"), "\"GameMenu\"\r\n");
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(root.read(scheme), original(scheme));
        // A missing backup shows that the step stopped before touching the scheme, not that it
        // restored it afterwards.
        EXPECT_FALSE(root.exists(std::string(scheme) + ".nolt-backup"));
    }
    EXPECT_FALSE(root.exists("cstrike/resource/background"));
    EXPECT_FALSE(root.exists("cstrike/resource/BackgroundLayout.txt"));
}

TEST(ApplyFullUI, BareRootStillGetsTilesAndLayout) {
    TempDir root;
    auto st = applyFullUI(root.path());
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(root.read("cstrike/resource/BackgroundLayout.txt"), testutil::kExpectedLayout);
    EXPECT_TRUE(root.exists("cstrike/resource/background/nolt_11.tga"));
    // Absent client files are skipped, neither created nor treated as an error.
    EXPECT_FALSE(root.exists("cstrike/resource/GameMenu.res"));
    for (const char* scheme : kSchemes) EXPECT_FALSE(root.exists(scheme)) << scheme;
}

TEST(ApplyFullUI, WriteProtectedSchemeIsLeftAsItWas) {
#ifndef _WIN32
    // Permission bits don't bind root, so mode 0444 would not block the write.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through write protection";
#endif
    TempDir root;
    writeClient(root, testutil::kGameMenuRes, 0444);
    const std::string scheme = root.at("cstrike/resource/ClientScheme.res");
#ifdef _WIN32
    // Wine run by root ignores the read-only attribute; a handle that denies
    // writers keeps the file unwritable all the same.
    HANDLE lock = CreateFileW(win::toWide(scheme)->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
#endif
    // Checks the precondition: if this write went through, the file would hold "probe" and the
    // rest would prove nothing.
    ASSERT_FALSE(fs::writeFile(scheme, "probe")) << "not write-protected here";
    auto st = applyFullUI(root.path());
#ifdef _WIN32
    // Held until applyFullUI is done, and released before the next assertion, which leaves the
    // test when it fails.
    CloseHandle(lock);
#endif
    // One unwritable scheme does not fail the step: the other scheme and the layout are still
    // written.
    ASSERT_TRUE(st) << st.error().message;
    EXPECT_EQ(root.read("cstrike/resource/ClientScheme.res"), testutil::kClientSchemeRes);
    EXPECT_EQ(root.read("cstrike/resource/ChatScheme.res"), theme::recolorSchemeText(testutil::kChatSchemeRes));
    EXPECT_EQ(root.read("cstrike/resource/BackgroundLayout.txt"), testutil::kExpectedLayout);
}

TEST(ApplyFullUI, UncreatableResourceFolderFails) {
    TempDir root;
    // A plain file takes the folder's name, so no directory can be made at that path.
    root.write("cstrike/resource", "a file where the folder goes");
    EXPECT_FALSE(applyFullUI(root.path()));
}

}  // namespace
}  // namespace nolt::installer
