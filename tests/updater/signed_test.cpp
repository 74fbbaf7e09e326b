// A build that carries a signing key (nolt::testsign::kTestKey's public half),
// against a real HTTP server on 127.0.0.1: a manifest is used only when
// manifest.json.sig signs its exact bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "argdump_reader.h"
#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/text/base64.h"
#include "tests/support/testsign/testsign.h"
#include "tests/updater/patch_service.h"
#include "tests/updater/test_support.h"
#include "updater/check.h"

namespace nolt::updater {
namespace {

using nolt::testutil::textRoute;
using testutil::logMessages;
using testutil::snapshot;
using testutil::TempDir;
using Json = nlohmann::ordered_json;

// Runs the updater against a local HTTP server that hands out a manifest, its signature and a
// patch, then judges the outcome by the log, the files in the root and the requests received.
// SetUp builds one required manifest for version 2.0 and keeps its text, since a signature covers
// exact bytes and the tests sign, alter or serve that string. Routes must be in place before
// run(), which expects exit code 0 for installed and refused updates alike. Tests that loop put
// back whatever an earlier pass changed and the next one depends on.
class SignedUpdate : public ::testing::Test, public testutil::PatchService {
protected:
    void SetUp() override {
        ASSERT_TRUE(running());
        // A fatal failure in SetUp keeps the test body from running, so a build with no key or a
        // different one stops here instead of failing later with puzzling signature errors.
        ASSERT_EQ(build::updateSigningKey(), testsign::kTestKey.publicBase64);
        writeRoot(root.path());
        root.write("change.txt", "old");
        Json m = manifestFor("2.0", servePatch({{"change.txt", "new"}, {"added.txt", "added"}}));
        m["required"] = true;
        manifest = m.dump(2);
    }

    void run(bool relaunch = false) { EXPECT_EQ(runUpdater(root.path(), relaunch), 0); }

    TempDir root;
    std::string manifest;
};

TEST_F(SignedUpdate, SignedManifestInstalls) {
    // The signature file may end in a line end, as tools write it.
    for (const std::string& end : {std::string(), std::string("\n"), std::string("\r\n")}) {
        // An install records 2.0 in this file, and the next pass would then find nothing newer to
        // install. Putting 1.0.0 back makes each of the three passes a real update.
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        // The request list is checked by count and by index below; without this the second pass
        // would see six requests instead of three.
        server.clearRequests();
        serveSigned(manifest, testsign::signatureFile(testsign::kTestKey, manifest) + end);

        run();

        auto log = logMessages(root);
        ASSERT_FALSE(log.empty());
        // The log is not removed between passes, so the last line is the one that belongs to this
        // pass.
        EXPECT_EQ(log.back(), "update installed: 2.0");
        EXPECT_EQ(root.read("change.txt"), "new");
        EXPECT_EQ(root.read("added.txt"), "added");
        EXPECT_TRUE(boxes.empty());

        // The signature is asked for right after the manifest, with the same headers.
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].path, "/manifest.json");
        EXPECT_EQ(requests[1].path, "/manifest.json.sig");
        EXPECT_EQ(requests[2].path, "/patch.zip");
        for (const char* name : {"User-Agent", "Accept"}) {
            EXPECT_EQ(requests[1].header(name), requests[0].header(name)) << name;
        }
        EXPECT_EQ(requests[1].header("Accept"), "application/json");
    }
}

// A manifest URL with a query and a fragment: the signature is asked for at
// the end of the path with the same query, and no request carries the fragment.
TEST_F(SignedUpdate, SignatureUrlKeepsTheQueryAndNoRequestSendsTheFragment) {
    // The manifest URL comes from the root's configuration, so this has to be written before run()
    // reads it.
    root.write("noltcs/update.json",
               Json{{"manifest_url", server.url("/manifest.json?v=1#latest")}}.dump());
    serveSigned(manifest, testsign::signatureFile(testsign::kTestKey, manifest));

    run();

    auto log = logMessages(root);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "update installed: 2.0");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The target includes the query, so a fragment that was sent would show up here as "#latest"
    // at the end.
    EXPECT_EQ(requests[0].target, "/manifest.json?v=1");
    EXPECT_EQ(requests[1].target, "/manifest.json.sig?v=1");
}

TEST_F(SignedUpdate, UnsignedOrTamperedManifestsAreRefusedAndNothingIsInstalled) {
    const std::string good = testsign::signatureFile(testsign::kTestKey, manifest);
    std::string tampered = manifest;
    // Replaces one character and keeps the length, so the text is still valid JSON and only the
    // signature check can tell it from the signed manifest.
    tampered[tampered.find("2.0")] = '3';  // "version": "3.0"
    // A trailing space means nothing in JSON, yet it changes the signed bytes. The result is a
    // well-formed signature by the right key that still must not fit the manifest.
    std::string otherBytes = manifest + " ";
    const std::string wrongBytes = testsign::signatureFile(testsign::kTestKey, otherBytes);
    // Makes sure this case is refused for its content: the signature decodes to the full 64 bytes,
    // so a mere length check would let it through.
    ASSERT_EQ(base64::decode(wrongBytes).value_or("").size(), 64u);

    // The marker in signatureBody keeps two situations apart: "<404>" means the file is not there
    // and is logged as missing, while "" is a 200 answer with an empty body and is logged as
    // invalid.
    struct Case {
        const char* name;
        std::string manifestBody;
        std::string signatureBody;  // "<404>": no signature file
        std::string error;
    };
    const Case cases[] = {
        {"no signature file", manifest, "<404>", "manifest signature missing: HTTP 404 Not Found"},
        {"truncated", manifest, good.substr(0, good.size() - 4), "manifest signature invalid"},
        {"empty", manifest, "", "manifest signature invalid"},
        {"not base64", manifest, "this is not a signature, just text!!", "manifest signature invalid"},
        {"raw bytes instead of base64", manifest, testsign::signRaw(testsign::kTestKey, manifest),
         "manifest signature invalid"},
        {"another key's signature", manifest, testsign::signatureFile(testsign::kOtherKey, manifest),
         "manifest signature invalid"},
        {"manifest changed by one byte", tampered, good, "manifest signature invalid"},
        {"right length, other bytes", manifest, wrongBytes, "manifest signature invalid"},
        {"two signatures", manifest, good + "\n" + good, "manifest signature invalid"},
    };
    // Taken before the first run and reused for every case. That works because a refused manifest
    // may leave nothing behind in the root except the log and its folder.
    const auto before = snapshot(root.path());
    // Has to come before tempBefore: it redirects the temporary folder, and both listings must
    // look in the same place to be comparable.
    const testutil::PrivateTempDir privateTemp;
    const auto tempBefore = testutil::updaterTempDirs();
    // The log is removed first in each pass because the check below expects exactly one message,
    // not the messages of earlier cases as well.
    for (const Case& c : cases) {
        (void)fs::removeAll(root.at("noltcs/updates/updater.log"));
        server.clearRequests();
        server.route("/manifest.json", textRoute(200, "OK", c.manifestBody));
        if (c.signatureBody == "<404>") {
            server.route("/manifest.json.sig", textRoute(404, "Not Found", ""));
        } else {
            server.route("/manifest.json.sig", textRoute(200, "OK", c.signatureBody));
        }

        run();

        // Refused like a manifest that cannot be read: the required flag counts
        // for nothing, no error box, and the patch is never fetched.
        EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: " + c.error}) << c.name;
        EXPECT_EQ(server.requestCount("/patch.zip"), 0u) << c.name;
        EXPECT_TRUE(boxes.empty()) << c.name;
        // The updater creates noltcs/updates to hold its log. The log is dropped from one side and
        // the folder added to the other, after which the two trees must match entry by entry,
        // including file contents.
        auto now = snapshot(root.path());
        now.erase("noltcs/updates/updater.log");
        auto expected = before;
        expected["noltcs/updates"] = "<dir>";
        EXPECT_EQ(now, expected) << c.name;
    }
    // Checked once after all cases: a work folder left behind by any of them would still be listed
    // here.
    EXPECT_EQ(testutil::updaterTempDirs(), tempBefore);
}

// A build with a key refuses a signed manifest past its "expires" time like
// any refused manifest: nothing installed, no box although it is required.
TEST_F(SignedUpdate, ExpiredManifestIsRefused) {
    // expires is a JSON value rather than a string so that the table can also hold null and a
    // number.
    struct Case {
        Json expires;
        std::string error;  // empty: installed
    };
    // The signature is valid in every case, so the outcome depends on "expires" alone. Null counts
    // as no time limit and installs; a number is refused even when its digits look like a date.
    const Case cases[] = {
        {"2000-01-01T00:00:00Z", "manifest expired"},
        {"2999-01-01T00:00:00Z", ""},
        {nullptr, ""},
        {"next week", "manifest expires is not a valid time"},
        {20270101, "manifest expires is not a valid time"},
    };
    for (const Case& c : cases) {
        // The second and third cases install, so version, file content and log all have to be put
        // back before the next case.
        root.write("noltcs/build.json", R"({"nolt_version": "1.0.0"})");
        root.write("change.txt", "old");
        (void)fs::removeAll(root.at("noltcs/updates"));
        Json m = Json::parse(manifest);
        m["expires"] = c.expires;
        // Signed and served from the same string: the signature must cover the manifest with
        // "expires" in it, not the text from SetUp.
        const std::string body = m.dump(2);
        serveSigned(body, testsign::signatureFile(testsign::kTestKey, body));

        run();

        const std::string shown = c.expires.dump();
        if (c.error.empty()) {
            EXPECT_EQ(logMessages(root).back(), "update installed: 2.0") << shown;
            EXPECT_EQ(root.read("change.txt"), "new") << shown;
        } else {
            EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: " + c.error}) << shown;
            EXPECT_EQ(root.read("change.txt"), "old") << shown;
        }
        EXPECT_TRUE(boxes.empty()) << shown;
    }
}

// A refused update must not keep the player from the launcher. A program that writes down its
// arguments stands in for NoltCS.exe, which shows both that it was started and with what.
TEST_F(SignedUpdate, RefusedRequiredUpdateStillRelaunches) {
    const std::string launcher = root.at("NoltCS.exe");
    testutil::copyProgram(nolt::testutil::builtProgram("nolt_argdump"), launcher);
    serveSigned(manifest, testsign::signatureFile(testsign::kOtherKey, manifest));

    run(true);

    EXPECT_EQ(logMessages(root), std::vector<std::string>{"manifest error: manifest signature invalid"});
    EXPECT_TRUE(boxes.empty());
    // The launcher runs as its own process, so its argument file may appear after run() has
    // returned and has to be waited for.
    ASSERT_TRUE(nolt::testutil::waitForArgDump(launcher, 20000));
    EXPECT_EQ(nolt::testutil::readArgDump(launcher)->args, std::vector<std::string>{"--skip-update"});
}

TEST_F(SignedUpdate, ManifestErrorsComeBeforeTheSignatureIsAskedFor) {
    // Body and signature are both good here, so the 503 status is the sole reason to refuse. The
    // request count then shows that the signature was not even asked for.
    server.route("/manifest.json", textRoute(503, "Service Unavailable", manifest));
    server.route("/manifest.json.sig", textRoute(200, "OK", testsign::signatureFile(testsign::kTestKey, manifest)));
    UpdateConfig cfg;
    cfg.ManifestURL = server.url("/manifest.json");
    auto got = fetchManifest(cfg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "manifest HTTP 503 Service Unavailable");
    EXPECT_EQ(server.requestCount("/manifest.json.sig"), 0u);

    // A signed manifest is still read by the usual rules afterwards.
    const std::string blank = R"({"version": "  "})";
    serveSigned(blank, testsign::signatureFile(testsign::kTestKey, blank));
    got = fetchManifest(cfg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "manifest version is empty");
}

// The manifest uses about 1300 of the 2000 ms, which leaves some 700 ms for a signature that needs
// 1300. With a separate limit for each request both would succeed and the fetch would return a
// manifest.
TEST_F(SignedUpdate, OneTimeLimitCoversManifestAndSignature) {
    // Each answer alone fits in the 2 s limit; both together do not.
    auto slow = [](std::string body) {
        auto r = textRoute(200, "OK", std::move(body));
        r.headerDelayMs = 1300;
        return r;
    };
    server.route("/manifest.json", slow(manifest));
    server.route("/manifest.json.sig", slow(testsign::signatureFile(testsign::kTestKey, manifest)));
    UpdateConfig cfg;
    cfg.ManifestURL = server.url("/manifest.json");
    cfg.TimeoutSeconds = 2;

    const auto start = std::chrono::steady_clock::now();
    auto got = fetchManifest(cfg);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(got);
    // The prefix shows which request ran out of time; the transport's own wording after the URL is
    // left open.
    EXPECT_TRUE(got.error().message.starts_with("manifest signature missing: GET " + server.url("/manifest.json.sig")))
        << got.error().message;
    // The 1500 ms on top of the limit is slack for a busy machine.
    EXPECT_LT(took, std::chrono::milliseconds(2000 + 1500));
    EXPECT_EQ(server.requestCount("/manifest.json.sig"), 1u);
}

}  // namespace
}  // namespace nolt::updater
