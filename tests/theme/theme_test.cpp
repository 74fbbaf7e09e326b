// Menu block insertion and scheme re-colouring, on text and on real files in
// a temporary folder.
#include "core/theme/theme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/fs.h"
#include "tests/support/testutil/game_files.h"
#include "tests/support/testutil/testutil.h"

namespace {

namespace fs = nolt::fs;
namespace th = nolt::theme;

using nolt::testutil::readFile;
using nolt::testutil::writeFile;

using nolt::testutil::TempDir;

// Sets the file's time far into the past, so that a rewrite shows.
std::filesystem::file_time_type age(const std::string& path) {
    // The stamp is read back from the file instead of returning `old`, because a file system may
    // store times more coarsely than the clock gives them. The result can therefore be compared
    // for equality with a later mtime().
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    std::filesystem::last_write_time(std::filesystem::path(path), old);
    return std::filesystem::last_write_time(std::filesystem::path(path));
}
// Partner of age(): if this still equals the value age() returned, the file was not written in
// between. Comparing the content alone could not show a rewrite with the same bytes.
std::filesystem::file_time_type mtime(const std::string& path) {
    return std::filesystem::last_write_time(std::filesystem::path(path));
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa". An empty `what` would give text.size() + 1.
std::size_t countOf(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A small main menu in the game's VGUI resource format, CR LF and tabs as the
// game's own files are usually written.
const std::string kStockMenu = nolt::testutil::kStockGameMenu;
// This constant and the three built from it must stay below kStockMenu, since they are initialised
// in the order they are written. The stock menu must contain a "{": without one, npos + 1 wraps to
// 0, kHead becomes empty and kAfterBrace becomes the whole menu.
const std::size_t kBrace = kStockMenu.find('{');
// The stock menu after the first "{", with and without the line end and
// indentation that follow it there.
const std::string kAfterBrace = kStockMenu.substr(kBrace + 1);
// This is the tail the launcher leaves once it has removed a block: one CR LF and then the first
// entry's "1" at the start of the line, without its tab. The rest of the menu keeps its
// indentation.
const std::string kAfterBraceBare = "\r\n" + kStockMenu.substr(kStockMenu.find("\"1\""));
// The brace belongs to the head, so kHead + kAfterBrace is the stock menu again and an inserted
// block goes exactly between the two.
const std::string kHead = kStockMenu.substr(0, kBrace + 1);

// The other menu tests build their expectations from menuBlock() itself and would follow any
// change in it without failing. This is the test that pins the bytes.
TEST(MenuBlock, TextIsExact) {
    // The block uses bare LF line ends although the stock menu uses CR LF, so a patched file has
    // both. The leading empty line and the final LF belong to the block as well, and the launcher
    // takes them away together with it. The label's bytes beyond ASCII are written as escapes, so
    // the expectation does not depend on how this source is encoded.
    const std::string expected =
        "\n\n"
        "    // NOLTCS_MENU_BEGIN\n"
        "    \"900\"\n"
        "    {\n"
        "        \"label\"     \"NOLTCS | \xD0\xA1\xD0\x95\xD0\xA0\xD0\x92\xD0\x95\xD0\xA0\xD0\xAB\"\n"
        "        \"command\"   \"OpenServerBrowser\"\n"
        "    }\n"
        "    \"901\"\n"
        "    {\n"
        "        \"label\"     \"NOLT | CSDM\"\n"
        "        \"command\"   \"engine connect 198.51.100.7:27015\"\n"
        "    }\n"
        "    \"902\"\n"
        "    {\n"
        "        \"label\"     \"NOLT | JAIL\"\n"
        "        \"command\"   \"engine connect 198.51.100.8:27015\"\n"
        "    }\n"
        "    \"903\"\n"
        "    {\n"
        "        \"label\"     \"\"\n"
        "        \"command\"   \"\"\n"
        "    }\n"
        "    // NOLTCS_MENU_END\n";
    EXPECT_EQ(th::menuBlock(), expected);
}

// The installer finds out whether a menu is patched by looking for the begin marker, so running it
// again must not stack a second block.
TEST(GameMenuInstaller, InsertsOnceAndThenLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir.at("GameMenu.res");
    writeFile(path, kStockMenu);
    ASSERT_TRUE(th::patchGameMenu(path));
    EXPECT_EQ(readFile(path), kHead + th::menuBlock() + kAfterBrace);

    // Second run: nothing to do, and the file is not rewritten.
    const std::string patched = readFile(path);
    // Ageing comes after the first patch, because that patch sets the time to now. From here on a
    // write of any kind would change the time.
    const auto before = age(path);
    ASSERT_TRUE(th::patchGameMenu(path));
    EXPECT_EQ(readFile(path), patched);
    EXPECT_EQ(mtime(path), before);
}

// The installer's check is a plain text search: the marker counts wherever it stands, here in the
// middle of a comment above the menu. The call reports success, yet no block is inserted.
TEST(GameMenuInstaller, MarkerInsideAnotherCommentCountsAsPatched) {
    TempDir dir;
    const std::string path = dir.at("GameMenu.res");
    const std::string text = "// keep NOLTCS_MENU_BEGIN out of here\r\n" + kStockMenu;
    writeFile(path, text);
    const auto before = age(path);
    ASSERT_TRUE(th::patchGameMenu(path));
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(mtime(path), before);
}

// Unlike the installer, the launcher does not stop at an existing block. It cuts complete blocks
// out and then inserts a new one after the "{", so an outdated block would be renewed.
TEST(GameMenuLauncher, ReplacesTheInstallersBlock) {
    TempDir dir;
    const std::string path = dir.at("GameMenu.res");
    writeFile(path, kHead + th::menuBlock() + kAfterBrace);
    ASSERT_TRUE(th::patchNoltMenu(path));
    // Block and the whitespace around it became one CR LF: the first entry
    // lost its indentation; a fresh block follows the "{".
    const std::string once = readFile(path);
    EXPECT_EQ(once, kHead + th::menuBlock() + kAfterBraceBare);
    // The second run cuts the block down to one CR LF and puts the same block back before it,
    // which gives the same text again. Without this stability the menu would change at every
    // start.
    ASSERT_TRUE(th::patchNoltMenu(path));
    EXPECT_EQ(readFile(path), once);
}

// The first run finds no block to cut, so the tab before the first entry survives it. The second
// run cuts the block with the whitespace around it and the tab goes; from then on the text repeats
// itself.
TEST(GameMenuLauncher, StockFileSettlesAfterTwoRuns) {
    TempDir dir;
    const std::string path = dir.at("GameMenu.res");
    writeFile(path, kStockMenu);
    ASSERT_TRUE(th::patchNoltMenu(path));
    EXPECT_EQ(readFile(path), kHead + th::menuBlock() + kAfterBrace);
    ASSERT_TRUE(th::patchNoltMenu(path));
    const std::string second = readFile(path);
    EXPECT_EQ(second, kHead + th::menuBlock() + kAfterBraceBare);
    ASSERT_TRUE(th::patchNoltMenu(path));
    EXPECT_EQ(readFile(path), second);
}

TEST(GameMenuLauncher, LeavesExactlyOneBlock) {
    // Two complete blocks (one in the middle of the entries), and an old begin
    // marker without an end, which is not a block and stays.
    const std::string text = kHead + th::menuBlock() + "\r\n\t\"1\"\r\n\t{\r\n\t}" + th::menuBlock() +
                             "\r\n\t// NOLTCS_MENU_BEGIN left over\r\n}\r\n";
    // The first block and the CR LF and tab after it shrink to one CR LF, which moves "1" to the
    // start of its line. The second block shrinks in the same way, so the leftover comment loses
    // its tab too.
    auto out = th::patchNoltMenuText(text);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, kHead + th::menuBlock() + "\r\n\"1\"\r\n\t{\r\n\t}\r\n// NOLTCS_MENU_BEGIN left over\r\n}\r\n");
    // End markers are counted because the leftover comment holds a begin marker of its own: the
    // result has two begin markers but one end marker.
    EXPECT_EQ(countOf(*out, "// NOLTCS_MENU_END"), 1u);
}

// A begin marker in the menu's own text before its "{", with no end marker
// before that brace, is a comment of the menu: it never pairs with the end
// marker of a block inserted later, so the menu's "{" and first entry stay.
TEST(GameMenuLauncher, StrayBeginMarkerBeforeTheBraceStaysText) {
    const std::string block = th::menuBlock();
    struct Case {
        std::string in;
        std::string settled;  // after the second run, and every run after it
    };
    const Case cases[] = {
        {"// NOLTCS_MENU_BEGIN{", "// NOLTCS_MENU_BEGIN{" + block + "\r\n"},
        {"\"GameMenu\"\n// NOLTCS_MENU_BEGIN\n{\n\"1\" { \"label\" \"Resume\" }\n}\n",
         "\"GameMenu\"\n// NOLTCS_MENU_BEGIN\n{" + block + "\r\n\"1\" { \"label\" \"Resume\" }\n}\n"},
        // Nor with the end marker of an old block after the brace.
        {"\"M\" // NOLTCS_MENU_BEGIN\n{\n\"1\" {}\n// NOLTCS_MENU_BEGIN old\n// NOLTCS_MENU_END\n}",
         "\"M\" // NOLTCS_MENU_BEGIN\n{" + block + "\r\n\"1\" {}\r\n}"},
        // Two stray markers; and a complete block before the brace still goes.
        {"a // NOLTCS_MENU_BEGIN b // NOLTCS_MENU_BEGIN {\n}", "a // NOLTCS_MENU_BEGIN b // NOLTCS_MENU_BEGIN {" + block + "\r\n}"},
        {"m\n// NOLTCS_MENU_BEGIN x // NOLTCS_MENU_END\n{\n}", "m\r\n{" + block + "\r\n}"},
        // Two stray markers and a lone end marker after the brace: the brace
        // stays the menu's, the block never lands inside the first entry.
        {"\"// NOLTCS_MENU_BEGIN// NOLTCS_MENU_BEGIN{ // NOLTCS_MENU_ENDff// NOLTCS_MENU_END {",
         "\"// NOLTCS_MENU_BEGIN// NOLTCS_MENU_BEGIN{" + block + "\r\n// NOLTCS_MENU_ENDff// NOLTCS_MENU_END {"},
        {"\"GameMenu\"\r\n// NOLTCS_MENU_BEGIN\r\n// NOLTCS_MENU_BEGIN\r\n// NOLTCS_MENU_BEGIN\r\n{\r\n"
         "\t// NOLTCS_MENU_END\r\n\t\"1\"\r\n\t{\r\n\t\t\"label\" \"Resume\"\r\n\t}\r\n}\r\n",
         "\"GameMenu\"\r\n// NOLTCS_MENU_BEGIN\r\n// NOLTCS_MENU_BEGIN\r\n// NOLTCS_MENU_BEGIN\r\n{" + block +
             "\r\n// NOLTCS_MENU_END\r\n\t\"1\"\r\n\t{\r\n\t\t\"label\" \"Resume\"\r\n\t}\r\n}\r\n"},
    };
    for (const Case& c : cases) {
        auto once = th::patchNoltMenuText(c.in);
        ASSERT_TRUE(once) << c.in << ": " << once.error().message;
        auto twice = th::patchNoltMenuText(*once);
        ASSERT_TRUE(twice) << c.in << ": " << twice.error().message;
        EXPECT_EQ(*twice, c.settled) << c.in;
        auto thrice = th::patchNoltMenuText(*twice);
        ASSERT_TRUE(thrice) << c.in << ": " << thrice.error().message;
        EXPECT_EQ(*thrice, *twice) << c.in;
        EXPECT_EQ(countOf(*twice, block), 1u) << c.in;
    }
}

// Both programs need a "{" to insert after. The error has to come before any write, which the
// content and the aged time check together.
TEST(GameMenu, NoOpeningBraceIsAnErrorAndNothingIsWritten) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        bool launcher;
    };
    const std::vector<Case> cases = {
        {"installer, no brace", "\"GameMenu\"\r\n// empty\r\n", false},
        {"launcher, no brace", "\"GameMenu\"\r\n// empty\r\n", true},
        // The only braces are inside the old block, which the launcher removes.
        {"launcher, braces only in the old block", "\"GameMenu\"" + th::menuBlock(), true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.at("GameMenu.res");
        writeFile(path, c.text);
        const auto before = age(path);
        auto st = c.launcher ? th::patchNoltMenu(path) : th::patchGameMenu(path);
        ASSERT_FALSE(st) << c.what;
        EXPECT_EQ(st.error().message, "GameMenu.res has no opening brace") << c.what;
        EXPECT_EQ(readFile(path), c.text) << c.what;
        EXPECT_EQ(mtime(path), before) << c.what;
    }
    // The same text whatever the file is called.
    const std::string other = dir.at("other.txt");
    writeFile(other, "no brace");
    auto st = th::patchGameMenu(other);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "GameMenu.res has no opening brace");
}

// The expected message is taken from fs::readFile rather than spelled out, because the system's
// wording may differ by platform. Both functions must pass it on unchanged and must not create the
// missing file.
TEST(GameMenu, ReadErrorsAreReturned) {
    TempDir dir;
    const std::string missing = dir.at("GameMenu.res");
    const std::string readError = fs::readFile(missing).error().message;
    auto a = th::patchGameMenu(missing);
    auto b = th::patchNoltMenu(missing);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().message, readError);
    EXPECT_EQ(b.error().message, readError);
    EXPECT_TRUE(fs::isNotFound(missing));
}

// The sizes are asserted first, as the indexes below would otherwise reach past a shortened table.
// The samples include the last entry of the 16 and of the 34, so a shifted or cut list shows.
TEST(ColorTables, AsListed) {
    ASSERT_EQ(th::installerNamedColors().size(), 16u);
    ASSERT_EQ(th::installerControlColors().size(), 20u);
    ASSERT_EQ(th::launcherColors().size(), 34u);
    EXPECT_EQ(th::installerNamedColors()[0].key, "BaseText");
    EXPECT_EQ(th::installerNamedColors()[15].value, "255 122 0 255");
    EXPECT_EQ(th::installerControlColors()[8].key, "ListPanel.SelectedOutOfFocusBgColor");
    EXPECT_EQ(th::installerControlColors()[8].value, "104 57 16 255");
    EXPECT_EQ(th::launcherColors()[11].key, "Orange");
    EXPECT_EQ(th::launcherColors()[33].key, "PropertySheet.TextColor");
    EXPECT_EQ(th::launcherColors()[33].value, "151 160 173 255");
}

// One scheme line through both programs' tables.
TEST(SchemeRecolor, Lines) {
    // `installer` is what recolorSchemeText must return for the line and `launcher` what
    // patchNoltSchemeText must return. They share the matching rules but not the table of colours.
    struct Case {
        const char* what;
        std::string line;
        std::string installer;
        std::string launcher;
    };
    const std::string cp1251 = "\"\xEA\xF0\xE0\xF1\xED\xFB\xE9\"";  // "красный" in Windows-1251
    // A key matches when it comes first on its line after blanks, quoted or not, in any letter
    // case and as a whole name. Its value must be a closed, non-empty quoted string. The text
    // between the value's quotes is what gets replaced; the spelling of the key, the spacing and
    // anything after the value stay. So "MainMenu.Backdrop" keeps its condition and gets 190 from
    // one table and 205 from the other.
    const std::vector<Case> cases = {
        {"lower-case key, tabs", "  \"basetext\"\t\t\"255 255 255 255\"", "  \"basetext\"\t\t\"220 225 232 255\"",
         "  \"basetext\"\t\t\"222 226 232 255\""},
        {"unquoted key", "BaseText \"1 2 3 4\"", "BaseText \"220 225 232 255\"", "BaseText \"222 226 232 255\""},
        {"condition after the value stays", "\"MainMenu.Backdrop\" \"0 0 0 128\" [$WIN32]",
         "\"MainMenu.Backdrop\" \"0 0 0 190\" [$WIN32]", "\"MainMenu.Backdrop\" \"0 0 0 205\" [$WIN32]"},
        {"SelectionBG2 is its own key", "\"SelectionBG2\" \"1 1 1 1\"", "\"SelectionBG2\" \"82 45 13 255\"",
         "\"SelectionBG2\" \"91 48 12 255\""},
        {"BrightBaseText is not BaseText", "\"BrightBaseText\" \"1 1 1 1\"", "\"BrightBaseText\" \"255 255 255 255\"",
         "\"BrightBaseText\" \"255 255 255 255\""},
        {"empty value untouched", "\"SelectionBG\" \"\"", "\"SelectionBG\" \"\"", "\"SelectionBG\" \"\""},
        {"a dot in a key is only a dot", "\"ButtonXBgColor\" \"1 1 1 1\"", "\"ButtonXBgColor\" \"1 1 1 1\"",
         "\"ButtonXBgColor\" \"1 1 1 1\""},
        {"a colour name as value follows the key", "\"Button.BgColor\"  \"ControlBG\"",
         "\"Button.BgColor\"  \"22 25 31 255\"", "\"Button.BgColor\"  \"18 22 28 255\""},
        {"key not first on its line", "x \"BaseText\" \"1 1 1 1\"", "x \"BaseText\" \"1 1 1 1\"",
         "x \"BaseText\" \"1 1 1 1\""},
        {"only in the installer's table", "LabelDimText \"1 1 1 1\"", "LabelDimText \"125 134 147 255\"",
         "LabelDimText \"1 1 1 1\""},
        {"only in the launcher's table", "\"PropertySheet.TextColor\" \"1 1 1 1\"",
         "\"PropertySheet.TextColor\" \"1 1 1 1\"", "\"PropertySheet.TextColor\" \"151 160 173 255\""},
        {"key alone, value on the next line", "\"Orange\"\r\n\t\"1 1 1 1\"\r\n", "\"Orange\"\r\n\t\"255 122 0 255\"\r\n",
         "\"Orange\"\r\n\t\"255 122 0 255\"\r\n"},
        {"Windows-1251 value", "\"ControlBG\" " + cp1251, "\"ControlBG\" \"22 25 31 255\"",
         "\"ControlBG\" \"18 22 28 255\""},
        {"long s folds to s", "\"Ba\xC5\xBF" "eText\" \"1 1 1 1\"", "\"Ba\xC5\xBF" "eText\" \"220 225 232 255\"",
         "\"Ba\xC5\xBF" "eText\" \"222 226 232 255\""},
        {"unterminated value untouched", "\"BaseText\" \"1 1 1 1", "\"BaseText\" \"1 1 1 1",
         "\"BaseText\" \"1 1 1 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(th::recolorSchemeText(c.line), c.installer) << c.what;
        EXPECT_EQ(th::patchNoltSchemeText(c.line), c.launcher) << c.what;
    }
}

// The sample mixes what a scheme file may hold: quoted and bare keys, a colour given by name, and
// one key twice under different platform conditions.
const std::string kScheme =
    "Scheme\r\n"
    "{\r\n"
    "\tColors\r\n"
    "\t{\r\n"
    "\t\t\"Orange\"\t\t\t\"255 155 0 255\"\r\n"
    "\t\t\"White\"\t\t\t\"255 255 255 255\"\r\n"
    "\t}\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\t\"BaseText\"\t\t\t\"White\"\r\n"
    "\t\tBrightBaseText\t\t\"255 255 255 255\"\r\n"
    "\t\t\"SelectionBG2\"\t\t\"40 40 40 255\"\r\n"
    "\t\t\"Button.BgColor\"\t\"ControlBG\"\r\n"
    "\t\t\"MainMenu.Backdrop\"\t\"0 0 0 128\"\t[$WIN32]\r\n"
    "\t\t\"MainMenu.Backdrop\"\t\"0 0 0 64\"\t[$LINUX]\r\n"
    "\t}\r\n"
    "}\r\n";

TEST(SchemeFile, LauncherRewritesTheFile) {
    TempDir dir;
    const std::string path = dir.at("ClientScheme.res");
    writeFile(path, kScheme);
    ASSERT_TRUE(th::patchNoltScheme(path));
    // Both MainMenu.Backdrop lines get the same value, since the condition after a value plays no
    // part in the match. BaseText loses its reference to "White" and holds plain numbers
    // afterwards.
    const std::string expected =
        "Scheme\r\n"
        "{\r\n"
        "\tColors\r\n"
        "\t{\r\n"
        "\t\t\"Orange\"\t\t\t\"255 122 0 255\"\r\n"
        "\t\t\"White\"\t\t\t\"255 255 255 255\"\r\n"
        "\t}\r\n"
        "\tBaseSettings\r\n"
        "\t{\r\n"
        "\t\t\"BaseText\"\t\t\t\"222 226 232 255\"\r\n"
        "\t\tBrightBaseText\t\t\"255 255 255 255\"\r\n"
        "\t\t\"SelectionBG2\"\t\t\"91 48 12 255\"\r\n"
        "\t\t\"Button.BgColor\"\t\"18 22 28 255\"\r\n"
        "\t\t\"MainMenu.Backdrop\"\t\"0 0 0 205\"\t[$WIN32]\r\n"
        "\t\t\"MainMenu.Backdrop\"\t\"0 0 0 205\"\t[$LINUX]\r\n"
        "\t}\r\n"
        "}\r\n";
    EXPECT_EQ(readFile(path), expected);

    // The launcher's run has already changed the colours, so the file is reset before the
    // installer's function gets it.
    writeFile(path, kScheme);
    th::recolorScheme(path);
    EXPECT_EQ(readFile(path), th::recolorSchemeText(kScheme));
    // Without this line the comparison above would also pass if the file were left alone and
    // recolorSchemeText returned its input.
    EXPECT_NE(readFile(path), kScheme);
}

// Schemes differ here from the installer's menu patch, which leaves a finished file alone: a
// scheme is written back even if no key matched.
TEST(SchemeFile, WithoutKeysIsRewrittenUnchanged) {
    TempDir dir;
    const std::string path = dir.at("ChatScheme.res");
    const std::string text = "Scheme\r\n{\r\n\tColors\r\n\t{\r\n\t\t\"Red\"\t\"255 0 0 255\"\r\n\t}\r\n}\r\n";
    for (bool launcher : {false, true}) {
        writeFile(path, text);
        // writeFile sets the time to now, so the file is aged again in both passes before the
        // call.
        const auto before = age(path);
        if (launcher) {
            ASSERT_TRUE(th::patchNoltScheme(path));
        } else {
            th::recolorScheme(path);
        }
        EXPECT_EQ(readFile(path), text);
        EXPECT_NE(mtime(path), before) << "written back even when nothing changed";
    }
}

// The two programs treat a missing scheme differently. The installer's function passes over it
// without reporting anything, while the launcher's returns the read error. Neither creates the
// file.
TEST(SchemeFile, UnreadableFile) {
    TempDir dir;
    const std::string missing = dir.at("TrackerScheme.res");
    th::recolorScheme(missing);
    EXPECT_TRUE(fs::isNotFound(missing));
    auto st = th::patchNoltScheme(missing);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, fs::readFile(missing).error().message);
    EXPECT_TRUE(fs::isNotFound(missing));
}

}  // namespace
