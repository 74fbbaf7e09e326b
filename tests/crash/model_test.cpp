// A model of the update: small random trees (files becoming folders and back,
// names that differ only in letter case), the delete list the release tool
// makes for them spelled as it and as hand-written manifests spell it, and
// the built updater run in two-step sequences of kills and failures (with an
// offline start between), then once more to the end and a start that settles
// it. After every run that ends by itself the tree is the old version whole
// or the new one whole, as build.json says; at the end it is the new one, the
// player's own file never changed, and nothing of the run is left behind.
//
// NOLT_MODEL_SEEDS=<n> (and NOLT_MODEL_FIRST_SEED) runs more random cases than
// the fixed ones (./dev fuzz does).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "tests/crash/spawn.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"

namespace nolt::updater {
namespace {

using testutil::Faults;
using testutil::snapshot;
using testutil::TempDir;
using Tree = std::map<std::string, std::string>;  // "/" separated -> content, "<dir>" for a folder
using Json = nlohmann::ordered_json;

constexpr const char* kDir = "<dir>";
constexpr const char* kPlayerFile = "player.cfg";
constexpr const char* kPlayerBytes = "the player's own";

std::string parentOf(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Adds a file or folder with its missing parent folders; false where a parent is a file.
bool add(Tree& t, const std::string& p, const std::string& data) {
    for (std::string up = parentOf(p); !up.empty(); up = parentOf(up)) {
        auto it = t.find(up);
        if (it != t.end() && it->second != kDir) return false;
    }
    for (std::string up = parentOf(p); !up.empty(); up = parentOf(up)) t[up] = kDir;
    auto it = t.find(p);
    if (it != t.end() && (it->second == kDir) != (data == kDir)) return false;
    t[p] = data;
    return true;
}

void removeAllOf(Tree& t, const std::string& p) {
    std::erase_if(t, [&](const auto& e) { return e.first == p || e.first.starts_with(p + "/"); });
}

// A path as Windows finds it: every element's name key.
std::string keyOf(const std::string& p) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = p.find('/', start);
        out += winpath::windowsNameKey(p.substr(start, slash - start));
        if (slash == std::string::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// `p` spelled as the tree spells what Windows makes one with it, element by
// element (so that no folder ever holds two spellings of one name).
std::string spelledAs(const Tree& t, const std::string& p) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = p.find('/', start);
        std::string candidate = (out.empty() ? "" : out + "/") + p.substr(start, slash - start);
        for (const auto& [q, data] : t) {
            if (keyOf(q) == keyOf(candidate)) {
                candidate = q;
                break;
            }
        }
        out = candidate;
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// One case: the trees before and after and the manifest's delete list.
struct Case {
    std::string name;
    Tree before;
    Tree after;
    std::vector<std::string> deletes;
    // The release tool of today: a folder whose spelling changed only in case
    // is no deletion; the patch carries its directory entry.
    bool renamesByCase = false;
};

// The release tool's delete list: what the old tree has and the new one lacks
// or holds as the other kind, a folder as one entry.
std::vector<std::string> releaseDeletes(const Tree& before, const Tree& after, bool renamesByCase) {
    std::set<std::string> gone;
    for (const auto& [p, data] : before) {
        auto it = after.find(p);
        if (renamesByCase && it == after.end()) {
            it = std::find_if(after.begin(), after.end(), [&](const auto& e) { return keyOf(e.first) == keyOf(p); });
        }
        if (it == after.end() || (it->second == kDir) != (data == kDir)) gone.insert(p);
    }
    std::vector<std::string> out;
    for (const std::string& p : gone) {
        bool under = false;
        for (std::string up = parentOf(p); !up.empty() && !under; up = parentOf(up)) under = gone.count(up) > 0;
        if (!under) out.push_back(p);
    }
    return out;
}

// What the patch carries: every file that is new or changed, everything at or
// under a deleted path, and the empty folders among them.
testutil::PatchFiles patchFor(const Case& c) {
    auto underDelete = [&](const std::string& p) {
        for (const std::string& d : c.deletes) {
            std::string cleaned = d;
            std::replace(cleaned.begin(), cleaned.end(), '\\', '/');
            while (cleaned.starts_with("./")) cleaned.erase(0, 2);
            while (cleaned.ends_with("/")) cleaned.pop_back();
            if (p == cleaned || p.starts_with(cleaned + "/")) return true;
        }
        return false;
    };
    testutil::PatchFiles out;
    for (const auto& [p, data] : c.after) {
        auto was = c.before.find(p);
        auto same = was;
        if (c.renamesByCase && same == c.before.end()) {
            same = std::find_if(c.before.begin(), c.before.end(), [&](const auto& e) { return keyOf(e.first) == keyOf(p); });
        }
        const bool changed = same == c.before.end() || same->second != data;
        if (data == kDir) {
            const bool empty = std::none_of(c.after.begin(), c.after.end(),
                                            [&](const auto& e) { return e.first.starts_with(p + "/"); });
            const bool respelled = c.renamesByCase && was == c.before.end() &&
                                   std::any_of(c.before.begin(), c.before.end(),
                                               [&](const auto& e) { return keyOf(e.first) == keyOf(p); });
            if (respelled || (empty && (changed || underDelete(p)))) out.push_back({p + "/", ""});
        } else if (changed || underDelete(p)) {
            out.push_back({p, data});
        }
    }
    return out;
}

// Random small trees: names that differ in case only, folders two deep.
Tree randomTree(std::mt19937& rng, int version) {
    const std::string kNames[] = {"a", rng() % 2 ? "b" : "B", "c"};
    Tree t;
    std::vector<std::string> folders = {""};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string base = folders[i];
        const int depth = base.empty() ? 0 : static_cast<int>(std::count(base.begin(), base.end(), '/')) + 1;
        for (const std::string& n : kNames) {
            const std::string p = base.empty() ? n : base + "/" + n;
            const unsigned r = rng() % 6;
            if (r < 2) continue;
            if (r == 4 && depth < 2) {
                add(t, p, kDir);
                folders.push_back(p);
            } else {
                add(t, p, p + " v" + std::to_string(version) + std::string(rng() % 40, 'x'));
            }
        }
    }
    return t;
}

Tree mutate(std::mt19937& rng, const Tree& before) {
    Tree t = before;
    std::vector<std::string> files, folders;
    for (const auto& [p, data] : before) (data == kDir ? folders : files).push_back(p);
    for (const std::string& f : files) {
        switch (rng() % 5) {
            case 0: t[f] = f + " v2" + std::string(rng() % 40, 'y'); break;
            case 1: removeAllOf(t, f); break;
            case 2:  // a file becomes a folder
                removeAllOf(t, f);
                add(t, f + "/x", f + "/x v2");
                break;
            default: break;
        }
    }
    for (const std::string& d : folders) {
        if (!t.count(d) || t[d] != kDir) continue;
        switch (rng() % 6) {
            case 0:  // a folder becomes a file
                removeAllOf(t, d);
                add(t, d, d + " as a file");
                break;
            case 1: removeAllOf(t, d); break;
            default: break;
        }
    }
    // Something new, a name of another case among it.
    for (int i = 0; i < 2; ++i) {
        static const char* kNew[] = {"n", "b/n", "B/b", "c/a/n", "a/B"};
        const std::string p = spelledAs(t, kNew[rng() % 5]);
        add(t, p, p + " new");
    }
    // A folder spelled in other letter case, with what it holds.
    std::vector<std::string> respell;
    for (const auto& [p, data] : t) {
        if (data == kDir && before.count(p) && before.at(p) == kDir && (paths::base(p) == "b" || paths::base(p) == "B"))
            respell.push_back(p);
    }
    if (!respell.empty() && rng() % 2) {
        const std::string from = respell[rng() % respell.size()];
        const std::string to = parentOf(from).empty() ? (paths::base(from) == "b" ? "B" : "b")
                                                      : parentOf(from) + "/" + (paths::base(from) == "b" ? "B" : "b");
        Tree moved;
        for (const auto& [p, data] : t) {
            if (p == from || p.starts_with(from + "/")) moved[to + p.substr(from.size())] = data;
            else moved[p] = data;
        }
        t = moved;
    }
    return t;
}

// The delete list as a person might write it: other separators, a trailing
// separator, a "./" in front, an entry for a path inside one already listed,
// one for a path that does not exist.
std::vector<std::string> handWritten(std::mt19937& rng, const std::vector<std::string>& deletes, const Tree& before) {
    std::vector<std::string> out;
    for (const std::string& listed : deletes) {
        std::string d = listed;
        switch (rng() % 4) {
            case 0: std::replace(d.begin(), d.end(), '/', '\\'); break;
            case 1: d += "/"; break;
            case 2: d = "./" + d; break;
            default: break;
        }
        out.push_back(d);
        auto child = before.lower_bound(listed + "/");
        if (rng() % 3 == 0 && child != before.end() && child->first.starts_with(listed + "/"))
            out.push_back(child->first);
    }
    if (rng() % 2) out.push_back("missing/path");
    return out;
}

Case randomCase(unsigned seed) {
    std::mt19937 rng(seed);
    Case c;
    c.name = "seed " + std::to_string(seed);
    c.before = randomTree(rng, 1);
    c.after = mutate(rng, c.before);
    c.renamesByCase = rng() % 2;
    c.deletes = releaseDeletes(c.before, c.after, c.renamesByCase);
    if (rng() % 2) c.deletes = handWritten(rng, c.deletes, c.before);
    return c;
}

// Game files and folders only: without the updater and its own folder.
Tree gameTree(const std::string& root) {
    Tree t = snapshot(root);
    std::erase_if(t, [](const auto& e) {
        return e.first == "NoltUpdater.exe" || e.first == "noltcs" || e.first.starts_with("noltcs/");
    });
    return t;
}

std::vector<std::string> differences(const Tree& got, const Tree& want) {
    std::vector<std::string> out;
    for (const auto& [p, data] : want) {
        auto it = got.find(p);
        if (it == got.end()) out.push_back("missing " + p);
        else if (it->second != data) out.push_back("differs " + p + ": " + it->second.substr(0, 30));
    }
    for (const auto& [p, data] : got) {
        if (!want.count(p)) out.push_back("extra " + p);
    }
    return out;
}

enum class Step { Kill, Fail, Offline, Clean };

class UpdateModel : public ::testing::Test, public testutil::PatchService {
protected:
    void SetUp() override { ASSERT_TRUE(running()); }

    // Serves the case's patch and manifest at routes of its own.
    void serve(const Case& c) {
        const std::string id = std::to_string(++served_);
        const std::string digest = servePatch(patchFor(c), "/p" + id + ".zip");
        Json m = manifestFor("2.0", digest, "/p" + id + ".zip");
        m["delete"] = c.deletes;
        manifestPath_ = "/m" + id + ".json";
        serveManifest(m, manifestPath_);
    }

    std::string freshRoot(const Case& c) {
        const std::string root = work.at("r" + std::to_string(++roots_));
        EXPECT_TRUE(fs::makeDirs(root));
        for (const auto& [p, data] : c.before) {
            if (data == kDir) {
                (void)fs::makeDirs(paths::join(root, p));
            } else {
                testutil::writeFile(paths::join(root, p), data);
            }
        }
        testutil::writeFile(paths::join(root, kPlayerFile), kPlayerBytes);
        testutil::copyProgram(nolt::testutil::builtProgram("NoltUpdater"), paths::join(root, "NoltUpdater.exe"));
        online(root, true);
        testutil::writeFile(paths::join(root, "noltcs/build.json"), R"({"base": "Tessel", "nolt_version": "1.0.0"})");
        return root;
    }

    // Points the root's update settings at the case's manifest, or at a port
    // where nobody answers.
    void online(const std::string& root, bool reachable) {
        Json update = reachable ? updateConfig(manifestPath_)
                                : Json{{"manifest_url", "http://127.0.0.1:1/manifest.json"}, {"timeout_seconds", 2}};
        testutil::writeFile(paths::join(root, "noltcs/update.json"), update.dump());
    }

    std::string version(const std::string& root) {
        auto text = fs::readFile(paths::join(root, "noltcs/build.json"));
        if (!text) return "<missing>";
        auto j = nlohmann::json::parse(*text, nullptr, false);
        return j.is_object() ? j.value("nolt_version", "<none>") : "<damaged>";
    }

    long countOperations(const Case& c) {
        const std::string root = freshRoot(c);
        const std::string counted = work.at("count-" + std::to_string(roots_));
        EXPECT_EQ(testutil::spawnUpdater(root, temp.path(), {0, 0, counted, ""}), 0);
        settle(root);
        expectSettled(c, root, true);
        return std::stol(fs::readFile(counted).value_or("0"));
    }

    // The start after a run, offline: it checks and settles what the run installed.
    void settle(const std::string& root) {
        online(root, false);
        EXPECT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
        online(root, true);
    }

    // The kept patches in the updater's folder.
    std::vector<std::string> keptPatches(const std::string& root) {
        std::vector<std::string> out;
        auto listed = fs::listDir(paths::join(root, "noltcs/updates"));
        for (const fs::DirEntry& e : listed.value_or(std::vector<fs::DirEntry>{})) {
            if (e.name.starts_with("patch-")) out.push_back(e.name);
        }
        return out;
    }

    // The tree agrees with build.json and is one version whole.
    void expectWhole(const Case& c, const std::string& root) {
        const std::string v = version(root);
        ASSERT_TRUE(v == "1.0.0" || v == "2.0") << v;
        Tree want = v == "2.0" ? c.after : c.before;
        want[kPlayerFile] = kPlayerBytes;
        EXPECT_EQ(differences(gameTree(root), want), std::vector<std::string>{}) << "at version " << v;
    }

    // After the last run: the new version whole, nothing of the run left.
    void expectSettled(const Case& c, const std::string& root, bool installed) {
        EXPECT_EQ(version(root), installed ? "2.0" : "1.0.0")
            << fs::readFile(paths::join(root, "noltcs/updates/updater.log")).value_or("");
        expectWhole(c, root);
        EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/pending")));
        EXPECT_EQ(keptPatches(root), std::vector<std::string>{});
        for (const auto& [p, data] : snapshot(root)) EXPECT_EQ(p.find(".nolt-tmp-"), std::string::npos) << p;
        EXPECT_EQ(testutil::updaterTempDirsIn(temp.path()), std::set<std::string>{});
    }

    // One run of a sequence; `at` picks the operation of a kill or failure.
    void runStep(const Case& c, const std::string& root, Step step, long at) {
        online(root, step != Step::Offline);
        Faults faults;
        if (step == Step::Kill) faults.killAt = at;
        if (step == Step::Fail) faults.failAt = at;
        const int status = testutil::spawnUpdater(root, temp.path(), faults);
        if (testutil::wasKilled(status)) return;
        ASSERT_EQ(status, 0);
        expectWhole(c, root);
        if (step == Step::Offline) {
            EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/pending")));
        }
    }

    // The sequence `steps` (at operations `at`), then a run to the end.
    void runSequence(const Case& c, const std::vector<std::pair<Step, long>>& steps) {
        std::string trace;
        for (const auto& [step, at] : steps)
            trace += std::string(step == Step::Kill ? " kill@" : step == Step::Fail ? " fail@" : " offline") +
                     (step == Step::Offline ? "" : std::to_string(at));
        SCOPED_TRACE(c.name + ":" + trace);
        const std::string root = freshRoot(c);
        for (const auto& [step, at] : steps) {
            runStep(c, root, step, at);
            if (HasFailure()) return;
        }
        online(root, true);
        ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
        settle(root);
        expectSettled(c, root, true);
        if (!HasFailure()) (void)fs::removeAll(root);
    }

    // Random two-step sequences over a case's operations.
    void runRandomSequences(const Case& c, unsigned seed, int count) {
        serve(c);
        const long total = countOperations(c);
        ASSERT_GT(total, 10);
        std::mt19937 rng(seed * 7919u + 1);
        auto any = [&] { return 1 + static_cast<long>(rng() % total); };
        for (int i = 0; i < count && !HasFailure(); ++i) {
            switch (rng() % 5) {
                case 0: runSequence(c, {{Step::Kill, any()}, {Step::Kill, any()}}); break;
                case 1: runSequence(c, {{Step::Kill, any()}, {Step::Fail, any()}}); break;
                case 2: runSequence(c, {{Step::Fail, any()}, {Step::Kill, any()}}); break;
                case 3: runSequence(c, {{Step::Kill, any()}, {Step::Offline, 0}}); break;
                default: runSequence(c, {{Step::Fail, any()}, {Step::Fail, any()}}); break;
            }
        }
    }

    TempDir work;
    TempDir temp;  // the updater's system temporary folder

private:
    int served_ = 0;
    int roots_ = 0;
    std::string manifestPath_;
};

// A file becomes a folder, with the folder or its parent in the delete list,
// exactly as the release tool makes it: killed at every operation, then run
// again (the update never installed again after some of these).
TEST_F(UpdateModel, AFileBecomingAFolderConvergesAfterAKillAtAnyOperation) {
    for (const std::vector<std::string>& deletes : {std::vector<std::string>{"c/a"}, std::vector<std::string>{"c"}}) {
        Case c;
        c.name = "delete " + deletes[0];
        c.before = {{"c", kDir}, {"c/a", "old a"}, {"c/b", "old b"}, {"keep", "keep"}};
        c.after = {{"c", kDir}, {"c/a", kDir}, {"c/a/x", "new x"}, {"c/b", "old b"}, {"keep", "keep"}};
        c.deletes = deletes;
        serve(c);
        const long total = countOperations(c);
        for (long at = 1; at <= total && !HasFailure(); ++at) runSequence(c, {{Step::Kill, at}});
    }
}

// Killed, then a run that fails: the killed run's new files do not stay as old ones.
TEST_F(UpdateModel, AKilledRunThenAFailingOneLeavesTheOldTree) {
    Case c;
    c.name = "killed then failing";
    c.before = {{"E", kDir}, {"E/a", "old"}, {"b", "old b"}};
    c.after = {{"E", kDir}, {"E/a", "new"}, {"E/E", "new E"}, {"E/b", "new b"}, {"E/n", "n"}, {"b", "new b"}};
    serve(c);
    const long total = countOperations(c);
    for (long at = total / 3; at <= 2 * total / 3 && !HasFailure(); at += 3) {
        for (long fail : {total / 2, 2 * total / 3, total - 5}) runSequence(c, {{Step::Kill, at}, {Step::Fail, fail}});
    }
}

// Killed midway, then a start that cannot reach the update host: the tree is
// the old version whole all the same.
TEST_F(UpdateModel, AKilledRunIsUndoneByAnOfflineStart) {
    Case c;
    c.name = "killed then offline";
    c.before = {{"a", "old a"}, {"d", kDir}, {"d/x", "old x"}, {"gone", "gone"}};
    c.after = {{"a", "new a"}, {"d", kDir}, {"d/x", "new x"}, {"d/y", "y"}, {"n", kDir}, {"n/z", "z"}};
    c.deletes = {"gone"};
    serve(c);
    const long total = countOperations(c);
    for (long at = 1; at <= total && !HasFailure(); at += 2) runSequence(c, {{Step::Kill, at}, {Step::Offline, 0}});
}

// Two failed attempts of one version with a player's edit between them: the
// second undo puts back the edited file, not the first attempt's copy.
TEST_F(UpdateModel, ASecondUndoRestoresWhatThePlayerChangedSince) {
    Case c;
    c.name = "edit between failures";
    c.before = {{"config.cfg", "as installed"}, {"z", "a file where the patch needs a folder"}};
    c.after = {{"config.cfg", "new config"}, {"z", kDir}, {"z/x", "x"}};
    serve(c);
    const std::string root = freshRoot(c);
    ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);  // z stands in the way
    EXPECT_EQ(version(root), "1.0.0");
    testutil::writeFile(paths::join(root, "config.cfg"), "edited by the player");
    ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
    EXPECT_EQ(fs::readFile(paths::join(root, "config.cfg")).value_or(""), "edited by the player");
    // Once the way is free the update goes in, and its backup is the edit.
    ASSERT_TRUE(fs::removeFile(paths::join(root, "z")));
    ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
    EXPECT_EQ(version(root), "2.0");
    EXPECT_EQ(fs::readFile(paths::join(root, "noltcs/updates/backup-2.0/config.cfg")).value_or(""),
              "edited by the player");
}

// A failure after the first change, the player's edit, then a failure again.
TEST_F(UpdateModel, FailedAttemptsNeverRestoreAnEarlierCopy) {
    Case c;
    c.name = "edit between injected failures";
    c.before = {{"config.cfg", "as installed"}, {"a", "old a"}, {"b", "old b"}};
    c.after = {{"config.cfg", "new config"}, {"a", "new a"}, {"b", "new b"}};
    serve(c);
    const long total = countOperations(c);
    for (long at = total / 2; at < total - 8 && !HasFailure(); at += 4) {
        SCOPED_TRACE("failed at " + std::to_string(at));
        const std::string root = freshRoot(c);
        ASSERT_EQ(testutil::spawnUpdater(root, temp.path(), {0, at, "", ""}), 0);
        if (version(root) == "2.0") continue;
        testutil::writeFile(paths::join(root, "config.cfg"), "edited");
        ASSERT_EQ(testutil::spawnUpdater(root, temp.path(), {0, at, "", ""}), 0);
        if (version(root) == "1.0.0") {
            EXPECT_EQ(fs::readFile(paths::join(root, "config.cfg")).value_or(""), "edited");
        }
    }
}

// A successful run killed during its last clean-up: the next start, offline,
// leaves nothing of it.
TEST_F(UpdateModel, AKillDuringTheLastCleanUpLeavesNothingAfterTheNextStart) {
    Case c;
    c.name = "killed in the clean-up";
    c.before = {{"a", "old a"}, {"d", kDir}, {"d/x", "old"}};
    c.after = {{"a", "new a"}, {"n", "n"}};
    c.deletes = {"d"};
    serve(c);
    const long total = countOperations(c);
    for (long at = total - 25; at <= total && !HasFailure(); ++at) {
        SCOPED_TRACE("killed at " + std::to_string(at) + " of " + std::to_string(total));
        const std::string root = freshRoot(c);
        (void)testutil::spawnUpdater(root, temp.path(), {at, 0, "", ""});
        runStep(c, root, Step::Offline, 0);
        if (version(root) == "2.0") expectSettled(c, root, true);
    }
}

// A power cut after the commit leaves installed files cut short or zeroed
// (their data not yet on the disk; their names are, journaled before the
// flushed commit record), with the last-write time the run gave them. The
// next start, offline, puts them in again from the kept patch, whether the
// run was cut off before its records or had ended and left its journal to be
// settled; a file the game wrote after the run stays as it is. That start,
// killed or failing at any of its operations, leaves the rest to the start
// after it.
TEST_F(UpdateModel, FilesCutShortOrZeroedAfterTheCommitAreRepaired) {
    namespace sfs = std::filesystem;
    Case c;
    c.name = "power cut after the commit";
    c.before = {{"a", "old a"}, {"d", kDir}, {"d/x", "old x"}, {"config.cfg", "as shipped"}};
    c.after = {{"a", "new a, longer than before"}, {"d", kDir}, {"d/x", "new x"}, {"d/y", "new y"},
               {"config.cfg", "as shipped in 2.0"}};
    serve(c);
    const long total = countOperations(c);
    auto at = [](const std::string& root, const std::string& rel) { return sfs::u8path(paths::join(root, rel)); };
    auto damage = [&](const std::string& root) {
        const auto committed = sfs::last_write_time(at(root, "noltcs/updates/pending/commit"));
        testutil::writeFile(paths::join(root, "a"), "new a");                   // cut short
        testutil::writeFile(paths::join(root, "d/x"), std::string(5, '\0'));  // zeroed
        for (const char* rel : {"a", "d/x"}) sfs::last_write_time(at(root, rel), committed - std::chrono::seconds(1));
        testutil::writeFile(paths::join(root, "config.cfg"), "the player's settings");
        sfs::last_write_time(at(root, "config.cfg"), committed + std::chrono::seconds(1));
    };
    Tree want = c.after;
    want["config.cfg"] = "the player's settings";
    want[kPlayerFile] = kPlayerBytes;
    auto expectRepaired = [&](const std::string& root) {
        EXPECT_EQ(version(root), "2.0");
        EXPECT_EQ(differences(gameTree(root), want), std::vector<std::string>{})
            << fs::readFile(paths::join(root, "noltcs/updates/updater.log")).value_or("");
        EXPECT_TRUE(fs::isNotFound(paths::join(root, "noltcs/updates/pending")));
        EXPECT_EQ(keptPatches(root), std::vector<std::string>{});
    };

    // The run killed between its commit and its end, or run to the end.
    int repaired = 0;
    for (long kill = total + 1; kill > 0 && !HasFailure(); --kill) {
        SCOPED_TRACE("killed at " + std::to_string(kill));
        const std::string root = freshRoot(c);
        const int status = testutil::spawnUpdater(root, temp.path(), {kill, 0, "", ""});
        ASSERT_TRUE(kill > total ? status == 0 : testutil::wasKilled(status));
        if (fs::isNotFound(paths::join(root, "noltcs/updates/pending/commit")) ||
            fs::isNotFound(paths::join(root, "noltcs/updates/pending/plan")))
            break;
        damage(root);
        settle(root);
        expectRepaired(root);
        const std::string log = fs::readFile(paths::join(root, "noltcs/updates/updater.log")).value_or("");
        EXPECT_NE(log.find("repaired from the kept patch: a\r\n"), std::string::npos) << log;
        EXPECT_NE(log.find("repaired from the kept patch: d\\x\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("config.cfg"), std::string::npos) << log;
        if (kill > total) {
            EXPECT_NE(log.find("update settled: 2.0\r\n"), std::string::npos) << log;
        }
        ++repaired;
        (void)fs::removeAll(root);
    }
    EXPECT_GT(repaired, 1);

    // The settling start killed, or with one operation failing, at each of them.
    const std::string counted = work.at("settle-count");
    {
        const std::string root = freshRoot(c);
        ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
        damage(root);
        online(root, false);
        ASSERT_EQ(testutil::spawnUpdater(root, temp.path(), {0, 0, counted, ""}), 0);
        expectRepaired(root);
    }
    const long settling = std::stol(fs::readFile(counted).value_or("0"));
    ASSERT_GT(settling, 10);
    int unsettled = 0;
    for (long op = 1; op <= settling && !HasFailure(); ++op) {
        for (const bool kill : {true, false}) {
            SCOPED_TRACE((kill ? "settling start killed at " : "settling start failing at ") + std::to_string(op));
            const std::string root = freshRoot(c);
            ASSERT_EQ(testutil::spawnUpdater(root, temp.path()), 0);
            damage(root);
            online(root, false);
            const int status = testutil::spawnUpdater(root, temp.path(), {kill ? op : 0, kill ? 0 : op, "", ""});
            ASSERT_TRUE(kill ? testutil::wasKilled(status) : status == 0) << status;
            EXPECT_EQ(version(root), "2.0");
            if (!kill && !fs::isNotFound(paths::join(root, "noltcs/updates/pending/plan"))) ++unsettled;
            settle(root);
            expectRepaired(root);
            (void)fs::removeAll(root);
        }
    }
    // Some failures stop the settling (a repair that cannot be written): the
    // journal stays for the next start.
    EXPECT_GT(unsettled, 0);
}

// Random cases with random two-step sequences; fixed seeds here, more through
// NOLT_MODEL_SEEDS.
class RandomUpdateModel : public UpdateModel, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RandomUpdateModel, AnySequenceOfFaultsConverges) {
    const unsigned group = GetParam();
    const long extra = std::atol(nolt::env::get("NOLT_MODEL_SEEDS").value_or("0").c_str());
    const unsigned first = static_cast<unsigned>(std::atol(nolt::env::get("NOLT_MODEL_FIRST_SEED").value_or("1000").c_str()));
    // Four groups share the work: the fixed seeds, then the extra ones.
    std::vector<unsigned> seeds;
    for (unsigned s = group; s < 32; s += 4) seeds.push_back(s + 1);
    for (long s = group; s < extra; s += 4) seeds.push_back(first + static_cast<unsigned>(s));
    for (unsigned seed : seeds) {
        const Case c = randomCase(seed);
        runRandomSequences(c, seed, 8);
        if (HasFailure()) {
            std::string deletes;
            for (const auto& d : c.deletes) deletes += " " + d;
            ADD_FAILURE() << c.name << " delete:" << deletes;
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomUpdateModel, ::testing::Values(0u, 1u, 2u, 3u));

}  // namespace
}  // namespace nolt::updater
