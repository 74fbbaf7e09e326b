// The settings and record files: readers on real files, exact written texts.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/platform/fs.h"
#include "core/settings/records.h"
#include "tests/support/testutil/testutil.h"

using namespace nolt;

using nolt::testutil::TempDir;

// The readers tested below fall back to these same values, member by member or for the whole
// record.
TEST(Records, Defaults) {
    APIConfig a;
    EXPECT_EQ(a.BaseURL, "https://mon.test.example/api/v1");
    EXPECT_EQ(a.ServersEndpoint, "/servers");
    EXPECT_EQ(a.TimeoutSeconds, 3);
    UpdateConfig u;
    EXPECT_EQ(u.ManifestURL, "https://upd.test.example/noltcs/manifest.json");
    EXPECT_EQ(u.Channel, "stable");
    EXPECT_TRUE(u.AutoUpdate);
    EXPECT_EQ(u.TimeoutSeconds, 6);
    EXPECT_EQ(u.BackgroundKiBPerSecond, 300);  // the build's value
    // A separate setting from UpdateConfig::TimeoutSeconds, which is 6 in the same build.
    EXPECT_EQ(build::foregroundDownloadSeconds(), 7);
}

// The reader hands back a usable record in each case here; the report tells a wrong type, an
// invalid text and a missing file apart.
TEST(Records, ApiJsonReading) {
    TempDir t;
    // The wrong-typed timeout keeps its default; base_url still applies.
    auto r = readAPIConfig(t.file("api.json", R"({"base_url":"https://x/api/v1","timeout_seconds":"5","schema_version":1})"));
    EXPECT_EQ(r.value.BaseURL, "https://x/api/v1");
    EXPECT_EQ(r.value.TimeoutSeconds, 3);
    EXPECT_TRUE(r.report.wrongType);

    // A byte order mark makes the whole text invalid, so the well-formed timeout of 9 is dropped
    // as well and 3 stays. A wrong type, as above, costs only the one member.
    auto bom = readAPIConfig(t.file("bom.json", "\xEF\xBB\xBF{\"base_url\":\"https://x\",\"timeout_seconds\":9}"));
    EXPECT_EQ(bom.value.BaseURL, "https://mon.test.example/api/v1");
    EXPECT_EQ(bom.value.TimeoutSeconds, 3);
    EXPECT_TRUE(bom.report.invalid);

    auto missing = readAPIConfig(t.at("nope.json"));
    EXPECT_TRUE(missing.report.missing);
    EXPECT_EQ(missing.value.ServersEndpoint, "/servers");

    auto written = t.at("written.json");
    // ASSERT, because reading back says nothing when the file was not written.
    ASSERT_TRUE(writeApiJson(written));
    auto back = readAPIConfig(written);
    EXPECT_FALSE(back.report.any()) << back.report.message;
    EXPECT_EQ(back.value.BaseURL, "https://mon.test.example/api/v1");
}

TEST(Records, UpdateJsonReading) {
    TempDir t;
    // Member names match whatever their case: "AUTO_UPDATE" and "Channel" reach auto_update and
    // channel, and the report stays empty.
    auto r = readUpdateConfig(t.file("update.json", R"({"AUTO_UPDATE": false, "Channel": "beta", "timeout_seconds": 10})"));
    EXPECT_FALSE(r.value.AutoUpdate);
    EXPECT_EQ(r.value.Channel, "beta");
    EXPECT_EQ(r.value.TimeoutSeconds, 10);
    EXPECT_FALSE(r.report.any());

    // The last of two equal names wins: false, then true, gives true. A null leaves the member's
    // default in place.
    auto dup = readUpdateConfig(t.file("dup.json", R"({"auto_update": false, "auto_update": true, "manifest_url": null})"));
    EXPECT_TRUE(dup.value.AutoUpdate);
    EXPECT_EQ(dup.value.ManifestURL, "https://upd.test.example/noltcs/manifest.json");

    // The background download's rate cap: 0 lifts it; a text keeps the build's.
    EXPECT_EQ(readUpdateConfig(t.file("rate.json", R"({"background_kib_per_second": 0})")).value.BackgroundKiBPerSecond, 0);
    EXPECT_EQ(readUpdateConfig(t.file("rate2.json", R"({"background_kib_per_second": "0"})")).value.BackgroundKiBPerSecond,
              300);

    // The trailing comma spoils the whole text. The false that stands before it must not stick, so
    // AutoUpdate is back at its default, true.
    auto bad = readUpdateConfig(t.file("bad.json", R"({"auto_update": false,})"));
    EXPECT_TRUE(bad.value.AutoUpdate);
    EXPECT_TRUE(bad.report.invalid);
}

// timeout_seconds is a count of nanoseconds in seconds' clothing: it wraps as
// a signed 64-bit nanosecond count does, and what is not positive takes the
// caller's default.
TEST(Records, TimeoutSecondsAsMilliseconds) {
    // Seconds of 0 appear with two defaults, 6 and 3, to show that the fallback is the caller's
    // and not a constant of the function.
    struct Case {
        std::int64_t seconds, defaultSeconds, ms;
    };
    // The product of seconds and 1000000000 is taken modulo 2^64 and read as signed. INT64_MIN is
    // -2^63 and the factor contains 2^9, so nothing is left of the product. 9223372036 gives
    // 9223372036000000000, just under the limit of 9223372036854775807; one second more passes it
    // and turns negative.
    const Case cases[] = {
        {6, 6, 6000},
        {1, 3, 1000},
        {0, 6, 6000},
        {0, 3, 3000},
        {-1, 6, 6000},
        {INT64_MIN, 6, 6000},                  // wraps to 0 nanoseconds
        {9223372036, 6, 9223372036000},        // the largest that does not wrap
        {9223372037, 6, 6000},                 // wraps negative
        {20211507185753197, 6, 1},             // wraps to 512 ns: rounded up, still a limit
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a failure, and the streamed pair names the row
        // that failed.
        EXPECT_EQ(timeoutMsFromSeconds(c.seconds, c.defaultSeconds), c.ms) << c.seconds << " / " << c.defaultSeconds;
    }
}

TEST(Records, BuildAndUiInfoReading) {
    TempDir t;
    auto b = readBuildInfo(t.file("build.json", R"({"base":"Tessel","nolt_version":"0.6.1"})"));
    EXPECT_EQ(b.value.NoltVersion, "0.6.1");
    EXPECT_FALSE(b.report.any());
    // "null" is valid JSON but no object. The test asks only that something is reported, not which
    // flag.
    auto bn = readBuildInfo(t.file("null.json", "null"));
    EXPECT_TRUE(bn.report.any());
    // A number is not turned into the text "7": the version stays empty and the type is reported.
    auto bw = readBuildInfo(t.file("num.json", R"({"nolt_version":7})"));
    EXPECT_TRUE(bw.report.wrongType);
    EXPECT_EQ(bw.value.NoltVersion, "");

    auto ui = t.at("ui.json");
    // Only the time is passed in; the version read back below is the one the writer adds by
    // itself.
    ASSERT_TRUE(writeUiJson(ui, "2024-05-01T10:00:00+03:00"));
    auto u = readUIInfo(ui);
    EXPECT_EQ(u.value.Version, "0.7.0");
    EXPECT_FALSE(u.report.any());
}

// A missing file, a null, a broken text and an array all become an empty object, so a caller can
// assign members to the result without checking it first.
TEST(Records, GenericObjectFile) {
    TempDir t;
    EXPECT_EQ(json::readObjectFile(t.at("none.json")), json::Value::object());
    EXPECT_EQ(json::readObjectFile(t.file("a.json", "null")), json::Value::object());
    EXPECT_EQ(json::readObjectFile(t.file("b.json", "{bad")), json::Value::object());
    EXPECT_EQ(json::readObjectFile(t.file("c.json", "[1]")), json::Value::object());
    // Writing sorts the names at each level and shortens numbers: "b" and "a" swap places, 2.50
    // becomes 2.5, and the added nolt_version goes before "x".
    json::Value v = json::readObjectFile(t.file("d.json", R"({"x":{"b":2.50,"a":1}})"));
    v["nolt_version"] = "0.8.0";
    EXPECT_EQ(json::writeValue(v), "{\n  \"nolt_version\": \"0.8.0\",\n  \"x\": {\n    \"a\": 1,\n    \"b\": 2.5\n  }\n}");

    // Valid numbers that once made the whole file count as invalid: the other
    // members survive a rewrite. A number beyond the double range has no
    // double to pass through and is written as null.
    json::Value odd = json::readObjectFile(t.file(
        "e.json", "{\"base\":\"Tessel\",\"ratio\": 1e-0,\"r\":[2E-0,-0,-0e-0],\"big\":-1e400,\"tiny\":1e-400,"
                  "\"motd\":\"cut \\ud83d\",\"name\":\"\xCD\xEE\"}"));
    odd["nolt_version"] = "0.8.0";
    EXPECT_EQ(json::writeValue(odd),
              "{\n  \"base\": \"Tessel\",\n  \"big\": null,\n  \"motd\": \"cut \xEF\xBF\xBD\",\n"
              "  \"name\": \"\xEF\xBF\xBD\xEF\xBF\xBD\",\n  \"nolt_version\": \"0.8.0\",\n  \"r\": [\n    2,\n    -0,\n    -0\n  ],\n"
              "  \"ratio\": 1,\n  \"tiny\": 0\n}");
}

// Compared as one string, so the sorted names, the indent of two spaces and the absence of a final
// newline are all part of the format.
TEST(RecordFiles, ApiJson) {
    EXPECT_EQ(apiJsonText(),
              "{\n"
              "  \"base_url\": \"https://mon.test.example/api/v1\",\n"
              "  \"client_endpoint\": \"/client/latest\",\n"
              "  \"fallback_enabled\": true,\n"
              "  \"news_endpoint\": \"/news\",\n"
              "  \"schema_version\": 1,\n"
              "  \"servers_endpoint\": \"/servers\",\n"
              "  \"timeout_seconds\": 3\n"
              "}");
}

// background_kib_per_second is not written, although readUpdateConfig accepts it: a freshly
// written file leaves the rate cap to the build.
TEST(RecordFiles, UpdateJson) {
    EXPECT_EQ(updateJsonText(),
              "{\n"
              "  \"auto_update\": true,\n"
              "  \"channel\": \"stable\",\n"
              "  \"manifest_url\": \"https://upd.test.example/noltcs/manifest.json\",\n"
              "  \"schema_version\": 1,\n"
              "  \"timeout_seconds\": 6\n"
              "}");
}

// Only the time is set here; the other members come from the defaults. servers_endpoint is a full
// URL in this file, the API's base with "/servers" added, while api.json holds the bare path under
// the same name.
TEST(RecordFiles, BuildJson) {
    InstallerBuildValues b;
    b.installedAt = "2024-05-01T10:00:00+03:00";
    EXPECT_EQ(buildJsonText(b),
              "{\n"
              "  \"base\": \"Tessel\",\n"
              "  \"base_version\": \"2.5.7.0\",\n"
              "  \"brand_avatar\": \"noltcs/branding/avatar.png\",\n"
              "  \"default_nickname\": \"Nolt | Gamer\",\n"
              "  \"fallback_servers\": [\n"
              "    {\n"
              "      \"address\": \"198.51.100.7:27015\",\n"
              "      \"name\": \"Nolt | CSDM\"\n"
              "    },\n"
              "    {\n"
              "      \"address\": \"198.51.100.8:27015\",\n"
              "      \"name\": \"Nolt | Jail\"\n"
              "    }\n"
              "  ],\n"
              "  \"installed_at\": \"2024-05-01T10:00:00+03:00\",\n"
              "  \"installer\": \"0.7.0\",\n"
              "  \"monitoring_api\": \"https://mon.test.example/api/v1\",\n"
              "  \"nolt_version\": \"0.7.0\",\n"
              "  \"product\": \"NoltCS 1.6\",\n"
              "  \"servers_endpoint\": \"https://mon.test.example/api/v1/servers\",\n"
              "  \"update_manifest\": \"https://upd.test.example/noltcs/manifest.json\",\n"
              "  \"website\": \"https://upd.test.example\"\n"
              "}");
}

// An update changes build.json by parsing it generically, setting members and writing it again.
// Members that the code doing so does not know, such as the fallback servers, have to come through
// unchanged.
TEST(RecordFiles, BuildJsonRewriteKeepsInstallerMembers) {
    InstallerBuildValues b;
    b.installedAt = "2024-05-01T10:00:00+03:00";
    auto v = json::parseGeneric(buildJsonText(b));
    ASSERT_TRUE(v);
    (*v)["nolt_version"] = "0.8.0";
    (*v)["updated_at"] = "2024-06-01T09:00:00+03:00";
    const std::string out = json::writeValue(*v);
    EXPECT_NE(out.find("\"base\": \"Tessel\""), std::string::npos);
    EXPECT_NE(out.find("\"address\": \"198.51.100.7:27015\""), std::string::npos);
    EXPECT_NE(out.find("\"nolt_version\": \"0.8.0\""), std::string::npos);
    // Shows where a new name is sorted in: '_' comes before 'd', so updated_at follows
    // update_manifest and stands directly before website.
    EXPECT_TRUE(out.ends_with("  \"updated_at\": \"2024-06-01T09:00:00+03:00\",\n  \"website\": \"https://upd.test.example\"\n}"));
}

// The time is written as given, while nickname, theme and version are filled in by the writer.
TEST(RecordFiles, UiJson) {
    EXPECT_EQ(uiJsonText("2024-05-01T10:00:00+03:00"),
              "{\n"
              "  \"applied_at\": \"2024-05-01T10:00:00+03:00\",\n"
              "  \"nickname\": \"Nolt | Gamer\",\n"
              "  \"theme\": \"Nolt Dark Orange\",\n"
              "  \"version\": \"0.7.0\"\n"
              "}");
}

TEST(RecordFiles, LastServersJson) {
    Server a{"Nolt <CSDM> & co", "198.51.100.7", 27015, "csdm", true, "de_dust2", 5, 32};
    // Apart from its name this server keeps its defaults, which shows that empty texts, zeros and
    // false are written out and not left out.
    Server b;
    b.Name = "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80";  // Сервер
    EXPECT_EQ(lastServersJsonText({a, b}, "2024-05-01T10:00:00+03:00"),
              "{\n"
              "  \"servers\": [\n"
              "    {\n"
              "      \"name\": \"Nolt \\u003cCSDM\\u003e \\u0026 co\",\n"
              "      \"host\": \"198.51.100.7\",\n"
              "      \"port\": 27015,\n"
              "      \"mode\": \"csdm\",\n"
              "      \"online\": true,\n"
              "      \"map_name\": \"de_dust2\",\n"
              "      \"players\": 5,\n"
              "      \"max_players\": 32\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80\",\n"
              "      \"host\": \"\",\n"
              "      \"port\": 0,\n"
              "      \"mode\": \"\",\n"
              "      \"online\": false,\n"
              "      \"map_name\": \"\",\n"
              "      \"players\": 0,\n"
              "      \"max_players\": 0\n"
              "    }\n"
              "  ],\n"
              "  \"updated_at\": \"2024-05-01T10:00:00+03:00\"\n"
              "}");
    // No servers give [] on one line, not null, and the time is not checked for its form: "t"
    // passes through.
    EXPECT_EQ(lastServersJsonText({}, "t"), "{\n  \"servers\": [],\n  \"updated_at\": \"t\"\n}");
}

// Changelog has three states that must stay distinct in the file: never set is null, set but empty
// is [], and otherwise it is a list in which an empty entry is kept.
TEST(RecordFiles, LastUpdateJson) {
    LastUpdate u;
    u.InstalledAt = "2024-05-01T10:00:00+03:00";
    u.PatchURL = "https://upd.test.example/p.zip?a=1&b=2";
    u.SHA256 = std::string(64, 'a');
    u.Version = "0.8.0";
    // "changelog" sorts before the other names, so the three texts differ only at their start and
    // can share this ending.
    const std::string tail =
        "  \"installed_at\": \"2024-05-01T10:00:00+03:00\",\n"
        "  \"patch_url\": \"https://upd.test.example/p.zip?a=1\\u0026b=2\",\n"
        "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
        "  \"version\": \"0.8.0\"\n"
        "}";
    EXPECT_EQ(lastUpdateJsonText(u), "{\n  \"changelog\": null,\n" + tail);
    u.Changelog = std::vector<std::string>{};
    EXPECT_EQ(lastUpdateJsonText(u), "{\n  \"changelog\": [],\n" + tail);
    u.Changelog = std::vector<std::string>{"Fixes", ""};
    EXPECT_EQ(lastUpdateJsonText(u), "{\n  \"changelog\": [\n    \"Fixes\",\n    \"\"\n  ],\n" + tail);
}

TEST(RecordFiles, WritersWriteTheExactText) {
    TempDir t;
    LastUpdate u;
    u.Version = "1";
    // The writers run while the array is being initialised, so each file has been written, or has
    // failed, before the loop starts.
    struct Case {
        std::string name;
        Status status;
        std::string expected;
    } cases[] = {
        {"api.json", writeApiJson(t.at("api.json")), apiJsonText()},
        {"update.json", writeUpdateJson(t.at("update.json")), updateJsonText()},
        {"build.json", writeBuildJson(t.at("build.json"), "T"), buildJsonText({.installedAt = "T"})},
        {"ui.json", writeUiJson(t.at("ui.json"), "T"), uiJsonText("T")},
        {"last-servers.json", writeLastServersJson(t.at("last-servers.json"), {Server{}}, "T"),
         lastServersJsonText({Server{}}, "T")},
        {"last-update.json", writeLastUpdateJson(t.at("last-update.json"), u), lastUpdateJsonText(u)},
    };
    for (const Case& c : cases) {
        // The message is evaluated only when the assertion fails, so error() is not called on a
        // successful status.
        ASSERT_TRUE(c.status) << c.name << ": " << c.status.error().message;
        auto data = fs::readFile(t.at(c.name));
        ASSERT_TRUE(data) << c.name;
        // Byte for byte: a writer that added a final newline or translated line ends would fail
        // here.
        EXPECT_EQ(*data, c.expected) << c.name;
    }
    // Writers do not create missing folders; they return a failed status.
    EXPECT_FALSE(writeApiJson(t.at("no/such/folder/api.json")));
}
