// Installation step 5: the name line of config.cfg, the exec line of
// userconfig.cfg and the files applyConfig writes, on real files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "installer/config_step.h"
#include "tests/installer/support.h"

namespace nolt::installer {
namespace {

using testutil::TempDir;

// Checks the configuration step at three levels: the name-line replacement on plain strings, the
// two file editors on real files in fresh temporary folders, and applyConfig over a whole
// installation root. The table cases run an editor repeatedly on the same file, because the
// installer may be run again over its own result and the text must stop changing. Expected texts
// are compared byte for byte, so each CR, LF and missing final line end in them is part of the
// rule. The failure cases put a folder where a file belongs and then check what was and was not
// written.
TEST(NameLine, Replacements) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
        bool matched;
    };
    const std::string name = "name \"Nolt | Gamer\"";
    // A match takes the white space around the name line with it, line ends included. It leaves
    // one bare LF when text follows and nothing at the end of the text, so "name
    // \"Player\"\r\nrate" becomes the new line, "\n" and "rate". The line end of the last
    // non-blank line above stays, which is why "foo\r\n" keeps its CR LF.
    const std::vector<Case> cases = {
        {"CR LF lines", "bind \"w\" \"+forward\"\r\nname \"Player\"\r\nrate \"25000\"\r\n",
         "bind \"w\" \"+forward\"\r\n" + name + "\nrate \"25000\"\r\n", true},
        {"blank lines above and below disappear", "foo\r\n\r\n\r\nname \"x\"\r\n\r\n\r\nrate 1\r\n",
         "foo\r\n" + name + "\nrate 1\r\n", true},
        {"at the end of the text, no line end", "bind x\r\nname \"Player\"\r\n", "bind x\r\n" + name, true},
        {"every name line, any case", "NAME \"a\"\r\nname \"b\"\r\n", name + "\n" + name, true},
        {"empty value", "  Name\t\"\"  \r\nx\r\n", name + "\nx\r\n", true},
        {"value over a line end", "name \"a\r\nb\"\r\nx", name + "\nx", true},
        {"Windows-1251 nickname", "name \"\xC8\xE3\xF0\xEE\xEA\"\r\nrate 1\r\n", name + "\nrate 1\r\n", true},
        {"comment after the value", "name \"x\" // old\r\n", "name \"x\" // old\r\n", false},
        {"second value", "name \"x\" \"y\"\r\n", "name \"x\" \"y\"\r\n", false},
        {"CR is not a line end", "a\rname \"x\"\r\n", "a\rname \"x\"\r\n", false},
        {"no name line", "rate 1\r\n", "rate 1\r\n", false},
    };
    for (const Case& c : cases) {
        const NameLineEdit e = replaceNameLines(c.text, name);
        EXPECT_EQ(e.text, c.expected) << c.what;
        // The flag tells a text with no usable name line from one that already holds the right
        // line. Both come back unchanged, but the first still needs a line appended.
        EXPECT_EQ(e.matched, c.matched) << c.what;
    }
    // The replacement is taken literally.
    EXPECT_EQ(replaceNameLines("name \"x\"", "name \"$1 $$\"").text, "name \"$1 $$\"");
    // A line that replaced an old one matches again and stays as it is.
    const std::string settled = "bind x\r\n" + name + "\nrate 1\r\n";
    // The LF after the name line is taken by the match and written back, so the result is a fixed
    // point. If it were not, each run over the same file would add or lose bytes.
    EXPECT_EQ(replaceNameLines(settled, name).text, settled);
}

// Shared by the config.cfg and userconfig.cfg tables. The second and third texts differ where a
// first run appends a name line ending in CR LF: the next run matches that line at the end of the
// text and drops its line end.
struct TextCase {
    const char* label;
    std::optional<std::string> before;  // nullopt: the file does not exist
    std::string after;                  // after one run
    std::string settled;                // after a second run
};

TEST(SetDefaultNickname, RewritesOrAppendsTheNameLine) {
    const std::string nick = "name \"Nolt | Gamer\"";
    // The last row shows how far a match reaches upwards. The first run appends below the two
    // blank lines, giving "\r\n\r\n", the name line and CR LF. The second run matches from the
    // very start of the text, so the blank lines go as well and the name line is all that remains.
    const TextCase cases[] = {
        {"missing", std::nullopt, nick + "\r\n", nick},
        {"empty", "", nick + "\r\n", nick},
        {"line in the middle", "bind \"w\" \"+forward\"\r\nname \"Player\"\r\nrate \"25000\"\r\n",
         "bind \"w\" \"+forward\"\r\n" + nick + "\nrate \"25000\"\r\n", "bind \"w\" \"+forward\"\r\n" + nick + "\nrate \"25000\"\r\n"},
        {"blank lines around", "foo\r\n\r\n\r\nname \"x\"\r\n\r\n\r\nrate 1\r\n", "foo\r\n" + nick + "\nrate 1\r\n",
         "foo\r\n" + nick + "\nrate 1\r\n"},
        {"last line", "bind a b\r\nname \"Player\"\r\n", "bind a b\r\n" + nick, "bind a b\r\n" + nick},
        {"two name lines, any case", "NAME \"a\"\r\nx\r\nname \"b\"\r\n", nick + "\nx\r\n" + nick, nick + "\nx\r\n" + nick},
        {"indented, empty value", "\t Name   \"\"  \r\nrate 1\r\n", nick + "\nrate 1\r\n", nick + "\nrate 1\r\n"},
        {"value over two lines", "name \"a\nb\"\r\nrate 1\r\n", nick + "\nrate 1\r\n", nick + "\nrate 1\r\n"},
        {"trailing comment, no final LF", "name \"x\" // old", "name \"x\" // old\r\n" + nick + "\r\n",
         "name \"x\" // old\r\n" + nick},
        {"trailing comment, final LF", "name \"x\" // old\n", "name \"x\" // old\n" + nick + "\r\n",
         "name \"x\" // old\n" + nick},
        {"no name line, no final LF", "bind x y", "bind x y\r\n" + nick + "\r\n", "bind x y\r\n" + nick},
        {"only white space", "\r\n\r\n", "\r\n\r\n" + nick + "\r\n", nick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.at("config.cfg");
        // A row without a starting text leaves the file absent, which keeps "missing" apart from
        // "empty" even though both give the same result.
        if (c.before) dir.write("config.cfg", *c.before);
        auto st = setDefaultNickname(path);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(dir.read("config.cfg"), c.after);
        ASSERT_TRUE(setDefaultNickname(path));
        EXPECT_EQ(dir.read("config.cfg"), c.settled);
        // Two runs are not enough to prove that the text has settled, since the second may still
        // change it. The third run has to reproduce the second run's bytes.
        ASSERT_TRUE(setDefaultNickname(path));
        EXPECT_EQ(dir.read("config.cfg"), c.settled) << "changed again on a third run";
    }
}

TEST(SetDefaultNickname, UnreadableFileIsReportedAndLeftAlone) {
    TempDir dir;
    dir.folder("config.cfg/inside");  // a folder cannot be read as a file
    auto st = setDefaultNickname(dir.at("config.cfg"));
    EXPECT_FALSE(st);
    // The entry below shows that the folder was neither removed nor swapped for a new file after
    // the failed read.
    EXPECT_TRUE(dir.exists("config.cfg/inside"));
}

TEST(EnsureExecLine, AppendsTheBlockUnlessTheLineIsThere) {
    const std::string line = "exec \"noltcs.cfg\"";
    // The block brings its own leading CR LF, which gives a blank line above the comment. A last
    // line without a line end is closed with CR LF first, so "bind x y" is followed by two CR LF
    // pairs. A last line that ends in a bare LF is kept as it is.
    const std::string block = "\r\n// NoltCS\r\n" + line + "\r\n";
    // The exec line is looked for anywhere in the text and without regard to case. The last row
    // therefore stays as it is: the line inside a comment counts as present.
    const TextCase cases[] = {
        {"missing", std::nullopt, block, block},
        {"empty", "", block, block},
        {"no final line end", "bind x y", "bind x y\r\n" + block, "bind x y\r\n" + block},
        {"CR LF end", "bind x y\r\n", "bind x y\r\n" + block, "bind x y\r\n" + block},
        {"LF end", "bind x y\n", "bind x y\n" + block, "bind x y\n" + block},
        {"upper case", "bind x y\r\nEXEC \"NOLTCS.CFG\"\r\n", "bind x y\r\nEXEC \"NOLTCS.CFG\"\r\n",
         "bind x y\r\nEXEC \"NOLTCS.CFG\"\r\n"},
        {"inside a comment", "// exec \"noltcs.cfg\" later", "// exec \"noltcs.cfg\" later", "// exec \"noltcs.cfg\" later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.at("userconfig.cfg");
        if (c.before) dir.write("userconfig.cfg", *c.before);
        auto st = ensureExecLine(path, line);
        ASSERT_TRUE(st) << st.error().message;
        EXPECT_EQ(dir.read("userconfig.cfg"), c.after);
        ASSERT_TRUE(ensureExecLine(path, line));
        EXPECT_EQ(dir.read("userconfig.cfg"), c.settled);
    }
}

TEST(EnsureExecLine, UnreadableFileIsReportedAndNotReplaced) {
    TempDir dir;
    // Writing a file below this name makes userconfig.cfg a folder, so reading it fails. The error
    // must come back to the caller instead of being taken for an empty file, which would lead to a
    // fresh one being written.
    dir.write("userconfig.cfg/keep.cfg", "player's own");
    auto st = ensureExecLine(dir.at("userconfig.cfg"), "exec \"noltcs.cfg\"");
    ASSERT_FALSE(st);
    EXPECT_FALSE(st.error().message.empty());
    EXPECT_EQ(dir.read("userconfig.cfg/keep.cfg"), "player's own");
}

TEST(ApplyConfig, WritesTheScriptsAndSettingsFiles) {
    TempDir root;
    root.write("cstrike/config.cfg", "bind \"w\" \"+forward\"\r\nname \"Player\"\r\n");
    root.write("cstrike/userconfig.cfg", "bind x y");
    auto st = applyConfig(root.path());
    ASSERT_TRUE(st) << st.error().message;

    const auto values = testutil::defaultScriptValues();
    EXPECT_EQ(root.read("cstrike/noltcs.cfg"), testutil::expectedNoltcsCfg(values));
    EXPECT_EQ(root.read("cstrike/nolt_servers.cfg"), testutil::expectedStaticServersCfg(values));
    EXPECT_EQ(root.read("cstrike/config.cfg"), "bind \"w\" \"+forward\"\r\nname \"Nolt | Gamer\"");
    EXPECT_EQ(root.read("cstrike/userconfig.cfg"), "bind x y\r\n\r\n// NoltCS\r\nexec \"noltcs.cfg\"\r\n");
    for (const char* name : {"api.json", "update.json", "build.json"}) {
        SCOPED_TRACE(name);
        auto text = root.read(std::string("noltcs/") + name);
        ASSERT_TRUE(text);
        // With exceptions turned off, malformed text parses to a discarded value, for which
        // is_object() is false. Broken JSON thus fails this check with the text printed.
        EXPECT_TRUE(nlohmann::json::parse(*text, nullptr, false).is_object()) << *text;
    }
    auto api = nlohmann::json::parse(root.read("noltcs/api.json").value_or("null"), nullptr, false);
    EXPECT_EQ(api.value("base_url", ""), values.apiUrl);
    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"), nullptr, false);
    EXPECT_TRUE(build.contains("installed_at"));

    // A second run settles: userconfig.cfg keeps its one block.
    ASSERT_TRUE(applyConfig(root.path()));
    EXPECT_EQ(root.read("cstrike/userconfig.cfg"), "bind x y\r\n\r\n// NoltCS\r\nexec \"noltcs.cfg\"\r\n");
    EXPECT_EQ(root.read("cstrike/config.cfg"), "bind \"w\" \"+forward\"\r\nname \"Nolt | Gamer\"");
    EXPECT_EQ(root.read("cstrike/noltcs.cfg"), testutil::expectedNoltcsCfg(values));
}

TEST(ApplyConfig, MissingFilesAreCreated) {
    TempDir root;
    root.folder("cstrike");
    ASSERT_TRUE(applyConfig(root.path()));
    // The name line still has its CR LF here because this is the first run. A second run would
    // take it off, as in the nickname table.
    EXPECT_EQ(root.read("cstrike/config.cfg"), "name \"Nolt | Gamer\"\r\n");
    EXPECT_EQ(root.read("cstrike/userconfig.cfg"), "\r\n// NoltCS\r\nexec \"noltcs.cfg\"\r\n");
}

TEST(ApplyConfig, WithoutCstrikeNothingIsWritten) {
    TempDir root;
    auto st = applyConfig(root.path());
    ASSERT_FALSE(st);
    auto listing = fs::listDir(root.path());
    ASSERT_TRUE(listing);
    // An empty root also rules out a noltcs folder, so the missing cstrike folder is noticed
    // before the first write.
    EXPECT_TRUE(listing->empty());
}

TEST(ApplyConfig, StopsAtTheFirstFailure) {
    TempDir root;
    // The folder makes the nickname edit fail, and the checks below fix the order of the steps:
    // noltcs.cfg is written before it, while userconfig.cfg, nolt_servers.cfg and the noltcs
    // folder come after it. What was written before the failure stays.
    root.folder("cstrike/config.cfg");  // unreadable as a file
    ASSERT_FALSE(applyConfig(root.path()));
    EXPECT_TRUE(root.exists("cstrike/noltcs.cfg"));
    EXPECT_FALSE(root.exists("cstrike/userconfig.cfg"));
    EXPECT_FALSE(root.exists("cstrike/nolt_servers.cfg"));
    EXPECT_FALSE(root.exists("noltcs"));
}

}  // namespace
}  // namespace nolt::installer
