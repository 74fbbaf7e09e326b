// The UI stage in-process. This test program carries the same thirteen UI
// files as the launcher (nolt_embed_launcher_ui), so the stage sees what it
// sees in NoltCS.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/embed/embed.h"
#include "core/settings/records.h"
#include "core/theme/theme.h"
#include "launcher/ui_stage.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using namespace nolt;
using namespace nolt::testutil;

const char* const kBak = ".nolt-pre-v060.bak";

std::string tileName(int k) { return std::string("nolt6_") + (k < 10 ? "0" : "") + std::to_string(k) + ".tga"; }

// Every file below a folder with its content, keyed by the path relative to it.
void collect(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& out) {
    auto entries = fs::listDir(dir);
    if (!entries) return;
    for (const auto& e : *entries) {
        const std::string path = paths::join(dir, e.name);
        if (e.isDir) {
            out[prefix + e.name + "/"] = "";
            collect(path, prefix + e.name + "/", out);
        } else {
            out[prefix + e.name] = testutil::readFile(path);
        }
    }
}
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> out;
    collect(dir, "", out);
    return out;
}

class UiStage : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return paths::join(root, relative); }
    std::string read(const std::string& relative) const { return testutil::readFile(at(relative)); }
    bool exists(const std::string& relative) const { return !fs::isNotFound(at(relative)); }

    // The background, the menu and the schemes as one complete pass leaves them
    // on a root that held writeClient()'s files.
    void expectThemed() {
        expectBackground();
        const std::string menu = read(game::kMenuPath);
        EXPECT_EQ(game::count(menu, "// NOLTCS_MENU_BEGIN"), 1u) << menu;
        EXPECT_EQ(game::count(menu, "// NOLTCS_MENU_END"), 1u) << menu;
        EXPECT_EQ(menu.find(theme::menuBlock()), menu.find('{') + 1);
        for (const auto& f : game::kSchemes) EXPECT_EQ(read(f.path), theme::patchNoltSchemeText(f.content)) << f.path;
        // One literal check, so a change of the table shows up here too.
        EXPECT_NE(read(game::kSchemes[0].path).find("\t\t\"BaseText\"\t\t\"222 226 232 255\"\r\n"), std::string::npos);
        expectApplied();
    }
    void expectBackground() {
        const std::string layout = read("cstrike/resource/BackgroundLayout.txt");
        EXPECT_EQ(layout.size(), 595u);
        EXPECT_EQ(layout, testutil::readFile(sourceFile("launcher/ui/BackgroundLayout.txt")));
        auto listed = fs::listDir(at("cstrike/resource/background"));
        ASSERT_TRUE(listed);
        std::vector<std::string> names;
        for (const auto& e : *listed) names.push_back(e.name);
        std::vector<std::string> want;
        for (int k = 0; k < 12; ++k) want.push_back(tileName(k));
        EXPECT_EQ(names, want);
        for (int k = 0; k < 12; ++k) {
            const std::string tile = read("cstrike/resource/background/" + tileName(k));
            EXPECT_EQ(tile.size(), 196652u) << tileName(k);
            EXPECT_TRUE(tile == testutil::readFile(sourceFile("launcher/ui/" + tileName(k)))) << tileName(k);
        }
    }
    void expectApplied() {
        const std::string ui = read("noltcs/ui.json");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ui, m, std::regex("\"applied_at\": \"([^\"]+)\""))) << ui;
        EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(kStamp))) << m[1];
        EXPECT_EQ(ui, uiJsonText(m[1].str()));
    }
    void expectBackups(const std::map<std::string, std::string>& want) {
        for (const auto& [path, content] : want) EXPECT_EQ(read(path + kBak), content) << path;
    }

    testutil::TempDir dir{"nolt-ui-"};
    std::string root = dir / "Nolt Тест root";
};

TEST(UiCarried, TheLauncherSetIsCarried) {
    auto names = embedded::list("ui");
    ASSERT_TRUE(names) << names.error().message;
    std::vector<std::string> want = {"BackgroundLayout.txt"};
    for (int k = 0; k < 12; ++k) want.push_back(tileName(k));
    EXPECT_EQ(*names, want);
}

TEST_F(UiStage, FullPassThemesTheClientAndRecordsIt) {
    game::writeClient(root);
    // The installer's background stays on disk, no longer named by the layout.
    testutil::writeFile(at("cstrike/resource/background/nolt_00.tga"), "installer tile");
    testutil::writeFile(at("cstrike/resource/BackgroundLayout.txt"), "resolution 1024 768\r\nresource/background/nolt_00.tga scaled 0 0\r\n");
    const std::string oldLayout = read("cstrike/resource/BackgroundLayout.txt");

    auto st = launcher::ensureClientUI(root);
    ASSERT_TRUE(st) << st.error().message;

    EXPECT_EQ(read("cstrike/resource/background/nolt_00.tga"), "installer tile");
    ASSERT_TRUE(fs::removeFile(at("cstrike/resource/background/nolt_00.tga")));
    expectThemed();
    std::map<std::string, std::string> backups = {{game::kMenuPath, game::kMenu},
                                                  {"cstrike/resource/BackgroundLayout.txt", oldLayout}};
    for (const auto& f : game::kSchemes) backups[f.path] = f.content;
    expectBackups(backups);
    EXPECT_FALSE(exists(std::string("cstrike/resource/background/nolt6_00.tga") + kBak));  // tiles get none
}

TEST_F(UiStage, GateSkipsOnlyForThisVersion) {
    struct Case {
        const char* what;
        const char* uiJson;  // nullptr: no ui.json
        bool skipped;
    };
    const Case cases[] = {
        {"this version", "{\"version\": \"0.7.0\"}", true},
        {"key in other case", "{\"Version\": \"0.7.0\", \"theme\": \"anything\"}", true},
        {"other members", "{\"applied_at\": \"x\", \"nickname\": \"n\", \"theme\": \"t\", \"version\": \"0.7.0\"}", true},
        {"older version", "{\"version\": \"0.6.0\"}", false},
        {"no version", "{\"theme\": \"Nolt Dark Orange\"}", false},
        {"version a number", "{\"version\": 7}", false},
        {"version null", "{\"version\": null}", false},
        {"spaces around", "{\"version\": \" 0.7.0\"}", false},
        {"empty version", "{\"version\": \"\"}", false},
        {"not JSON", "{\"version\": \"0.7.0\"", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"version\": \"0.7.0\"}", false},
        {"top level an array", "[{\"version\": \"0.7.0\"}]", false},
        {"top level null", "null", false},
        {"no ui.json", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fs::removeAll(root));
        game::writeClient(root);
        if (c.uiJson) testutil::writeFile(at("noltcs/ui.json"), c.uiJson);
        const auto before = tree(root);

        auto st = launcher::ensureClientUI(root);
        ASSERT_TRUE(st) << st.error().message;
        if (c.skipped) {
            EXPECT_EQ(tree(root), before);  // nothing written, no backup, no folder
            continue;
        }
        expectThemed();
        // Recorded: the next run touches nothing, not even a tile the user changed.
        testutil::writeFile(at("cstrike/resource/background/nolt6_05.tga"), "changed by the user");
        const auto applied = tree(root);
        ASSERT_TRUE(launcher::ensureClientUI(root));
        EXPECT_EQ(tree(root), applied);
    }
}

TEST_F(UiStage, RootWithoutGameMenuStillPatchesTheSchemes) {
    game::writeClient(root, nullptr);
    ASSERT_TRUE(launcher::ensureClientUI(root));
    EXPECT_FALSE(exists(game::kMenuPath));
    EXPECT_FALSE(exists(std::string(game::kMenuPath) + kBak));
    for (const auto& f : game::kSchemes) EXPECT_EQ(read(f.path), theme::patchNoltSchemeText(f.content)) << f.path;
    expectBackground();
    expectApplied();
}

TEST_F(UiStage, MenuWithoutBraceStopsThePassBeforeTheSchemes) {
    game::writeClient(root, game::kMenuWithoutBrace);
    const auto schemesBefore = [&] {
        std::map<std::string, std::string> m;
        for (const auto& f : game::kSchemes) m[f.path] = read(f.path);
        return m;
    };
    const auto before = schemesBefore();

    auto st = launcher::ensureClientUI(root);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "GameMenu.res has no opening brace");
    EXPECT_EQ(read(game::kMenuPath), game::kMenuWithoutBrace);
    EXPECT_EQ(read(std::string(game::kMenuPath) + kBak), game::kMenuWithoutBrace);
    EXPECT_EQ(schemesBefore(), before);
    for (const auto& f : game::kSchemes) EXPECT_FALSE(exists(std::string(f.path) + kBak)) << f.path;
    EXPECT_FALSE(exists("noltcs/ui.json"));
    expectBackground();  // written before the menu

    // The next run tries again; the first backup stays as it was.
    testutil::writeFile(at(game::kMenuPath), "\"GameMenu\" edited, still no brace\r\n");
    EXPECT_FALSE(launcher::ensureClientUI(root));
    EXPECT_EQ(read(std::string(game::kMenuPath) + kBak), game::kMenuWithoutBrace);
    EXPECT_FALSE(exists("noltcs/ui.json"));

    // Once the menu is whole again the pass completes, backup still the first.
    testutil::writeFile(at(game::kMenuPath), game::kMenu);
    ASSERT_TRUE(launcher::ensureClientUI(root));
    expectThemed();
    EXPECT_EQ(read(std::string(game::kMenuPath) + kBak), game::kMenuWithoutBrace);
}

TEST_F(UiStage, RootWithoutCstrike) {
    ASSERT_TRUE(fs::makeDirs(root));
    ASSERT_TRUE(launcher::ensureClientUI(root));
    expectBackground();
    expectApplied();
    EXPECT_FALSE(exists(game::kMenuPath));
    for (const auto& f : game::kSchemes) EXPECT_FALSE(exists(f.path)) << f.path;

    // The platform scheme is patched even without anything in cstrike.
    ASSERT_TRUE(fs::removeAll(root));
    testutil::writeFile(at(game::kSchemes[3].path), game::kSchemes[3].content);
    ASSERT_TRUE(launcher::ensureClientUI(root));
    EXPECT_EQ(read(game::kSchemes[3].path), theme::patchNoltSchemeText(game::kSchemes[3].content));
    expectApplied();
}

// A scheme that cannot be patched is passed over without a word: here a
// read-only file (which a root user, also under Wine, may still write, so it
// is not the case that surely fails) and a folder in place of a file (which
// nobody can patch).
TEST_F(UiStage, SchemeFailuresDoNotStopThePass) {
    game::writeClient(root);
    const std::string readOnly = at(game::kSchemes[1].path);
    ASSERT_TRUE(fs::removeFile(readOnly));
    ASSERT_TRUE(fs::writeFile(readOnly, game::kSchemes[1].content, 0444));
    ASSERT_TRUE(fs::removeFile(at(game::kSchemes[2].path)));
    ASSERT_TRUE(fs::makeDirs(at(game::kSchemes[2].path)));

    auto st = launcher::ensureClientUI(root);
    ASSERT_TRUE(st) << st.error().message;
    expectApplied();
    const std::string ro = testutil::readFile(readOnly);
    EXPECT_TRUE(ro == game::kSchemes[1].content || ro == theme::patchNoltSchemeText(game::kSchemes[1].content)) << ro;
    EXPECT_EQ(read(game::kSchemes[0].path), theme::patchNoltSchemeText(game::kSchemes[0].content));
    EXPECT_EQ(read(game::kSchemes[3].path), theme::patchNoltSchemeText(game::kSchemes[3].content));
    (void)fs::writeFile(readOnly, "", 0644);  // let the temporary folder go on every platform
}

TEST_F(UiStage, AnotherPassAfterUiJsonIsDeleted) {
    game::writeClient(root);
    ASSERT_TRUE(launcher::ensureClientUI(root));
    std::map<std::string, std::string> backups = {{game::kMenuPath, game::kMenu}};
    for (const auto& f : game::kSchemes) backups[f.path] = f.content;
    expectBackups(backups);

    ASSERT_TRUE(fs::removeFile(at("noltcs/ui.json")));
    testutil::writeFile(at("cstrike/resource/background/nolt6_05.tga"), "changed by the user");
    ASSERT_TRUE(launcher::ensureClientUI(root));

    expectThemed();  // one menu block, tiles as carried again
    expectBackups(backups);
    // From here on the menu patch settles: a third pass writes the same bytes.
    const std::string second = read(game::kMenuPath);
    ASSERT_TRUE(fs::removeFile(at("noltcs/ui.json")));
    ASSERT_TRUE(launcher::ensureClientUI(root));
    EXPECT_EQ(read(game::kMenuPath), second);
}

TEST_F(UiStage, BackgroundFolderThatCannotBeMadeEndsThePass) {
    game::writeClient(root);
    testutil::writeFile(at("cstrike/resource/background"), "a file where the folder goes");
    const auto before = tree(root);
    EXPECT_FALSE(launcher::ensureClientUI(root));
    EXPECT_EQ(tree(root), before);
}

}  // namespace

// The failures that end a pass part-way: what the pass wrote before the
// failing step stays, nothing after it is written, and ui.json is not recorded.
TEST_F(UiStage, FailuresPartWayKeepWhatCameBefore) {
    struct Case {
        const char* what;
        const char* folderInTheWay;  // a folder where the stage writes a file
        int tilesWritten;            // tiles nolt6_00.. present after the pass
        bool layoutWritten, clientThemed;
    };
    const Case cases[] = {
        {"layout text", "cstrike/resource/BackgroundLayout.txt", 0, false, false},
        {"fourth tile", "cstrike/resource/background/nolt6_03.tga", 3, true, false},
        {"ui.json", "noltcs/ui.json", 12, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fs::removeAll(root));
        game::writeClient(root);
        ASSERT_TRUE(fs::makeDirs(at(c.folderInTheWay)));

        EXPECT_FALSE(launcher::ensureClientUI(root));

        auto info = fs::stat(at(c.folderInTheWay));
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->isDir);  // nothing was written over the folder
        EXPECT_FALSE(exists(std::string(c.folderInTheWay) + kBak));
        if (c.layoutWritten) {
            EXPECT_EQ(read("cstrike/resource/BackgroundLayout.txt"),
                      testutil::readFile(sourceFile("launcher/ui/BackgroundLayout.txt")));
        }
        for (int k = 0; k < 12; ++k) {
            if (k < c.tilesWritten) {
                EXPECT_EQ(read("cstrike/resource/background/" + tileName(k)).size(), 196652u) << tileName(k);
            } else if (at("cstrike/resource/background/" + tileName(k)) != at(c.folderInTheWay)) {
                EXPECT_FALSE(exists("cstrike/resource/background/" + tileName(k))) << tileName(k);
            }
        }
        if (c.clientThemed) {
            EXPECT_EQ(game::count(read(game::kMenuPath), "// NOLTCS_MENU_BEGIN"), 1u);
            for (const auto& f : game::kSchemes) EXPECT_EQ(read(f.path), theme::patchNoltSchemeText(f.content)) << f.path;
        } else {
            EXPECT_EQ(read(game::kMenuPath), game::kMenu);
            EXPECT_FALSE(exists(std::string(game::kMenuPath) + kBak));
            for (const auto& f : game::kSchemes) {
                EXPECT_EQ(read(f.path), f.content) << f.path;
                EXPECT_FALSE(exists(std::string(f.path) + kBak)) << f.path;
            }
            EXPECT_FALSE(exists("noltcs/ui.json"));
        }
    }

    // A file named noltcs: the folder cannot be made, the pass still themes
    // everything and ends with the failed write of ui.json.
    ASSERT_TRUE(fs::removeAll(root));
    game::writeClient(root);
    testutil::writeFile(at("noltcs"), "not a folder");
    EXPECT_FALSE(launcher::ensureClientUI(root));
    EXPECT_EQ(read("noltcs"), "not a folder");
    expectBackground();
    EXPECT_EQ(game::count(read(game::kMenuPath), "// NOLTCS_MENU_BEGIN"), 1u);
    for (const auto& f : game::kSchemes) EXPECT_EQ(read(f.path), theme::patchNoltSchemeText(f.content)) << f.path;
}
