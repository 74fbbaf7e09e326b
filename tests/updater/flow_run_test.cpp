// The whole updater run in-process against the patch service: settings,
// the manifest check, one updater per root, the relaunch of the launcher and
// the error boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/files/workdir.h"
#include "core/platform/lock.h"
#include "core/settings/records.h"
#include "tests/updater/flow_fixture.h"

namespace nolt::updater {
namespace {

const std::string kStartFailed = "Не удалось продолжить запуск NoltCS:\n";

// No route is set for the manifest, so the server's 404 is the error under test. The copied
// nolt_argdump stands where the launcher is expected and records how it was started.
TEST_F(UpdaterFlow, ManifestErrorIsLoggedAndTheLauncherRelaunched) {
    const std::string launcher = root.at("NoltCS.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);

    // The arguments are chosen to be hard to pass on: one that looks like an option, one with a
    // space and an empty one. Wrong quoting would split "two words" or lose the last argument.
    run({"-console", "--relaunch", "two words", ""});

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: manifest HTTP 404 Not Found"});
    // The relaunched program runs as a process of its own and may still be starting when run()
    // returns. The wait has to pass before the dump is read, because the result of readArgDump is
    // dereferenced without a check.
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    auto dump = nolt::testutil::readArgDump(launcher);
    // --skip-update comes first, ahead of the caller's arguments, which follow unchanged and in
    // their order.
    EXPECT_EQ(dump->args, (std::vector<std::string>{"--skip-update", "-console", "--relaunch", "two words", ""}));
    EXPECT_TRUE(testutil::samePath(dump->cwd, root.path())) << dump->cwd;
    EXPECT_TRUE(boxes.empty());

    auto requests = server.requests();
    // Exactly one request: the 404 is final for this run and the manifest is not asked for again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "NoltUpdater/0.1.1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdaterFlow, NoCheckWithoutAutoUpdateOrManifestUrl) {
    // The first settings have a working URL but the check switched off; the second leave the
    // switch out and give a URL of blanks only, which counts as no URL. Both end the check before
    // any request.
    for (const Json& cfg : {Json{{"AUTO_UPDATE", false}, {"manifest_url", server.url("/manifest.json")}},
                            Json{{"manifest_url", " \t "}}}) {
        writeUpdateJson(cfg);
        run();
        // A check that is not wanted is no error, so it leaves no line in the log.
        EXPECT_TRUE(logMessages(root).empty()) << cfg.dump();
        // The relaunch is still attempted, and fails: there is no NoltCS.exe here.
        ASSERT_EQ(boxes.size(), 1u) << cfg.dump();
        EXPECT_EQ(boxes[0].title, "NoltCS Update");
        EXPECT_TRUE(boxes[0].text.starts_with(kStartFailed)) << boxes[0].text;
        // The box must say more than the fixed opening: the reason for the failed start follows
        // it. The reason's wording is left open here.
        EXPECT_GT(boxes[0].text.size(), kStartFailed.size());
        // Boxes pile up over the runs of one test; without this the second pass would find two and
        // fail the count above.
        boxes.clear();
    }
    EXPECT_EQ(server.requestCount("/manifest.json"), 0u);
}

// Channels are compared only when both sides name one, without regard to case but with blanks
// counted: " stable" is not "stable". The row with channels beta and stable and a blank version
// expects the version error, so an empty version is reported ahead of a channel mismatch.
TEST_F(UpdaterFlow, ChannelAndVersionRules) {
    struct Case {
        std::string manifestChannel;
        std::string configChannel;
        std::string version;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"Stable", "stable", "1", ""},
        {"ΣTABLE", "σtable", "1", ""},  // simple case folding beyond ASCII
        {"beta", "stable", "1", "manifest channel mismatch"},
        {"", "stable", "1", ""},
        {"beta", "", "1", ""},
        {" stable", "stable", "1", "manifest channel mismatch"},
        {"beta", "stable", " \t", "manifest version is empty"},
        {"stable", "stable", "\xE3\x80\x80", "manifest version is empty"},
    };
    for (const Case& c : cases) {
        Json m = {{"channel", c.manifestChannel}, {"version", c.version}};
        serveManifest(m);
        UpdateConfig cfg;
        cfg.ManifestURL = server.url("/manifest.json");
        cfg.Channel = c.configChannel;
        cfg.TimeoutSeconds = 0;  // the default limit, not "none"
        auto got = fetchManifest(cfg);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << m.dump() << ": " << got.error().message;
            // The channel is returned as the manifest spells it; folding the case serves the
            // comparison only.
            EXPECT_EQ(got->Channel, c.manifestChannel);
        } else {
            ASSERT_FALSE(got) << m.dump();
            EXPECT_EQ(got.error().message, c.error) << m.dump();
        }
    }
}

TEST_F(UpdaterFlow, ManifestBodyIsCutAtOneMebibyte) {
    // Builds valid JSON of exactly the wanted length by padding the product text. Head and tail
    // take 29 and 2 bytes, so a total of 1048576 holds 1048545 times 'x'. The total must be at
    // least 31, or the unsigned subtraction wraps round.
    auto body = [](std::size_t total) {
        const std::string head = R"({"version": "1", "product": ")";
        const std::string tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    UpdateConfig cfg;
    cfg.ManifestURL = server.url("/manifest.json");

    // Exactly at the limit nothing is cut off, so the body still parses.
    server.route("/manifest.json", textRoute(200, "OK", body(1048576)));
    EXPECT_TRUE(fetchManifest(cfg));

    // One byte over the limit is the smallest case: only the closing brace is lost, which is
    // enough to leave the JSON unfinished. Two mebibytes lose half of the padding as well.
    for (std::size_t size : {std::size_t{1048577}, std::size_t{2} << 20}) {
        server.route("/manifest.json", textRoute(200, "OK", body(size)));
        auto got = fetchManifest(cfg);
        ASSERT_FALSE(got) << size;
        // The updater's own manifest errors, such as an HTTP status or an empty version, begin
        // with "manifest". Another beginning shows that the shortened text failed as JSON, before
        // its members were looked at.
        EXPECT_FALSE(got.error().message.starts_with("manifest")) << got.error().message;
    }
}

// Only a build that checks signatures reads "expires": without a key the
// member is ignored, whatever it holds.
TEST_F(UpdaterFlow, ExpiresIsIgnoredWithoutASigningKey) {
    const std::string digest = servePatch({{"a.txt", "a"}});
    // A date long past and a value that is not even a string: neither the expiry nor the wrong
    // type may stop the update.
    for (const Json& expires : {Json("2000-01-01T00:00:00Z"), Json(12)}) {
        // The pass before has installed 2.0; setting the version back makes 2.0 newer again.
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        Json m = manifestFor("2.0", digest);
        m["expires"] = expires;
        serveManifest(m);
        run();
        EXPECT_EQ(buildVersion(), "2.0") << expires.dump();
    }
}

TEST_F(UpdaterFlow, UpToDateAndOlderVersionsInstallNothing) {
    root.write("noltcs/build.json", R"({"nolt_version": "1.3"})");
    // The digest only has to look like one. 1.2 is older than the installed 1.3, so no patch is
    // fetched that could be compared with it.
    serveManifest(manifestFor("1.2", std::string(64, 'a')));
    run();
    EXPECT_EQ(logMessages(root), std::vector<std::string>{"up to date: 1.3"});
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);

    // No build.json: the installed version is 0.0.0, and "0.0" is not newer.
    ASSERT_TRUE(fs::removeFile(root.at("noltcs/build.json")));
    serveManifest(manifestFor("0.0", std::string(64, 'a')));
    run();
    // The log still holds the line of the first run, hence only the last one is compared. It names
    // the installed version, 0.0.0, and not the manifest's "0.0", which counts as equal.
    EXPECT_EQ(logMessages(root).back(), "up to date: 0.0.0");
}

TEST_F(UpdaterFlow, FullApplication) {
    // Each file stands for one outcome: kept, replaced, replaced in a folder, removed, removed
    // with its folder, and two copies of the updater that must survive.
    install({
        {"keep.txt", "keep"},
        {"change.txt", "old change"},
        {"sub/nested.txt", "old nested"},
        {"gone.txt", "gone"},
        {"gonedir/inner/x.txt", "x"},
        {"NoltUpdater.exe", "the running updater"},
        {"bin/NoltUpdater.exe", "another copy"},
    });
    // Names ending in "/" are folder entries: "emptydir/" must appear although no file needs it.
    // The updater's name is in the patch at the top and in sub, and is skipped in both places.
    const std::string digest = servePatch({
        {"NoltUpdater.exe", "replacement updater"},
        {"change.txt", "new change"},
        {"sub/", ""},
        {"sub/nested.txt", "new nested"},
        {"sub/NoltUpdater.exe", "nested updater"},
        {"added/new.txt", "added"},
        {"emptydir/", ""},
    });
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The digest is given in upper case with a prefix and blanks around it, and must still match.
    // The version holds "/" and ":", which cannot stay in a folder name, so its backup folder is
    // named backup-2.0_beta_1 while the log and build.json keep the version as written.
    Json m = manifestFor("2.0/beta:1", "  SHA256:" + upper + " ");
    // The delete list names the updater twice, once in another case, and both copies must stay.
    // missing.txt does not exist, which is no error. None of these three leaves a line in the log.
    m["delete"] = {"gone.txt", "gonedir", "NoltUpdater.exe", "bin/noltupdater.EXE", "missing.txt"};
    m["changelog"] = {"first", nullptr};
    serveManifest(m);
    const testutil::PrivateTempDir privateTemp;
    // Noted before the run so that the comparison at the end finds a working folder the run failed
    // to remove.
    const auto tempBefore = testutil::updaterTempDirs();

    run();

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{
                                     "update available: 1.0.0 -> 2.0/beta:1 (cumulative patch)",
                                     "skipped self-update: NoltUpdater.exe",
                                     "skipped self-update: sub\\NoltUpdater.exe",
                                     "update installed: 2.0/beta:1",
                                 }));
    EXPECT_EQ(root.read("keep.txt"), "keep");
    EXPECT_EQ(root.read("change.txt"), "new change");
    EXPECT_EQ(root.read("sub/nested.txt"), "new nested");
    EXPECT_EQ(root.read("added/new.txt"), "added");
    EXPECT_TRUE(root.exists("emptydir"));
    EXPECT_FALSE(root.exists("gone.txt"));
    EXPECT_FALSE(root.exists("gonedir"));
    EXPECT_EQ(root.read("NoltUpdater.exe"), "the running updater");
    EXPECT_EQ(root.read("bin/NoltUpdater.exe"), "another copy");
    EXPECT_FALSE(root.exists("sub/NoltUpdater.exe"));

    // Replaced and removed files are kept at their relative paths; new files have no backup.
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0_beta_1")),
              (std::map<std::string, std::string>{
                  {"change.txt", "old change"},
                  {"gone.txt", "gone"},
                  {"gonedir", "<dir>"},
                  {"gonedir/inner", "<dir>"},
                  {"gonedir/inner/x.txt", "x"},
                  {"sub", "<dir>"},
                  {"sub/nested.txt", "old nested"},
              }));

    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"));
    // Only the version and the time are written anew; the other members of build.json, such as
    // base and n, come through the update.
    EXPECT_EQ(build["nolt_version"], "2.0/beta:1");
    EXPECT_EQ(build["base"], "Tessel");
    EXPECT_EQ(build["n"], 5);
    EXPECT_TRUE(build["updated_at"].is_string());

    auto last = Json::parse(root.read("noltcs/updates/last-update.json").value_or("null"));
    // The texts are compared, so the order of the members counts too. installed_at changes from
    // run to run and is therefore taken from the record itself. The null in the changelog has
    // become an empty string, and the digest is stored in its plain lower-case form.
    EXPECT_EQ(last.dump(), Json({{"changelog", {"first", ""}},
                                 {"installed_at", last["installed_at"]},
                                 {"patch_url", server.url("/patch.zip")},
                                 {"sha256", digest},
                                 {"version", "2.0/beta:1"}})
                               .dump());

    // No temporary file of the installation is left beside the installed files.
    for (const auto& [rel, content] : snapshot(root.path())) {
        EXPECT_FALSE(rel.ends_with(".nolt-new")) << rel;
    }
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);
    // The relaunch was attempted; NoltCS.exe does not exist in this root.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with(kStartFailed));

    // This build carries no signing key: it asks for nothing beyond the
    // manifest and the patch (no manifest.json.sig).
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"/manifest.json", "/patch.zip"}));
}

// The manifest offers a patch made from the installed version: that one is
// fetched and applied with its own delete list, and the cumulative one is
// never asked for.
TEST_F(UpdaterFlow, PatchFromTheInstalledVersion) {
    install({{"change.txt", "old change"}, {"gone.txt", "gone"}, {"maps/mine.bsp", "the player's own"}});
    const std::string cumulative = servePatch({{"change.txt", "new change"}, {"big.dat", noise(3000, 1)}});
    const std::string own = servePatch({{"change.txt", "new change"}}, "/patch-2.0-from-1.0.0.zip");
    Json m = manifestFor("2.0", cumulative);
    addSizes(m);
    // The cumulative list would remove the player's maps, and so would the entry for 0.9. That
    // maps/mine.bsp survives shows that the list of the chosen entry replaces the others and is
    // not added to them.
    m["delete"] = {"maps"};
    m["from"] = {{"0.9", fromEntry(cumulative, kPatchPath, {"maps"})},
                 {"1.0.0", fromEntry(own, "/patch-2.0-from-1.0.0.zip", {"gone.txt"})}};
    serveManifest(m);

    run();

    const std::int64_t size = fromEntry(own, "/patch-2.0-from-1.0.0.zip")["size"].get<std::int64_t>();
    EXPECT_EQ(logMessages(root), (std::vector<std::string>{
                                     "update available: 1.0.0 -> 2.0 (patch from 1.0.0, " + std::to_string(size) +
                                         " bytes)",
                                     "update installed: 2.0",
                                 }));
    // The whole tree is compared, so big.dat from the cumulative patch or a left-over gone.txt
    // would show. The two JSON files are compared with themselves: here it matters only that they
    // exist.
    EXPECT_EQ(playerTree(root), (std::map<std::string, std::string>{
                                    {"change.txt", "new change"},
                                    {"maps", "<dir>"},
                                    {"maps/mine.bsp", "the player's own"},
                                    {"noltcs", "<dir>"},
                                    {"noltcs/build.json", root.read("noltcs/build.json").value_or("")},
                                    {"noltcs/update.json", root.read("noltcs/update.json").value_or("")},
                                }));
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) asked.push_back(r.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"/manifest.json", "/patch-2.0-from-1.0.0.zip"}));
    auto last = Json::parse(root.read("noltcs/updates/last-update.json").value_or("null"));
    EXPECT_EQ(last["patch_url"], server.url("/patch-2.0-from-1.0.0.zip"));
    EXPECT_EQ(last["sha256"], own);
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")),
              (std::map<std::string, std::string>{{"change.txt", "old change"}, {"gone.txt", "gone"}}));
}

// Only build.json's version text itself names an entry: another spelling of
// the same number, or a tree that records no version, takes the cumulative patch.
TEST_F(UpdaterFlow, AnyOtherInstalledVersionTakesTheCumulativePatch) {
    const std::string cumulative = servePatch({{"all.txt", "all"}});
    const std::string own = servePatch({{"own.txt", "own"}}, "/own.zip");
    Json m = manifestFor("2.0", cumulative);
    addSizes(m);
    // The keys are near misses: "1.0" equals the installed 1.0.0 as a number but not as text, and
    // "0.0.0" is what a tree without a version is reported as. Matching by value or by the
    // reported version would fetch own.zip.
    m["from"] = {{"1.0", fromEntry(own, "/own.zip")}, {"0.0.0", fromEntry(own, "/own.zip")}};
    serveManifest(m);
    const std::string size = std::to_string(m["size"].get<std::int64_t>());
    struct Case {
        const char* build;
        const char* installed;
    } cases[] = {{R"({"nolt_version": "1.0.0"})", "1.0.0"}, {R"({"base": "Tessel"})", "0.0.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        root.write("noltcs/build.json", c.build);
        // Takes away the log and the kept patch of the pass before, so that the log comparison
        // sees this run alone.
        ASSERT_TRUE(fs::removeAll(root.at("noltcs/updates")));
        (void)fs::removeFile(root.at("all.txt"));
        server.clearRequests();

        run();

        EXPECT_EQ(logMessages(root), (std::vector<std::string>{
                                         "update available: " + std::string(c.installed) +
                                             " -> 2.0 (cumulative patch, " + size + " bytes)",
                                         "update installed: 2.0",
                                     }));
        EXPECT_EQ(root.read("all.txt"), "all");
        EXPECT_FALSE(root.exists("own.txt"));
        EXPECT_EQ(server.requestCount("/own.zip"), 0u);
    }
}

// The per-version patch is checked, kept and continued as the cumulative one
// is: a wrong digest installs nothing; a download cut in one run is continued
// by the next from where it stopped.
TEST_F(UpdaterFlow, APatchFromTheInstalledVersionIsVerifiedAndContinued) {
    install({{"game.dll", "old"}});
    const std::string patchPath = archives.at("own.zip");
    const std::string digest = testutil::writePatch(patchPath, {{"game.dll", noise(400000, 3)}});
    const std::string bytes = archives.read("own.zip").value_or("");
    // Atomic because the test changes it while the route's handler, which answers during a
    // blocking call of the updater, reads it.
    std::atomic<bool> cut{true};
    server.route("/own.zip", [&](const nolt::testutil::RecordedRequest& req) {
        auto r = nolt::testutil::rangeRoute(req, bytes, "\"own-1\"");
        if (cut) r.cutAfter = 100000;
        return r;
    });
    // The cumulative patch has no route, so falling back to it would end in a 404 and show up in
    // the request count at the end.
    Json m = manifestFor("2.0", std::string(64, 'c'), "/cumulative-not-served.zip");
    Json entry = {{"patch_url", server.url("/own.zip")}, {"sha256", std::string(64, 'b')}};
    m["from"] = {{"1.0.0", entry}};
    serveManifest(m);
    // The first run gets the whole file, so its failure can come only from the wrong digest and
    // not from a broken download.
    cut = false;
    run();
    // The compared opening is 36 characters long; the digest that follows it in the log is left
    // out.
    EXPECT_EQ(logMessages(root).back().substr(0, 36), "update failed: SHA256 mismatch: got ");
    EXPECT_EQ(root.read("game.dll"), "old");
    EXPECT_EQ(buildVersion(), "1.0.0");

    entry["sha256"] = digest;
    m["from"] = {{"1.0.0", entry}};
    serveManifest(m);
    // A run whose every answer breaks off (its attempts without pauses).
    cut = true;
    download::Options quick;
    // Two attempts of 100000 bytes each, the second continuing the first, leave 200000 bytes in
    // the .part file. The content is 400000 bytes that do not compress, so the patch is still far
    // from complete.
    quick.attempts = 2;
    quick.sleep = [](std::int64_t) {};
    // Called directly because run() takes no download options.
    ASSERT_FALSE(fetchPatch(root.path(), server.url("/own.zip"), digest, quick));
    EXPECT_EQ(fs::stat(root.at("noltcs/updates/patch-" + digest + ".zip.part")).value_or(fs::FileInfo{}).size, 200000);

    cut = false;
    server.clearRequests();
    run();
    EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
    EXPECT_EQ(root.read("game.dll"), noise(400000, 3));
    auto requests = server.requests();
    // The manifest and one request for the rest of the patch. A Range header on it shows that the
    // run went on from the kept bytes, and the installed file matches only if both pieces join
    // without a gap.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/own.zip");
    EXPECT_NE(requests[1].header("Range"), "");
    EXPECT_EQ(server.requestCount("/cumulative-not-served.zip"), 0u);
}

TEST_F(UpdaterFlow, StaleWorkingFoldersOfKilledRunsAreRemoved) {
    // One a killed run left (no lock held), one a running updater holds.
    auto stale = fs::makeTempDir("noltcs-update-");
    ASSERT_TRUE(stale);
    ASSERT_TRUE(fs::writeFile(paths::join(*stale, "patch.zip"), "partial"));
    // The working folder counts as in use as long as this object holds it, so it must outlive the
    // run.
    auto busy = makeWorkDir("noltcs-update-");
    ASSERT_TRUE(busy);
    ASSERT_TRUE(fs::writeFile(paths::join(busy->path(), "patch.zip"), "downloading"));
    // The offered version is the installed one: old folders are cleared even when there is nothing
    // to install.
    serveManifest(manifestFor("1.0.0", std::string(64, 'a')));

    run();

    EXPECT_TRUE(fs::isNotFound(*stale));
    EXPECT_EQ(fs::readFile(paths::join(busy->path(), "patch.zip")).value_or(""), "downloading");
    // Copied before remove(), so that the last check does not depend on what the object says about
    // its path afterwards.
    const std::string busyPath = busy->path();
    busy->remove();
    EXPECT_TRUE(fs::isNotFound(busyPath));
}

TEST_F(UpdaterFlow, ASecondUpdaterForTheSameRootEndsQuietly) {
    const std::string launcher = root.at("NoltCS.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);
    serveManifest(manifestFor("1.0.0", std::string(64, 'a')));
    // Held by another thread: a Windows mutex is owned by a thread, and its
    // owner could take it again.
    std::promise<bool> taken;
    std::promise<void> done;
    // The lock lives in the thread's local variable and is given up when the thread ends. The
    // promise taken reports whether it was got, and done keeps the thread waiting until the test
    // lets it go.
    std::thread holder([&, path = root.path()] {
        auto running = lock::tryLockInstance(path);
        taken.set_value(running && running->held());
        done.get_future().wait();
    });
    // FAIL returns from the test, and destroying a thread that was not joined ends the process; so
    // the holder is released and joined first.
    if (!taken.get_future().get()) {
        done.set_value();
        holder.join();
        FAIL() << "the lock could not be taken";
    }

    run();

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"already running: another NoltCS holds this installation"});
    // The lock is tried before the manifest is asked for, so the second updater causes no traffic.
    EXPECT_EQ(server.requestCount("/manifest.json"), 0u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(nolt::testutil::waitForArgDump(launcher, 500));  // no relaunch either

    // Once it has ended, the next start runs as usual and hands the lock on.
    done.set_value();
    // Joining before the next run makes sure the lock has been given up; setting the promise alone
    // would leave a race.
    holder.join();
    run();
    EXPECT_EQ(logMessages(root).back(), "up to date: 1.0.0");
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    auto again = lock::tryLockInstance(root.path());
    EXPECT_TRUE(again && again->held());
}

TEST_F(UpdaterFlow, RequiredUpdateFailureBlocksTheRelaunch) {
    // The digest is never compared, since the patch request already fails. Together with
    // "required" this failure must keep the game from starting.
    Json m = manifestFor("2.0", std::string(64, 'a'));
    m["required"] = true;
    serveManifest(m);  // /patch.zip has no route: 404

    run();

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{"update available: 1.0.0 -> 2.0 (cumulative patch)",
                                                           "update failed: patch HTTP 404 Not Found"}));
    // One box only: a relaunch attempt would have added the second (there is no NoltCS.exe).
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "NoltCS Update");
    // The box carries the bare error, without the "update failed: " that opens the log line.
    EXPECT_EQ(boxes[0].text, "Обязательное обновление NoltCS не установлено:\n\npatch HTTP 404 Not Found");
}

TEST_F(UpdaterFlow, OptionalUpdateFailureStillRelaunches) {
    const std::string launcher = root.at("NoltCS.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);
    // The same failure as for a required update but without that member: it is logged only, no box
    // appears and the launcher starts with its arguments.
    serveManifest(manifestFor("2.0", std::string(64, 'a')));

    run({"x"});

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{"update available: 1.0.0 -> 2.0 (cumulative patch)",
                                                           "update failed: patch HTTP 404 Not Found"}));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    EXPECT_EQ(nolt::testutil::readArgDump(launcher)->args, (std::vector<std::string>{"--skip-update", "x"}));
}

TEST_F(UpdaterFlow, AManifestUrlOverPlainHttpIsRefused) {
    // The URL is judged by its text before any connection is made, so the log names the rule and
    // not a network error.
    writeUpdateJson(Json{{"manifest_url", "http://updates.example/noltcs/manifest.json"}});
    run();
    EXPECT_EQ(logMessages(root), std::vector<std::string>{
                                     "manifest error: manifest URL is not HTTPS: http://updates.example/noltcs/manifest.json"});
    EXPECT_TRUE(server.requests().empty());
}

// A manifest's texts reach the log escaped: a version with a line break
// cannot forge a line of the updater's log.
TEST_F(UpdaterFlow, AManifestVersionCannotForgeALogLine) {
    serveManifest(manifestFor("2.0\r\n2027-01-05T00:00:00+00:00 update installed: 9.9", std::string(64, 'a')));

    run();

    // Two entries and no more: unescaped, the part after the line break would have become an entry
    // of its own.
    EXPECT_EQ(logMessages(root),
              (std::vector<std::string>{"update available: 1.0.0 -> 2.0\\r\\n2027-01-05T00:00:00+00:00 update installed: 9.9 (cumulative patch)",
                                        "update failed: patch HTTP 404 Not Found"}));
}

// A loopback manifest URL over plain http is allowed, but the same rule holds
// at every hop: a redirect to a plain http host that is not the loopback is
// refused before it is asked, however the host is spelt.
TEST_F(UpdaterFlow, ARedirectOfTheManifestToPlainHttpIsRefused) {
    const std::string away = "http://127.1:" + std::to_string(server.port()) + "/away.json";
    serveManifest(manifestFor("2.0", std::string(64, 'a')), "/away.json");
    server.route(kManifestPath, testutil::redirectRoute(302, away));

    run();

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: GET " + server.url(kManifestPath) +
                                                          ": redirect to a URL that is not HTTPS: " + away});
    EXPECT_EQ(server.requestCount("/away.json"), 0u);
}

}  // namespace
}  // namespace nolt::updater
