// The updater against a real HTTP server on 127.0.0.1 and real folders: the
// manifest check, the patch download and the application with its log lines,
// backups, error boxes and relaunch.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/files/workdir.h"
#include "core/platform/clock.h"
#include "core/platform/lock.h"
#include "core/platform/ui.h"
#include "core/settings/records.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/zipwriter/zipwriter.h"
#include "tests/updater/test_support.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/patch.h"
#include "updater/run.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nolt::updater {
namespace {

using nolt::testutil::FixtureServer;
using nolt::testutil::textRoute;
using testutil::logMessages;
using testutil::snapshot;
using testutil::TempDir;
using Files = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::ordered_json;

// One message box as the hook saw it. The updater's title and text are recorded here, so the tests
// can assert on the exact wording and on how many boxes a run produced.
struct Box {
    std::string title;
    std::string text;
};

// Each test gets its own server and its own root folder. A test shapes the input through
// update.json, the manifest and the patch route, starts the updater, then reads the outcome from
// the log, the files, the recorded requests and the boxes.
class UpdaterFlow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << server.error();
        // The hook captures `this` and appends to a fixture member, so it must not outlive the
        // fixture. TearDown clears it, and GoogleTest runs TearDown even when a fatal assertion
        // ends SetUp early.
        ui::setMessageBoxHookForTesting([this](const std::string& title, const std::string& text) {
            boxes.push_back({title, text});
        });
        // The URL carries the address the fixture server reports once it is running, so this line
        // has to come after the running() check. No manifest route is set here: a test that adds
        // none gets a 404.
        writeUpdateJson(Json{{"manifest_url", server.url("/manifest.json")}});
        // The members "base" and "n" mean nothing to the version check. They are there so that
        // FullApplication can prove that recording a new version keeps the other members of
        // build.json.
        root.write("noltcs/build.json", R"({"base": "Tessel", "nolt_version": "1.0.0", "n": 5})");
    }
    void TearDown() override { ui::setMessageBoxHookForTesting(nullptr); }

    void writeUpdateJson(const Json& j) { root.write("noltcs/update.json", j.dump()); }

    // Builds the patch archive, serves it and returns its SHA-256.
    std::string servePatch(const Files& entries) {
        // The counter gives each archive its own name, so a second call in one test writes a new
        // file and does not touch the one served before. The route /patch.zip is simply pointed at
        // the newest archive.
        const std::string zipPath = archives.at("patch-" + std::to_string(++patchCount) + ".zip");
        {
            // The inner scope ends the writer's life before the archive is hashed and served, so
            // the digest covers the finished file.
            nolt::testzip::Writer w(zipPath);
            for (const auto& [name, data] : entries) w.add(name, data);
            EXPECT_TRUE(w.finish());
        }
        server.route("/patch.zip", nolt::testutil::fileRoute(zipPath));
        auto digest = fileSHA256(zipPath);
        EXPECT_TRUE(digest);
        return digest.value_or("");
    }

    // A complete manifest for the served patch. Tests add "delete", "changelog", "required" or
    // "expires" to the returned object, or pass a digest that does not match in order to provoke a
    // refusal.
    Json manifestFor(const std::string& version, const std::string& digest) {
        return {{"schema", 1}, {"channel", "stable"}, {"version", version},
                {"patch_url", server.url("/patch.zip")}, {"sha256", digest}};
    }
    void serveManifest(const Json& m) { server.route("/manifest.json", textRoute(200, "OK", m.dump())); }
    // Goes through parseManifest so that applyUpdate receives what a downloaded manifest would
    // give it, including null entries and the spelling of the digest. A parse failure is recorded
    // without ending the test, and an empty Manifest is returned.
    Manifest manifestValue(const Json& m) {
        auto parsed = parseManifest(m.dump());
        EXPECT_TRUE(parsed);
        return parsed.value_or(Manifest{});
    }

    // The two bracketed results keep a missing file apart from a file without the member, so a
    // failed comparison shows which of them happened. Text that is not JSON makes parse throw,
    // which fails the test.
    std::string buildVersion() {
        auto text = root.read("noltcs/build.json");
        if (!text) return "<missing>";
        return nlohmann::json::parse(*text).value("nolt_version", "<none>");
    }

    // What follows "--" belongs to the relaunched program. The exit code is expected to be 0 for
    // failed and skipped updates too, so a test has to look at the log and the boxes to tell how
    // the run went.
    void run(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--root", root.path(), "--relaunch", "--"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(runUpdater(args), 0);
    }

    // Members are destroyed in reverse order: the boxes go first and the server last, after both
    // temporary folders.
    FixtureServer server;
    TempDir root;
    TempDir archives;
    int patchCount = 0;
    std::vector<Box> boxes;
};

// Only the beginning of the box text is fixed. The reason that follows comes from the failed start
// and may differ between systems, so the tests compare this prefix and at most check that
// something comes after it.
const std::string kStartFailed = "Не удалось продолжить запуск NoltCS:\n";

TEST_F(UpdaterFlow, ManifestErrorIsLoggedAndTheLauncherRelaunched) {
    const std::string launcher = root.at("NoltCS.exe");
    // The program copied under the launcher's name writes down its arguments and working folder,
    // which makes the relaunch observable from outside the process.
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);

    // The second "--relaunch" stands after "--" and must pass through as plain data. The argument
    // with a space and the empty one would be split or lost if the command line were joined
    // without quoting.
    run({"-console", "--relaunch", "two words", ""});

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: manifest HTTP 404 Not Found"});
    // This wait has to succeed before the dump is read, because the launcher is a separate process
    // and the lines below dereference the result without checking it.
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    auto dump = nolt::testutil::readArgDump(launcher);
    // "--skip-update" is put in front of the caller's arguments, whose order and content stay as
    // given.
    EXPECT_EQ(dump->args, (std::vector<std::string>{"--skip-update", "-console", "--relaunch", "two words", ""}));
    EXPECT_TRUE(testutil::samePath(dump->cwd, root.path())) << dump->cwd;
    EXPECT_TRUE(boxes.empty());

    // One request in all: a 404 for the manifest is not retried, and no patch is asked for.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "NoltUpdater/0.1.1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdaterFlow, NoCheckWithoutAutoUpdateOrManifestUrl) {
    // Two independent ways to switch the check off. The first configuration has a usable URL but
    // AUTO_UPDATE is false; the second leaves AUTO_UPDATE out and has a URL of blanks, which
    // counts as none.
    for (const Json& cfg : {Json{{"AUTO_UPDATE", false}, {"manifest_url", server.url("/manifest.json")}},
                            Json{{"manifest_url", " \t "}}}) {
        writeUpdateJson(cfg);
        run();
        EXPECT_TRUE(logMessages(root).empty()) << cfg.dump();
        // The relaunch is still attempted, and fails: there is no NoltCS.exe here.
        ASSERT_EQ(boxes.size(), 1u) << cfg.dump();
        EXPECT_EQ(boxes[0].title, "NoltCS Update");
        EXPECT_TRUE(boxes[0].text.starts_with(kStartFailed)) << boxes[0].text;
        EXPECT_GT(boxes[0].text.size(), kStartFailed.size());
        // Without this the second pass would see two boxes and fail the size check above.
        boxes.clear();
    }
    // Counted after the loop, so it covers both configurations: a disabled check must not contact
    // the server at all.
    EXPECT_EQ(server.requestCount("/manifest.json"), 0u);
}

// The channel comparison ignores case but does not trim: "Stable" matches "stable", " stable" does
// not. An empty channel on either side matches whatever the other side says. The version must hold
// something besides blanks, and the last row shows that blanks outside ASCII count as blanks too.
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
        // There is no patch_url and no sha256 here, yet the accepted rows succeed. Fetching a
        // manifest does not judge the patch fields; applyUpdate does that later.
        Json m = {{"channel", c.manifestChannel}, {"version", c.version}};
        serveManifest(m);
        UpdateConfig cfg;
        cfg.ManifestURL = server.url("/manifest.json");
        cfg.Channel = c.configChannel;
        cfg.TimeoutSeconds = 0;  // the default limit, not "none"
        auto got = fetchManifest(cfg);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << m.dump() << ": " << got.error().message;
            // The channel comes back in the manifest's own spelling. Case folding serves the
            // comparison and does not rewrite the field.
            EXPECT_EQ(got->Channel, c.manifestChannel);
        } else {
            ASSERT_FALSE(got) << m.dump();
            EXPECT_EQ(got.error().message, c.error) << m.dump();
        }
    }
}

TEST_F(UpdaterFlow, ManifestBodyIsCutAtOneMebibyte) {
    // Builds valid JSON of exactly `total` bytes by padding one string. The head takes 29 bytes
    // and the tail 2, so a total of 1048576 needs 1048545 filler characters. The subtraction is
    // unsigned, so a total below 31 would wrap around.
    auto body = [](std::size_t total) {
        const std::string head = R"({"version": "1", "product": ")";
        const std::string tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'x') + tail;
    };
    UpdateConfig cfg;
    cfg.ManifestURL = server.url("/manifest.json");

    // Exactly at the limit the whole body is read, closing brace included, and it parses.
    server.route("/manifest.json", textRoute(200, "OK", body(1048576)));
    EXPECT_TRUE(fetchManifest(cfg));

    // One byte over is enough: the cut drops the final brace, and what is left is no longer
    // complete JSON. The larger size shows that the result does not depend on how far the body
    // goes beyond the limit.
    for (std::size_t size : {std::size_t{1048577}, std::size_t{2} << 20}) {
        server.route("/manifest.json", textRoute(200, "OK", body(size)));
        auto got = fetchManifest(cfg);
        ASSERT_FALSE(got) << size;
        // Messages about the HTTP status, the channel or the version start with "manifest".
        // Another beginning shows that the failure came from reading the cut text and not from one
        // of those checks.
        EXPECT_FALSE(got.error().message.starts_with("manifest")) << got.error().message;
    }
}

// Only a build that checks signatures reads "expires": without a key the
// member is ignored, whatever it holds.
TEST_F(UpdaterFlow, ExpiresIsIgnoredWithoutASigningKey) {
    const std::string digest = servePatch({{"a.txt", "a"}});
    for (const Json& expires : {Json("2000-01-01T00:00:00Z"), Json(12)}) {
        // The first pass installs 2.0. Without putting 1.0.0 back, the second pass would find
        // itself up to date, and the check on the version would pass without testing the numeric
        // "expires".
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
    serveManifest(manifestFor("1.2", std::string(64, 'a')));
    run();
    EXPECT_EQ(logMessages(root), std::vector<std::string>{"up to date: 1.3"});
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);

    // No build.json: the installed version is 0.0.0, and "0.0" is not newer.
    ASSERT_TRUE(fs::removeFile(root.at("noltcs/build.json")));
    serveManifest(manifestFor("0.0", std::string(64, 'a')));
    run();
    // The log keeps growing over the runs of a test, so the newest line is compared here and not
    // the whole list.
    EXPECT_EQ(logMessages(root).back(), "up to date: 0.0.0");
}

// The order matters in a download: the HTTP status is judged before the destination is opened. A
// refused request therefore neither empties an existing file nor creates a new one.
TEST_F(UpdaterFlow, PatchDownload) {
    const std::string dest = archives.at("patch.zip");
    archives.write("patch.zip", "earlier content");
    server.route("/patch.zip", textRoute(403, "Forbidden", "no"));
    auto got = downloadPatch(server.url("/patch.zip"), dest);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "patch HTTP 403 Forbidden");
    EXPECT_EQ(archives.read("patch.zip"), "earlier content");  // not even truncated

    EXPECT_FALSE(downloadPatch(server.url("/patch.zip"), archives.at("fresh.zip")));
    EXPECT_FALSE(archives.exists("fresh.zip"));

    // A good answer now replaces the earlier content completely. The size and the last byte, at
    // index 299999, together show that nothing was cut and nothing of the old text remained.
    server.route("/patch.zip", nolt::testutil::generatedRoute(300000));
    ASSERT_TRUE(downloadPatch(server.url("/patch.zip"), dest));
    auto content = archives.read("patch.zip");
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size(), 300000u);
    EXPECT_EQ((*content)[299999], nolt::testutil::patternByte(299999));

    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().header("User-Agent"), "NoltUpdater/0.1.1");
    // The updater adds no Accept header of its own, and neither client does.
    EXPECT_FALSE(requests.back().hasHeader("Accept")) << requests.back().header("Accept");
}

// A patch body that breaks off is resumed with a Range request; the file
// comes out whole.
TEST_F(UpdaterFlow, PatchDownloadResumesABrokenBody) {
    constexpr std::int64_t kSize = 400000;
    // Shortened limits keep the test quick: 50 ms before the first retry, and 1500 ms without data
    // before a connection is given up.
    download::Options quick;
    quick.firstPauseMs = 50;
    quick.stallLimitMs = 1500;
    // Three ways to break after 100000 bytes. In pass 0 the body just ends. In pass 1 the server
    // pauses for 300 ms, below the 1500 ms limit, and then resets the connection. In pass 2 it
    // stays silent for 4000 ms, so the client has to give up by itself.
    for (int spoil = 0; spoil < 3; ++spoil) {
        SCOPED_TRACE(spoil);
        server.clearRequests();
        // The handler stays registered with the server beyond this pass, so it shares ownership of
        // the counter. The count is atomic because requests are answered while the test thread is
        // busy downloading.
        auto count = std::make_shared<std::atomic<int>>(0);
        server.route("/patch.zip", [count, spoil](const nolt::testutil::RecordedRequest& req) {
            auto r = nolt::testutil::rangeRoute(req, kSize, "\"p1\"");
            // Just the first answer is spoiled. The second one is a proper range answer, so
            // exactly two requests are expected.
            if ((*count)++ > 0) return r;
            if (spoil == 0) r.cutAfter = 100000;
            if (spoil == 1) r.stallAfter = r.resetAfter = 100000, r.stallMs = 300;
            if (spoil == 2) r.stallAfter = 100000, r.stallMs = 4000;
            return r;
        });
        const std::string dest = archives.at("patch.zip");
        auto got = downloadPatch(server.url("/patch.zip"), dest, quick);
        ASSERT_TRUE(got) << got.error().message;
        auto content = archives.read("patch.zip");
        ASSERT_TRUE(content);
        ASSERT_EQ(content->size(), static_cast<std::size_t>(kSize));
        bool same = true;
        // One flag for the whole comparison gives a single failure line, where an expectation per
        // byte could give up to 400000 of them.
        for (std::int64_t i = 0; i < kSize && same; ++i) same = (*content)[i] == nolt::testutil::patternByte(i);
        EXPECT_TRUE(same);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The resumed request starts at the number of bytes already stored. If-Range carries the
        // validator of the first answer, so a server whose file has changed since would send the
        // whole file and not a part that does not fit.
        EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
        EXPECT_EQ(requests[1].header("If-Range"), "\"p1\"");
        EXPECT_FALSE(requests[1].hasHeader("Accept"));
    }
}

// One run through everything an update can do to a root: replace, add, delete, keep, create an
// empty folder, and pass over the updater's own file wherever it turns up.
TEST_F(UpdaterFlow, FullApplication) {
    root.write("keep.txt", "keep");
    root.write("change.txt", "old change");
    root.write("sub/nested.txt", "old nested");
    root.write("gone.txt", "gone");
    root.write("gonedir/inner/x.txt", "x");
    root.write("NoltUpdater.exe", "the running updater");
    root.write("bin/NoltUpdater.exe", "another copy");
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
    // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
    // values other than EOF, and a plain char may be negative.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The version holds characters that cannot stand in a folder name, and the digest has blanks,
    // a prefix and capitals around the real value. Both must be accepted; the backup folder and
    // last-update.json below show the forms they are brought into.
    Json m = manifestFor("2.0/beta:1", "  SHA256:" + upper + " ");
    // The updater is recognised by its file name in any folder and any case, so
    // "bin/noltupdater.EXE" leaves bin/NoltUpdater.exe alone. A folder is removed with its
    // content, and a name that does not exist is no error.
    m["delete"] = {"gone.txt", "gonedir", "NoltUpdater.exe", "bin/noltupdater.EXE", "missing.txt"};
    m["changelog"] = {"first", nullptr};
    serveManifest(m);
    // Taken before the run, so that folders left by something else on the machine do not count
    // against this test.
    const auto tempBefore = testutil::updaterTempDirs();

    run();

    // Passing over the updater is logged for archive entries but not for the delete list: nothing
    // is said about the copy in bin. The path in the log uses a backslash on either platform.
    EXPECT_EQ(logMessages(root), (std::vector<std::string>{
                                     "update available: 1.0.0 -> 2.0/beta:1",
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

    // Replaced files are kept at their relative paths; new files have no backup.
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0_beta_1")),
              (std::map<std::string, std::string>{
                  {"change.txt", "old change"},
                  {"sub", "<dir>"},
                  {"sub/nested.txt", "old nested"},
              }));

    // A missing file is read as the JSON value null, so the checks below fail as ordinary
    // mismatches and not as a parse exception.
    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"));
    EXPECT_EQ(build["nolt_version"], "2.0/beta:1");
    EXPECT_EQ(build["base"], "Tessel");
    EXPECT_EQ(build["n"], 5);
    EXPECT_TRUE(build["updated_at"].is_string());

    auto last = Json::parse(root.read("noltcs/updates/last-update.json").value_or("null"));
    // Comparing the dumped text of ordered JSON pins the order of the members as well as their
    // values. The installation time is copied from the file itself because it cannot be predicted.
    // The digest is stored in its plain lower-case form, and the null changelog entry as an empty
    // string.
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

TEST_F(UpdaterFlow, DigestMismatchLeavesTheRootUntouched) {
    root.write("change.txt", "old");
    const std::string digest = servePatch({{"change.txt", "new"}, {"added.txt", "x"}});
    Json m = manifestFor("2.0", std::string(64, '0'));
    // change.txt is on the delete list and in the patch at once. It must survive both, because the
    // digest is checked before deletions and before the archive is unpacked into the root.
    m["delete"] = {"change.txt"};
    const auto before = snapshot(root.path());
    const auto tempBefore = testutil::updaterTempDirs();

    auto applied = applyUpdate(root.path(), manifestValue(m));

    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    // Only the folder of kept downloads is new, and a wrong patch is not kept in it.
    auto expected = before;
    // The expected state is the earlier snapshot plus one folder, so a stray file anywhere in the
    // root would show up as a difference.
    expected["noltcs/updates"] = "<dir>";
    EXPECT_EQ(snapshot(root.path()), expected);
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);
}

TEST_F(UpdaterFlow, PatchFieldsAreCheckedBeforeAnyDownload) {
    struct Case {
        std::string url;
        std::string sha;
        std::string error;
    };
    const Case cases[] = {
        {" \t", std::string(64, 'a'), "patch_url is empty"},
        {"", std::string(64, 'a'), "patch_url is empty"},
        {server.url("/patch.zip"), std::string(63, 'a'), "valid sha256 is required for NoltCS patches"},
        {server.url("/patch.zip"), "sha256:", "valid sha256 is required for NoltCS patches"},
        // The length counts characters, not bytes: 63 characters in 64 bytes.
        {server.url("/patch.zip"), std::string(62, 'a') + "\xC3\xA9", "valid sha256 is required for NoltCS patches"},
    };
    const auto tempBefore = testutil::updaterTempDirs();
    for (const Case& c : cases) {
        // The Manifest is filled by hand, which skips parseManifest. The checks on the patch
        // fields therefore have to be made by applyUpdate itself.
        Manifest m;
        m.Version = "2";
        m.PatchURL = c.url;
        m.SHA256 = c.sha;
        auto applied = applyUpdate(root.path(), m);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message, c.error);
    }
    // No refusal above cost a download or left a working folder, which places these checks before
    // either step.
    EXPECT_EQ(server.requestCount("/patch.zip"), 0u);
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);

    // 64 characters that are not hexadecimal: downloaded, then a mismatch.
    const std::string digest = servePatch({{"a.txt", "a"}});
    Manifest m;
    m.Version = "2";
    m.PatchURL = server.url("/patch.zip");
    // The check made beforehand looks at the length alone. A text of 64 characters that cannot be
    // a digest gets through it and fails at the comparison, where the message names the digest of
    // what was downloaded.
    m.SHA256 = std::string(64, 'z');
    auto applied = applyUpdate(root.path(), m);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    // 64 characters, one of them two bytes long: also downloaded.
    m.SHA256 = std::string(63, 'a') + "\xC3\x89";
    applied = applyUpdate(root.path(), m);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "SHA256 mismatch: got " + digest);
    // One download for each of the two values that passed the length check. The mismatch is not
    // answered by fetching again here, because the file came whole from a single answer.
    EXPECT_EQ(server.requestCount("/patch.zip"), 2u);
}

TEST_F(UpdaterFlow, DeleteListStopsAtAnUnsafeEntry) {
    root.write("a.txt", "a");
    root.write("b.txt", "b");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    // Entries are handled one after another, and each is judged when its turn comes. "a.txt" is
    // already gone when "../x" stops the list, "b.txt" is not reached, and nothing is rolled back.
    m["delete"] = {"a.txt", "../x", "b.txt"};
    auto applied = applyUpdate(root.path(), manifestValue(m));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "unsafe delete path: ../x");
    EXPECT_FALSE(root.exists("a.txt"));
    EXPECT_TRUE(root.exists("b.txt"));
    // Deletions come before the files of the patch, so a refused entry also means that nothing new
    // is installed and the version stays as it was.
    EXPECT_FALSE(root.exists("new.txt"));
    EXPECT_EQ(buildVersion(), "1.0.0");

    // Entries naming the root itself, and empty ones, are refused as written.
    for (const Json& entry : {Json("./"), Json("a/.."), Json(nullptr), Json(" ")}) {
        m["delete"] = Json::array({entry});
        auto refused = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(refused) << entry.dump();
        // The message repeats the entry as the manifest wrote it, not its cleaned form. A null
        // entry has become an empty string by then, so nothing follows the colon.
        EXPECT_EQ(refused.error().message,
                  "unsafe delete path: " + (entry.is_null() ? std::string() : entry.get<std::string>()));
        EXPECT_TRUE(root.exists("b.txt"));
        EXPECT_TRUE(root.exists("noltcs/build.json"));
    }
}

TEST_F(UpdaterFlow, DeleteEntriesNamingTheRootAsARootedPathAreRefused) {
    // "/" and whatever cleans to a lone separator name the root itself once
    // joined to it, just like "./": removing it would wipe the installation.
    root.write("game.dll", "game");
    root.write("NoltUpdater.exe", "updater");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    // Each of these reduces to a bare separator: "/a/../" goes into "a" and straight back out.
    // Backslashes count as separators on both platforms, since the expectation has no platform
    // branch.
    for (const char* entry : {"/", "\\", "//", "\\..", "/a/../", "/."}) {
        m["delete"] = Json::array({entry});
        auto refused = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(refused) << entry;
        EXPECT_EQ(refused.error().message, std::string("unsafe delete path: ") + entry);
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
        EXPECT_EQ(root.read("NoltUpdater.exe"), "updater") << entry;
        EXPECT_FALSE(root.exists("new.txt")) << entry;
        EXPECT_EQ(buildVersion(), "1.0.0") << entry;
    }
    // A rooted path below the root is still a path inside it.
    root.write("old.txt", "old");
    // The leading separator does not lead to the top of the drive: the entry is joined to the root
    // and names old.txt inside it.
    m["delete"] = Json::array({"/old.txt"});
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_FALSE(root.exists("old.txt"));
    EXPECT_EQ(root.read("game.dll"), "game");
}

TEST_F(UpdaterFlow, DeleteEntriesAreJudgedByTheNameTheSystemResolves) {
    root.write("game.dll", "game");
    root.write("NoltUpdater.exe", "updater");
    root.write("bin/NoltUpdater.exe", "bin updater");
    const std::string digest = servePatch({{"new.txt", "new"}});
    Json m = manifestFor("2.0", digest);
    // Windows drops trailing dots and spaces from a name: these name the
    // updater there, and are skipped like it.
    m["delete"] = {"NoltUpdater.exe.", "NoltUpdater.exe . .", "bin/noltupdater.EXE..", "game.dll"};
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_EQ(root.read("NoltUpdater.exe"), "updater");
    EXPECT_EQ(root.read("bin/NoltUpdater.exe"), "bin updater");
    EXPECT_FALSE(root.exists("game.dll"));
    EXPECT_EQ(root.read("new.txt"), "new");

    // A name of dots and spaces only is the root itself on Windows; elsewhere
    // it is an ordinary name, here a missing one.
    root.write("game.dll", "game");
    for (const char* entry : {"...", ". .", "... "}) {
        m["delete"] = Json::array({entry});
        auto applied = applyUpdate(root.path(), manifestValue(m));
        if constexpr (paths::kWindowsRules) {
            ASSERT_FALSE(applied) << entry;
            EXPECT_EQ(applied.error().message, std::string("unsafe delete path: ") + entry);
        } else {
            // A missing name is no error, so here the update goes through. On both platforms the
            // files checked below must still be there.
            EXPECT_TRUE(applied) << entry;
        }
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
        EXPECT_EQ(root.read("NoltUpdater.exe"), "updater") << entry;
    }

    // Wine turns a "..." folder into "..": the removal must not reach a
    // folder beside the root.
    const std::string sibling = root.path() + "-beside";
    // A destructor does the cleaning because a failing ASSERT leaves the test at once. The folder
    // lies beside the temporary root and not in it, so removing the root would not take it along.
    struct Remove {
        std::string path;
        ~Remove() { (void)fs::removeAll(path); }
    } removeSibling{sibling};
    ASSERT_TRUE(fs::makeDirs(sibling));
    ASSERT_TRUE(fs::writeFile(paths::join(sibling, "keep.txt"), "keep"));
    const std::string siblingName = paths::base(sibling);
    // If "..." were resolved as "..", the first entry would name the file beside the root, the
    // second its whole folder, and the third a place two levels up.
    for (const std::string& entry : std::vector<std::string>{".../" + siblingName + "/keep.txt", ".../" + siblingName, ".../.../x"}) {
        m["delete"] = Json::array({entry});
        auto applied = applyUpdate(root.path(), manifestValue(m));
        if constexpr (paths::kWindowsRules) {
            ASSERT_FALSE(applied) << entry;
            EXPECT_EQ(applied.error().message, "unsafe delete path: " + entry);
        } else {
            EXPECT_TRUE(applied) << entry;
        }
        EXPECT_EQ(fs::readFile(paths::join(sibling, "keep.txt")).value_or("<gone>"), "keep") << entry;
        EXPECT_EQ(root.read("game.dll"), "game") << entry;
    }
}

// An archive without entries is a valid update: the version and the record are written, and with
// nothing replaced no backup folder appears.
TEST_F(UpdaterFlow, EmptyArchiveRecordsTheVersion) {
    const std::string digest = servePatch({});
    Json m = manifestFor("2.1", digest);
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_EQ(buildVersion(), "2.1");
    auto last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_null());
    EXPECT_EQ(last["sha256"], digest);
    EXPECT_FALSE(root.exists("noltcs/updates/backup-2.1"));

    m["changelog"] = Json::array();
    // The same version is applied a second time and the record is written anew. applyUpdate does
    // not compare versions; that decision is made by the caller before it. A missing changelog is
    // recorded as null, an empty one as an empty list.
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_array() && last["changelog"].empty());
}

// A later null resets a list: nothing is deleted and the changelog is
// recorded as null. A build.json holding numbers like 1e-0 keeps its members.
TEST_F(UpdaterFlow, NullListsAndOddNumbersAfterAnUpdate) {
    root.write("a", "kept");
    root.write("noltcs/build.json", "{\"base\":\"Tessel\",\"ratio\": 1e-0,\"ttl\":1e400,\"nolt_version\":\"0.7.0\"}");
    const std::string digest = servePatch({{"new.txt", "n"}});
    std::string body = manifestFor("2.2", digest).dump();
    // The manifest is extended as text because a JSON object in memory cannot hold the same member
    // twice. Dropping the closing brace makes room for the repeated members, and the last piece
    // closes the object again.
    body.pop_back();
    // "CHANGELOG" resets the value given under "changelog", so member names are matched without
    // regard to case, and the later one wins. Were the null skipped instead, the file "a" would be
    // deleted.
    body += ",\"delete\":[\"a\"],\"changelog\":[\"a\"],\"delete\":null,\"CHANGELOG\":null}";
    auto manifest = parseManifest(body);
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_TRUE(applyUpdate(root.path(), *manifest));
    EXPECT_EQ(root.read("a").value_or("<gone>"), "kept");
    auto last = nlohmann::json::parse(root.read("noltcs/updates/last-update.json").value_or("{}"));
    EXPECT_TRUE(last["changelog"].is_null());
    auto build = nlohmann::json::parse(root.read("noltcs/build.json").value_or("null"));
    EXPECT_EQ(build["base"], "Tessel");
    EXPECT_EQ(build["ratio"], 1);
    // 1e400 does not fit into a double. The member stays, with null as its value, and the rest of
    // the file is not lost over it. 1e-0 is simply 1.
    EXPECT_TRUE(build.contains("ttl") && build["ttl"].is_null());
    EXPECT_EQ(build["nolt_version"], "2.2");
}

// The patch needs a folder where the root has a file of the same name. The file is not removed to
// make room: the update fails, and the version is not recorded.
TEST_F(UpdaterFlow, StageFolderOverARootFileFails) {
    root.write("data", "a file");
    const std::string digest = servePatch({{"data/inner.txt", "x"}});
    auto applied = applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest)));
    EXPECT_FALSE(applied);
    EXPECT_EQ(root.read("data"), "a file");
    EXPECT_EQ(buildVersion(), "1.0.0");
}

// A destination that cannot be replaced: on Windows a file held open without
// sharing; on the host (where an open file does not stop a rename, and tests
// may run with every permission) a non-empty folder in its place.
class Blocker {
public:
    Blocker(const TempDir& root, const std::string& rel) : path_(root.at(rel)) {
#ifdef _WIN32
        root.write(rel, "locked content");
        auto wide = std::filesystem::u8path(path_).wstring();
        // A share mode of 0 makes other attempts to open the file fail while this handle is open,
        // and that includes opening it to replace or delete it.
        handle_ = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
        // Writing a file below `rel` makes `rel` a folder with content, and a rename cannot put a
        // file in its place.
        root.write(rel + "/occupied", "x");
#endif
    }
    ~Blocker() { release(); }
    // May be called more than once: the handle or the flag remembers that the work is done.
    // Without that, the destructor would close the handle twice, or remove the file that was
    // installed after the release.
    void release() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
#else
        if (!released_) (void)fs::removeAll(path_);
        released_ = true;
#endif
    }

private:
    std::string path_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    bool released_ = false;
#endif
};

TEST_F(UpdaterFlow, LockedDestinationFailsTheApplication) {
    root.write("a.txt", "old a");
    const std::string digest = servePatch({{"a.txt", "new a"}, {"locked.dll", "new"}, {"z.txt", "z"}});
    // The name sorts between a.txt and z.txt, so the walk has one file behind it and one ahead
    // when it fails.
    Blocker blocker(root, "locked.dll");

    auto applied = applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest)));

    ASSERT_FALSE(applied);
    EXPECT_FALSE(applied.error().message.empty());
    // The version is recorded after the files. A half-applied update still reports the old
    // version, so the next start finds the update again and repeats it.
    EXPECT_EQ(buildVersion(), "1.0.0");
    // Walk order: a.txt was backed up and installed before the walk stopped.
    EXPECT_EQ(root.read("a.txt"), "new a");
    EXPECT_EQ(root.read("noltcs/updates/backup-2.0/a.txt"), "old a");
    EXPECT_FALSE(root.exists("z.txt"));
    EXPECT_FALSE(root.exists("locked.dll.nolt-new"));
    EXPECT_FALSE(root.exists("noltcs/updates/last-update.json"));
}

TEST_F(UpdaterFlow, CopyRetriesWhileTheDestinationIsBlocked) {
    archives.write("source.txt", "fresh");
    Blocker blocker(root, "target.txt");
    // The path is freed after 600 ms, so the copy has to keep trying for longer than that in order
    // to succeed.
    std::thread releaser([&blocker] {
        clock::sleepMs(600);
        blocker.release();
    });
    auto copied = copyFileRetry(archives.at("source.txt"), root.at("target.txt"));
    // Joined before the first ASSERT: leaving the function with a joinable thread would end the
    // whole process. It also makes sure that the releasing thread is finished before the blocker
    // is destroyed.
    releaser.join();
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(root.read("target.txt"), "fresh");
    EXPECT_FALSE(root.exists("target.txt.nolt-new"));
}

TEST_F(UpdaterFlow, LeftoverFromAnInterruptedRunDoesNotBreakTheNextOne) {
    root.write("game.dll", "old game");
    // What a run killed half-way through writing game.dll leaves behind.
    root.write("game.dll.nolt-tmp-0123456789abcdef", std::string(5000, '#'));
    root.write("noltcs/build.json.nolt-tmp-fedcba9876543210", "{");
    // Names of the player's that only look alike stay as they are.
    root.write("game.dll.nolt-new", "player file");
    root.write("game.dll.nolt-tmp-notours", "player file");
    // A folder stands at the name with the fixed suffix. Installing NoltCS.exe must not depend on
    // that name being free.
    ASSERT_TRUE(fs::makeDirs(root.at("NoltCS.exe.nolt-new")));
    const std::string digest = servePatch({{"game.dll", "new game"}, {"NoltCS.exe", "new launcher"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_EQ(root.read("game.dll"), "new game");
    EXPECT_EQ(root.read("NoltCS.exe"), "new launcher");
    EXPECT_FALSE(root.exists("game.dll.nolt-tmp-0123456789abcdef"));
    EXPECT_FALSE(root.exists("noltcs/build.json.nolt-tmp-fedcba9876543210"));
    EXPECT_EQ(root.read("game.dll.nolt-new"), "player file");
    EXPECT_EQ(root.read("game.dll.nolt-tmp-notours"), "player file");
    // NoltCS.exe is new in this root, so it has nothing to save. Neither the leftovers nor the
    // player's files find their way into the backup.
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")),
              (std::map<std::string, std::string>{{"game.dll", "old game"}}));
    EXPECT_EQ(buildVersion(), "2.0");
}

TEST_F(UpdaterFlow, ARerunAfterAnInterruptedApplicationKeepsTheFirstBackups) {
    root.write("a.txt", "old a");
    root.write("z", "a file where the patch has a folder");
    root.write("same.txt", "unchanged");
    // The names are chosen for the walk order: three files are dealt with before "z" is reached,
    // where a file stands in the way of a folder.
    const std::string digest =
        servePatch({{"a.txt", "new a"}, {"b-added.txt", "b"}, {"same.txt", "unchanged"}, {"z/x.txt", "x"}});
    const Manifest manifest = manifestValue(manifestFor("2.0", digest));

    ASSERT_FALSE(applyUpdate(root.path(), manifest));  // a.txt and b-added.txt are in place, z/ is not
    EXPECT_EQ(root.read("a.txt"), "new a");
    EXPECT_EQ(root.read("b-added.txt"), "b");
    ASSERT_TRUE(fs::removeFile(root.at("z")));
    // Once the obstacle is gone, the same manifest is applied again over files that are partly new
    // already. This is the moment when a careless backup would save "new a" over "old a".
    ASSERT_TRUE(applyUpdate(root.path(), manifest));

    // The only copy of the old a.txt is not replaced by the new one; the file
    // the first run added has no pre-update content, and a file that already
    // holds the new content needs no copy.
    EXPECT_EQ(snapshot(root.at("noltcs/updates/backup-2.0")), (std::map<std::string, std::string>{{"a.txt", "old a"}}));
    EXPECT_EQ(root.read("z/x.txt"), "x");
    EXPECT_EQ(buildVersion(), "2.0");
}

TEST_F(UpdaterFlow, LinksInsideTheRootDoNotCarryChangesOutOfIt) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "Wine cannot create symbolic links";
    namespace sfs = std::filesystem;
    TempDir outside;
    outside.write("victim.txt", "not the updater's");
    sfs::create_directory_symlink(sfs::u8path(outside.path()), sfs::u8path(root.at("linkdir")));
    sfs::create_symlink(sfs::u8path(outside.at("victim.txt")), sfs::u8path(root.at("filelink")));

    struct Case {
        Files patch;
        std::vector<std::string> deletes;
        std::string error;
    };
    // A path that runs through the link is refused both as a deletion and as an archive entry,
    // although its text stays inside the root. Looking at the spelling alone would not catch it.
    const Case cases[] = {
        {{}, {"linkdir/victim.txt"}, "unsafe delete path: linkdir/victim.txt"},
        {{{"linkdir/planted.txt", "x"}}, {}, "unsafe ZIP path: linkdir/planted.txt"},
    };
    for (const Case& c : cases) {
        Json m = manifestFor("2.0", servePatch(c.patch));
        m["delete"] = c.deletes;
        auto applied = applyUpdate(root.path(), manifestValue(m));
        ASSERT_FALSE(applied) << c.error;
        EXPECT_EQ(applied.error().message, c.error);
        EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{{"victim.txt", "not the updater's"}}));
        EXPECT_EQ(buildVersion(), "1.0.0");
    }

    // A link itself is removed or replaced as a link; what it points to stays.
    Json m = manifestFor("2.0", servePatch({{"filelink", "new"}}));
    // Here the link is the last part of the path. Removing it takes away the link and not the
    // folder behind it, and "filelink" becomes a regular file instead of being written through.
    m["delete"] = {"linkdir"};
    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(m)));
    EXPECT_FALSE(root.exists("linkdir"));
    EXPECT_EQ(root.read("filelink"), "new");
    EXPECT_FALSE(sfs::is_symlink(sfs::u8path(root.at("filelink"))));
    EXPECT_EQ(snapshot(outside.path()), (std::map<std::string, std::string>{{"victim.txt", "not the updater's"}}));
}

TEST_F(UpdaterFlow, StaleWorkingFoldersOfKilledRunsAreRemoved) {
    // One a killed run left (no lock held), one a running updater holds.
    auto stale = fs::makeTempDir("noltcs-update-");
    ASSERT_TRUE(stale);
    ASSERT_TRUE(fs::writeFile(paths::join(*stale, "patch.zip"), "partial"));
    auto busy = makeWorkDir("noltcs-update-");
    ASSERT_TRUE(busy);
    ASSERT_TRUE(fs::writeFile(paths::join(busy->path(), "patch.zip"), "downloading"));
    // The offered version equals the installed one, so the run installs nothing. The clean-up
    // therefore does not depend on there being an update.
    serveManifest(manifestFor("1.0.0", std::string(64, 'a')));

    run();

    EXPECT_TRUE(fs::isNotFound(*stale));
    EXPECT_EQ(fs::readFile(paths::join(busy->path(), "patch.zip")).value_or(""), "downloading");
    // The path is copied first so that the check after remove() does not rely on what the object
    // still reports.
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
    // The lock lives in a local variable of this thread and is held until `done` is set. The path
    // is captured by value, so the thread does not reach into the fixture for it.
    std::thread holder([&, path = root.path()] {
        auto running = lock::tryLockInstance(path);
        taken.set_value(running && running->held());
        done.get_future().wait();
    });
    // Even on this way out the holder must be told to finish and be joined, because FAIL returns
    // from the test and destroying a joinable thread would end the process.
    if (!taken.get_future().get()) {
        done.set_value();
        holder.join();
        FAIL() << "the lock could not be taken";
    }

    run();

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"already running: another NoltCS holds this installation"});
    EXPECT_EQ(server.requestCount("/manifest.json"), 0u);
    EXPECT_TRUE(boxes.empty());
    // A wait for something that must not happen. Half a second limits the cost of the test; a
    // launcher slower than that would go unnoticed.
    EXPECT_FALSE(nolt::testutil::waitForArgDump(launcher, 500));  // no relaunch either

    // Once it has ended, the next start runs as usual and hands the lock on.
    done.set_value();
    // Joining guarantees that the thread's lock has been given up before the next run tries to
    // take it.
    holder.join();
    run();
    EXPECT_EQ(logMessages(root).back(), "up to date: 1.0.0");
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    auto again = lock::tryLockInstance(root.path());
    EXPECT_TRUE(again && again->held());
}

TEST_F(UpdaterFlow, ReplacedFilesKeepTheirPermissions) {
    if constexpr (paths::kWindowsRules) GTEST_SKIP() << "no permission bits on Windows";
    namespace sfs = std::filesystem;
    root.write("NoltCS.exe", "old launcher");
    // The mode is 0750 and includes the execute bits, which a file created in the ordinary way
    // does not get. Losing them would leave a launcher that cannot be started.
    sfs::permissions(root.at("NoltCS.exe"), sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec);
    const std::string digest = servePatch({{"NoltCS.exe", "new launcher"}});

    ASSERT_TRUE(applyUpdate(root.path(), manifestValue(manifestFor("2.0", digest))));

    EXPECT_EQ(root.read("NoltCS.exe"), "new launcher");
    EXPECT_EQ(sfs::status(root.at("NoltCS.exe")).permissions(),
              sfs::perms::owner_all | sfs::perms::group_read | sfs::perms::group_exec);
}

TEST_F(UpdaterFlow, RequiredUpdateFailureBlocksTheRelaunch) {
    Json m = manifestFor("2.0", std::string(64, 'a'));
    // This one member makes the difference to OptionalUpdateFailureStillRelaunches: the same
    // failed download, but here the user is told and the program is not started.
    m["required"] = true;
    serveManifest(m);  // /patch.zip has no route: 404

    run();

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{"update available: 1.0.0 -> 2.0",
                                                           "update failed: patch HTTP 404 Not Found"}));
    // One box only: a relaunch attempt would have added the second (there is no NoltCS.exe).
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "NoltCS Update");
    // The box repeats the reason from the log after a blank line.
    EXPECT_EQ(boxes[0].text, "Обязательное обновление NoltCS не установлено:\n\npatch HTTP 404 Not Found");
}

TEST_F(UpdaterFlow, OptionalUpdateFailureStillRelaunches) {
    const std::string launcher = root.at("NoltCS.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);
    // The digest has the right length, so the field check passes and the failure comes from the
    // download, as /patch.zip has no route.
    serveManifest(manifestFor("2.0", std::string(64, 'a')));

    run({"x"});

    EXPECT_EQ(logMessages(root), (std::vector<std::string>{"update available: 1.0.0 -> 2.0",
                                                           "update failed: patch HTTP 404 Not Found"}));
    // A failed optional update is noted in the log alone. The user sees no box, and the launcher
    // starts with its own arguments.
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    EXPECT_EQ(nolt::testutil::readArgDump(launcher)->args, (std::vector<std::string>{"--skip-update", "x"}));
}

}  // namespace
}  // namespace nolt::updater

namespace nolt::updater {
namespace {

// Bytes that do not compress, so that the patch is as large as its content.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// Adds a patch of about 400000 bytes held in memory and a server that can break off its answers.
// Large content is needed so that a download can be cut several times and still be incomplete.
class KeptPatch : public UpdaterFlow {
protected:
    void SetUp() override {
        UpdaterFlow::SetUp();
        root.write("game.dll", "old");
        const std::string zipPath = archives.at("big.zip");
        {
            nolt::testzip::Writer w(zipPath);
            w.add("game.dll", noise(400000, 7));
            ASSERT_TRUE(w.finish());
        }
        patch = archives.read("big.zip").value_or("");
        digest = fileSHA256(zipPath).value_or("");
        serveManifest(manifestFor("2.0", digest));
        // Relative to the root. The name contains the digest, which ties the kept bytes to one
        // particular patch.
        kept = "noltcs/updates/patch-" + digest + ".zip";
    }

    // Serves the patch with ranges under `etag`; every answer breaks off
    // after `cut` bytes while `cutting` is set.
    void servePatchBytes(const std::string& etag) {
        server.route("/patch.zip", [this, etag](const nolt::testutil::RecordedRequest& req) {
            auto r = nolt::testutil::rangeRoute(req, patch, etag);
            // The flag is read for each request, so a test can switch the cutting on and off
            // without registering the route again. Each cut answer delivers 60000 bytes counted
            // from where its range starts.
            if (cutting) r.cutAfter = 60000;
            return r;
        });
    }

    // Leaves out the requests for the manifest, so that counts and indexes refer to the patch
    // alone.
    std::vector<nolt::testutil::RecordedRequest> patchRequests() const {
        std::vector<nolt::testutil::RecordedRequest> out;
        for (const auto& r : server.requests()) {
            if (r.path == "/patch.zip") out.push_back(r);
        }
        return out;
    }

    // The files of root\noltcs\updates\ that belong to kept downloads.
    std::vector<std::string> keptFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::listDir(root.at("noltcs/updates")).value_or(std::vector<fs::DirEntry>{})) {
            if (e.name.starts_with("patch-")) out.push_back(e.name);
        }
        return out;
    }

    std::string patch;
    std::string digest;
    std::string kept;
    // Atomic because the test thread writes it while the server's handlers may be reading it.
    std::atomic<bool> cutting{false};
};

// A run whose every attempt breaks off keeps what arrived; the next run asks
// for the rest from the kept size and installs. Without a strong validator
// the kept bytes cannot be trusted to belong to the same file: the next run
// starts from byte 0.
TEST_F(KeptPatch, ARunThatIsCutEveryTimeIsContinuedByTheNext) {
    struct Case {
        const char* etag;
        bool continued;
    } cases[] = {{"\"p-1\"", true}, {"W/\"p-1\"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.etag);
        // The previous pass installed 2.0. Both this version and game.dll have to be put back, or
        // the next run would have nothing to do.
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        server.clearRequests();
        servePatchBytes(c.etag);
        cutting = true;
        download::Options quick;
        quick.attempts = 3;
        // Replaces the pauses between attempts by nothing, so three failures take no waiting time.
        quick.sleep = [](std::int64_t) {};
        auto first = fetchPatch(root.path(), server.url("/patch.zip"), digest, quick);
        ASSERT_FALSE(first);
        ASSERT_EQ(patchRequests().size(), 3u);
        auto size = fs::stat(root.at(kept));
        ASSERT_TRUE(size);
        // With the strong validator the three attempts add up: 3 x 60000 = 180000. With the weak
        // one each attempt starts over, so the size of one answer remains, and no validator is
        // stored beside it.
        EXPECT_EQ(size->size, c.continued ? 180000 : 60000);
        EXPECT_EQ(root.exists(kept + ".validator"), c.continued);

        server.clearRequests();
        cutting = false;
        run();

        EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
        EXPECT_EQ(root.read("game.dll"), noise(400000, 7));
        auto requests = patchRequests();
        ASSERT_EQ(requests.size(), 1u);
        // The second run continues with "bytes=180000-" in the strong case. In the weak case the
        // header is missing, which header() reports as an empty string.
        EXPECT_EQ(requests[0].header("Range"), c.continued ? "bytes=" + std::to_string(size->size) + "-" : "");
        EXPECT_EQ(requests[0].header("If-Range"), c.continued ? c.etag : "");
        EXPECT_TRUE(keptFiles().empty());  // gone once installed
        root.write("game.dll", "old");
    }
}

// What an earlier run kept: bytes of another patch go before anything is
// asked; bytes that make a whole file of the wrong digest are removed and
// the patch is fetched once more from byte 0, within the same run.
TEST_F(KeptPatch, StaleOrWrongKeptBytesAreNotInstalled) {
    const std::string other = "noltcs/updates/patch-" + std::string(64, 'a') + ".zip";
    // `ranges` lists the Range header of each patch request in order, and an empty string stands
    // for a request for the whole file. The first case needs one request. The second resumes at
    // 1000, fails the digest and asks again from the start.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> ranges;  // of the patch requests
    } cases[] = {
        {"another digest", {{other, "old bytes"}, {other + ".validator", "\"p-1\""}}, {""}},
        {"wrong bytes", {{kept, std::string(1000, 'x')}, {kept + ".validator", "\"p-1\""}}, {"bytes=1000-", ""}},
    };
    // The validator matches the one stored with the kept bytes, so the server honours the range.
    // The mistake can then be found by the digest alone.
    servePatchBytes("\"p-1\"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        server.clearRequests();
        for (const auto& [name, content] : c.files) root.write(name, content);

        run();

        EXPECT_EQ(logMessages(root).back(), "update installed: 2.0");
        EXPECT_EQ(root.read("game.dll"), noise(400000, 7));
        std::vector<std::string> ranges;
        for (const auto& r : patchRequests()) ranges.push_back(r.header("Range"));
        EXPECT_EQ(ranges, c.ranges);
        EXPECT_TRUE(keptFiles().empty());
    }
}

// A server that hands out a wrong part under the same validator: the file put
// together from two answers is wrong, so it is fetched once more from byte 0.
TEST_F(KeptPatch, AFileResumedWithinTheRunAndWrongIsFetchedAgain) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server.route("/patch.zip", [this, count](const nolt::testutil::RecordedRequest& req) {
        auto r = nolt::testutil::rangeRoute(req, patch, "\"p-1\"");
        // Answer 0 breaks off after 60000 bytes, answer 1 has the right length but is filled with
        // "x", and answer 2 is left as it is. fetchPatch has to reach the third one within a
        // single call.
        const int n = (*count)++;
        if (n == 0) r.cutAfter = 60000;
        if (n == 1) std::fill(r.body.begin(), r.body.end(), 'x');
        return r;
    });
    download::Options quick;
    quick.sleep = [](std::int64_t) {};
    auto got = fetchPatch(root.path(), server.url("/patch.zip"), digest, quick);
    ASSERT_TRUE(got) << got.error().message;
    std::vector<std::string> ranges;
    for (const auto& r : patchRequests()) ranges.push_back(r.header("Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=60000-", ""}));
    // Compared with == inside EXPECT_TRUE so that a failure does not print two binary strings of
    // some 400000 bytes.
    EXPECT_TRUE(fs::readFile(*got).value_or("") == patch);
}

// A digest that is no digest never becomes part of a path.
TEST_F(KeptPatch, ADigestOfOtherCharactersNamesNoPath) {
    // Twenty-one times "../" and one "x" make 64 characters, so this text passes a check that
    // looks at the length alone.
    const std::string climbing = "../../../../../../../../../../../../../../../../../../../../../x";
    ASSERT_EQ(climbing.size(), 64u);
    servePatchBytes("\"p-1\"");
    // Whole: the text cannot match.
    auto got = fetchPatch(root.path(), server.url("/patch.zip"), climbing);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "SHA256 mismatch: got " + digest);
    EXPECT_TRUE(keptFiles().empty());
    // Cut: what arrived stays in the folder of kept downloads, nowhere else.
    cutting = true;
    download::Options once;
    // One attempt is enough to leave a partial file behind, which is the state whose file name is
    // examined next.
    once.attempts = 1;
    EXPECT_FALSE(fetchPatch(root.path(), server.url("/patch.zip"), climbing, once));
    // A fixed name takes the place of the digest, and the validator is stored next to it as usual.
    EXPECT_EQ(keptFiles(), (std::vector<std::string>{"patch-unverifiable.zip", "patch-unverifiable.zip.validator"}));
    // Where the text would have led if it had been used in the name: up to the top of the file
    // system, with ".zip" added to the "x".
    EXPECT_FALSE(fs::stat("/x.zip"));
}

TEST_F(UpdaterFlow, AManifestUrlOverPlainHttpIsRefused) {
    // The other tests use plain HTTP as well, but to the fixture server on the local machine, and
    // that is accepted. The refusal concerns a host elsewhere, and it comes before a request is
    // sent.
    writeUpdateJson(Json{{"manifest_url", "http://updates.example/noltcs/manifest.json"}});
    run();
    EXPECT_EQ(logMessages(root), std::vector<std::string>{
                                     "manifest error: manifest URL is not HTTPS: http://updates.example/noltcs/manifest.json"});
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace nolt::updater
