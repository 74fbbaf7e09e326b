// The manifest's strict reading rules and the build.json rewrite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/fs.h"
#include "core/paths/paths.h"
#include "updater/apply.h"
#include "tests/support/testutil/testutil.h"
#include "updater/manifest.h"

namespace nolt::updater {
namespace {

// The unknown member "other" is skipped rather than refused, so a manifest may carry keys this
// updater does not know.
TEST(ManifestReading, AllFields) {
    auto m = parseManifest(R"({"schema": 1, "product": "NoltCS", "channel": "stable", "version": "1.2.3",
        "patch_url": "http://x/p.zip", "sha256": "ab", "required": true,
        "changelog": ["one", null], "delete": [null, "a.txt"], "min_updater": "0.1.0", "other": {"x": 1}})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Schema, 1);
    EXPECT_EQ(m->Product, "NoltCS");
    EXPECT_EQ(m->Channel, "stable");
    EXPECT_EQ(m->Version, "1.2.3");
    EXPECT_EQ(m->PatchURL, "http://x/p.zip");
    EXPECT_EQ(m->SHA256, "ab");
    EXPECT_TRUE(m->Required);
    ASSERT_TRUE(m->Changelog);
    // A null inside a list keeps its place as an empty string, here and in "delete", so two
    // elements read give two elements back.
    EXPECT_EQ(*m->Changelog, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(m->Delete, (std::vector<std::string>{"", "a.txt"}));
    EXPECT_EQ(m->MinUpdater, "0.1.0");
}

// A null member counts as one that is absent: the string stays empty, the flag false and the
// optional list unset. A null is thus not one of the type errors tested further down.
TEST(ManifestReading, KeysMatchIgnoringCaseAndNullsLeaveZero) {
    auto m = parseManifest(R"({"VERSION": "2", "Required": null, "changelog": null, "delete": null, "Channel": "beta"})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Version, "2");
    EXPECT_EQ(m->Channel, "beta");
    EXPECT_FALSE(m->Required);
    EXPECT_FALSE(m->Changelog);
    EXPECT_TRUE(m->Delete.empty());

    // An empty list is not the same as null. Changelog is then set but holds nothing, so callers
    // must test the optional before they look at the lines.
    auto empty = parseManifest(R"({"changelog": []})");
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->Changelog);
    EXPECT_TRUE(empty->Changelog->empty());
}

TEST(ManifestReading, NullBodyIsAllZero) {
    // The parser does not demand a version. A blank one is refused later, by fetchManifest, so a
    // successful parse alone does not mean a usable manifest.
    for (const char* body : {"null", " null \n"}) {
        auto m = parseManifest(body);
        ASSERT_TRUE(m) << body;
        EXPECT_EQ(m->Version, "");
        EXPECT_EQ(m->Schema, 0);
        EXPECT_FALSE(m->Changelog);
    }
}

// Most bodies carry a valid version, so the one bad member must cause the refusal. "schema" has to
// be written as a plain integer: 1e2 is refused although it equals 100, and 9223372036854775808 is
// one above the largest signed 64-bit value. A byte order mark or a second value after the object
// also fails the whole body.
TEST(ManifestReading, RejectsWrongTypesAndMalformedBodies) {
    const char* bodies[] = {
        R"({"schema": 1.5, "version": "1"})",
        R"({"schema": 1e2, "version": "1"})",
        R"({"schema": "1", "version": "1"})",
        R"({"schema": 9223372036854775808, "version": "1"})",
        R"({"product": 1, "version": "1"})",
        R"({"channel": false, "version": "1"})",
        R"({"version": 2})",
        R"({"patch_url": [], "version": "1"})",
        R"({"sha256": {}, "version": "1"})",
        R"({"required": "true", "version": "1"})",
        R"({"required": 1, "version": "1"})",
        R"({"changelog": "x", "version": "1"})",
        R"({"changelog": [1], "version": "1"})",
        R"({"delete": ["a", 2], "version": "1"})",
        R"({"delete": {"a": 1}, "version": "1"})",
        R"({"min_updater": 1, "version": "1"})",
        "\xEF\xBB\xBF{\"version\": \"1\"}",
        R"({"version": "1"} {})",
        R"({"version": "1"} x)",
        R"({"version": "1")",
        R"(["version"])",
        R"("1.0")",
        "",
    };
    for (const char* body : bodies) {
        auto m = parseManifest(body);
        EXPECT_FALSE(m) << body;
        if (!m) {
            // The message ends up in the updater log behind "manifest error: ", so it must never
            // be empty.
            EXPECT_FALSE(m.error().message.empty()) << body;
        }
    }
    // Only white space may follow the object.
    EXPECT_TRUE(parseManifest("{\"version\": \"1\"}  \r\n\t"));
}

// Gives each test its own root with the noltcs folder in place, because setBuildVersion does not
// create that folder.
class BuildVersion : public testutil::TempDirTest {
protected:
    void SetUp() override {
        // The base class supplies dir, so its SetUp has to run before root is copied from it.
        TempDirTest::SetUp();
        root = dir;
        ASSERT_TRUE(fs::makeDirs(paths::join(root, "noltcs")));
        file = paths::join(root, "noltcs", "build.json");
    }

    // Puts the old content in place, runs setBuildVersion and returns the result both parsed and,
    // through text, as raw bytes. With a null pointer the disk is left as it is. Checks are EXPECT
    // because ASSERT needs a function that returns void.
    nlohmann::ordered_json rewrite(const std::string* before, std::string& text) {
        if (before) {
            EXPECT_TRUE(fs::writeFile(file, *before));
        }
        EXPECT_TRUE(setBuildVersion(root, " 1.2.0 "));
        auto read = fs::readFile(file);
        EXPECT_TRUE(read);
        text = read.value_or("");
        // No half-finished side file may stay beside build.json after a successful call.
        EXPECT_TRUE(fs::isNotFound(file + ".nolt-new"));
        return nlohmann::ordered_json::parse(text);
    }

    std::string root;
    std::string file;
};

TEST_F(BuildVersion, KeepsOtherMembersAndRewritesNumbers) {
    const std::string before = R"({"z": {"b": 1, "a": [2.50, {"y": null, "x": true}]}, "nolt_version": "0.7.0",
        "int": 5, "frac": 2.50, "big": 1e21, "small": 1e-7, "plain": 0.000001, "s": "<&>"})";
    std::string text;
    auto j = rewrite(&before, text);
    // The version is stored as given, spaces included; nothing trims it.
    EXPECT_EQ(j["nolt_version"], " 1.2.0 ");
    EXPECT_TRUE(j["updated_at"].is_string());
    // Keys come out in byte order, nested objects included; numbers in their
    // shortest form.
    const std::string stamp = j["updated_at"].get<std::string>();
    // The stamp changes with each run, so it is spliced in from the parsed result. The text also
    // pins where exponents start (0.000001 stays decimal, 1e-7 does not), that <, & and > are
    // escaped, and that no line end follows the last brace.
    const std::string want =
        "{\n"
        "  \"big\": 1e+21,\n"
        "  \"frac\": 2.5,\n"
        "  \"int\": 5,\n"
        "  \"nolt_version\": \" 1.2.0 \",\n"
        "  \"plain\": 0.000001,\n"
        "  \"s\": \"\\u003c\\u0026\\u003e\",\n"
        "  \"small\": 1e-7,\n"
        "  \"updated_at\": \"" + stamp + "\",\n"
        "  \"z\": {\n"
        "    \"a\": [\n"
        "      2.5,\n"
        "      {\n"
        "        \"x\": true,\n"
        "        \"y\": null\n"
        "      }\n"
        "    ],\n"
        "    \"b\": 1\n"
        "  }\n"
        "}";
    EXPECT_EQ(text, want);
}

TEST_F(BuildVersion, NonObjectFilesGiveTwoKeys) {
    // The last case holds a proper object behind a byte order mark. It counts as unreadable, so
    // "a" is lost and two keys remain, not three.
    const std::string cases[] = {"null", "[1, 2]", "{broken", "\"text\"", "\xEF\xBB\xBF{\"a\": 1}"};
    for (const std::string& before : cases) {
        std::string text;
        auto j = rewrite(&before, text);
        EXPECT_EQ(j.size(), 2u) << before;
        EXPECT_EQ(j["nolt_version"], " 1.2.0 ") << before;
        EXPECT_TRUE(j.contains("updated_at")) << before;
    }
    // A missing file is treated like an unreadable one; nullptr keeps rewrite from creating it
    // again.
    ASSERT_TRUE(fs::removeFile(file));
    std::string text;
    auto j = rewrite(nullptr, text);
    EXPECT_EQ(j.size(), 2u);

    // A build.json that cannot be written is the step's failure.
    ASSERT_TRUE(fs::removeAll(paths::join(root, "noltcs")));
    EXPECT_FALSE(setBuildVersion(root, "2"));
}

}  // namespace
}  // namespace nolt::updater
