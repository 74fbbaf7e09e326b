// The server stage against a fixture monitoring service on 127.0.0.1: the
// request it sends, the fallback cases, and the script and snapshot it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "launcher/server_stage.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using namespace nolt;
using namespace nolt::testutil;
using nolt::testutil::FixtureServer;
using nolt::testutil::Route;
using nolt::testutil::textRoute;

// The six header lines, the last one empty, that every expected script in these tests starts with.
// The host comes from the build settings, so the text follows the build's own values and not those
// of api.json. Line ends are CR LF, and comparisons are byte for byte.
const std::string kHeader =
    "// =====================================================\r\n"
    "// NoltCS dynamic server list\r\n"
    "// Source: " + std::string(build::monitoringHost()) + " API or local Nolt fallback\r\n"
    "// Generated automatically by NoltCS.exe\r\n"
    "// =====================================================\r\n"
    "\r\n";

// The script expected whenever the stage falls back. "CSDM" and "Jail" stand twice in the echo
// lines because the format is "[N] name | host:port | mode" and the names themselves contain " |
// ". The addresses come from the build settings, so a build with other addresses still passes.
std::string fallbackScript() {
    const std::string csdm = std::string(build::csdmAddress()) + ":27015";
    const std::string jail = std::string(build::jailAddress()) + ":27015";
    return kHeader +
           "alias \"nolt_1\" \"connect " + csdm + "\"\r\n"
           "echo \"[1] Nolt | CSDM | " + csdm + " | CSDM\"\r\n"
           "alias \"nolt_2\" \"connect " + jail + "\"\r\n"
           "echo \"[2] Nolt | Jail | " + jail + " | Jail\"\r\n";
}

// Builds an entry for the tests that call serverCfgText directly. Fields without a parameter, such
// as Online, keep the defaults of Server; a test that needs another value sets it on the result.
Server server(std::string name, std::string host, std::int64_t port, std::string mode = "CSDM") {
    Server s;
    s.Name = std::move(name);
    s.Host = std::move(host);
    s.Port = port;
    s.Mode = std::move(mode);
    return s;
}

// A JSON server list: one object per host, named after its position.
std::string listOf(const std::vector<std::string>& hosts) {
    nlohmann::json list = nlohmann::json::array();
    // The position fixes the name, port and online flag, and later checks rely on that: index 0
    // gives S1, 27015, online; index 49 gives S50, 27064; index 59 gives S60, 27074, offline,
    // since odd indexes are offline.
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        std::string name = "S";
        name += std::to_string(i + 1);  // (not "S" + ...: a GCC 12 -Wrestrict false positive)
        list.push_back({{"name", name}, {"host", hosts[i]}, {"port", 27015 + int(i)},
                        {"mode", "Public"}, {"online", i % 2 == 0}});
    }
    return list.dump();
}

// A port on 127.0.0.1 where nothing listens any more.
std::uint16_t closedPort() {
    // The server takes a port and gives it up when it is destroyed at the end of this function;
    // the number is copied into the result before that.
    FixtureServer gone;
    return gone.port();
}

// Runs the stage inside the test process by calling launcher functions directly, with no launcher
// program involved. A test chooses the service's answer with serve or serveList, calls
// refreshServers(root), and then reads the log, the script and the snapshot from the temporary
// root.
class ServerStage : public LauncherRoot {
protected:
    // Takes the place of the 503 answer that LauncherRoot::SetUp puts on this path. Without a call
    // to serve, a refresh ends in the fallback.
    void serve(Route r) { monitor.route(kServersPath, std::move(r)); }
    void serveList(const std::string& body) { serve(textRoute(200, "OK", body)); }
    // Replaces the whole api.json from SetUp, including its 20-second timeout. JSON given here
    // must therefore name the fixture's base URL again if the request is to reach it.
    void writeApi(const std::string& json) { testutil::writeFile(at("noltcs/api.json"), json); }

    std::string script() const { return testutil::readFile(at("cstrike/nolt_servers.cfg")); }
    // Gives JSON null when the file cannot be read and a discarded value when it does not parse;
    // the third argument of parse turns exceptions off. Neither is an object, so is_object() tells
    // both from a real snapshot.
    nlohmann::json snapshot() const {
        auto text = fs::readFile(at("noltcs/last-servers.json"));
        if (!text) return nullptr;
        return nlohmann::json::parse(*text, nullptr, false);
    }
    // The fallback's two files, as the stage writes them.
    void expectFallbackFiles() {
        // The script is compared whole, the snapshot field by field, because its updated_at
        // changes from run to run. A failed ASSERT here leaves this helper but not the calling
        // test.
        EXPECT_EQ(script(), fallbackScript());
        const auto snap = snapshot();
        // The indexing below is on a const value, where nlohmann's operator[] needs the key to
        // exist, so a missing or broken file has to stop the helper here.
        ASSERT_TRUE(snap.is_object());
        ASSERT_EQ(snap["servers"].size(), 2u);
        EXPECT_EQ(snap["servers"][0]["name"], "Nolt | CSDM");
        EXPECT_EQ(snap["servers"][0]["host"], std::string(build::csdmAddress()));
        EXPECT_EQ(snap["servers"][1]["name"], "Nolt | Jail");
        EXPECT_EQ(snap["servers"][1]["host"], std::string(build::jailAddress()));
        EXPECT_EQ(snap["servers"][0]["online"], true);
        EXPECT_EQ(snap["servers"][1]["online"], true);
    }
};

TEST_F(ServerStage, RequestUrlIsJoinedAndCarriesTheHeaders) {
    serveList(listOf({"10.0.0.1"}));
    struct Case {
        std::string base, endpoint;
    };
    // Three spellings of the same address. Surplus slashes at the end of the base are dropped, a
    // missing one before the endpoint is added, and an empty endpoint stands for "/servers", so
    // each pair must request /api/v1/servers.
    const Case cases[] = {
        {monitor.url("/api/v1"), "/servers"},
        {monitor.url("/api/v1") + "//", "servers"},
        {monitor.url("/api/v1/"), ""},
    };
    for (const auto& c : cases) {
        // The fixture keeps its requests across rounds; without this the count of exactly one
        // would fail from the second case on.
        monitor.clearRequests();
        // Calls the request step alone, so api.json, the log and the two output files play no part
        // here.
        auto got = launcher::fetchServers(c.base, c.endpoint, 3);
        ASSERT_TRUE(got) << c.base << " " << c.endpoint << ": " << got.error().message;
        EXPECT_EQ(got->size(), 1u);
        const auto requests = monitor.requests();
        ASSERT_EQ(requests.size(), 1u) << c.base << " " << c.endpoint;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/api/v1/servers") << c.base << " " << c.endpoint;
        EXPECT_EQ(requests[0].header("User-Agent"), "NoltCS/0.7.0");
        EXPECT_EQ(requests[0].header("Accept"), "application/json");
    }
}

TEST_F(ServerStage, UnusableAnswersFallBack) {
    const std::string wrapped = "{\"servers\": " + listOf({"10.0.0.1"}) + "}";
    // The wording is taken from the parser itself, so the test checks that the log passes the
    // parser's message on and does not break when that message changes. An empty message would
    // make the expected line meaningless, hence the check below.
    const std::string wrappedError = parseServerList(wrapped).error().message;
    ASSERT_FALSE(wrappedError.empty());

    // The two-entry list is 152 bytes long, so at one byte per 100 ms the body needs about 15
    // seconds.
    Route slow = textRoute(200, "OK", listOf({"10.0.0.1", "10.0.0.2"}));
    slow.pieceSize = 1;  // headers at once, then a byte every 100 ms: far beyond the 1 s limit
    slow.pieceDelayMs = 100;

    // The logged field always goes through re(), so fixed text has to be escaped with literal()
    // first; otherwise its dots and brackets would act as regex syntax. An empty api means the
    // plain api.json that only names the fixture's base URL.
    struct Case {
        const char* what;
        Route route;
        std::string logged;  // regex
        std::string api = "";  // api.json, when the case needs its own
    };
    // The 404 and the refused connection come with a good list on the route, so using that list by
    // mistake would log "API OK". The NUL case needs its explicit length of 32: 25 bytes of list,
    // the NUL, five bytes of junk and the literal's own final NUL. Without the length the string
    // would end at the first NUL and be a valid list.
    const Case cases[] = {
        {"503", textRoute(503, "Service Unavailable", "busy"), literal(kMonitorDown)},
        {"404 with a list", textRoute(404, "Not Found", listOf({"10.0.0.1"})), literal("API fallback: HTTP 404 Not Found")},
        {"wrapped object", textRoute(200, "OK", wrapped), literal("API fallback: " + wrappedError)},
        {"empty array", textRoute(200, "OK", " [ ] "), literal("API fallback: empty response")},
        {"null", textRoute(200, "OK", "null"), literal("API fallback: empty response")},
        {"not JSON", textRoute(200, "OK", "<html>busy</html>"), "API fallback: .+"},
        {"port as a string", textRoute(200, "OK", "[{\"host\": \"10.0.0.1\", \"port\": \"27015\"}]"),
         "API fallback: .+"},
        {"NUL after the list", textRoute(200, "OK", std::string("[{\"name\":\"a\",\"host\":\"h\"}]\0{junk", 32)),
         "API fallback: .+"},
        {"Windows-1251 status text", textRoute(503, "\xCD\xE5\xE4\xEE\xF1\xF2\xF3\xEF\xE5\xED", "busy"),
         "API fallback: HTTP 503 .+"},  // however the client decodes the bytes, the log stays UTF-8
        {"Windows-1251 garbage", textRoute(200, "OK", "\xC7\xE0\xEF\xF0\xEE\xF1 \xEE\xF2\xEA\xEB\xEE\xED\xE5\xED"),
         "API fallback: .+"},
        {"slow body", slow, "API fallback: .+",
         "{\"base_url\": \"" + monitor.url("/api/v1") + "\", \"timeout_seconds\": 1}"},
        {"connection refused", textRoute(200, "OK", listOf({"10.0.0.1"})),
         "API fallback: .*127\\.0\\.0\\.1.*",
         "{\"base_url\": \"http://127.0.0.1:" + std::to_string(closedPort()) + "/api/v1\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The log, the snapshot and the script all go, so nothing left by the previous case can
        // satisfy the checks. logIs compares the entire log, which must therefore hold this case's
        // line alone. api.json lies in the same folder and has to be written after the removal.
        ASSERT_TRUE(fs::removeAll(at("noltcs")));
        ASSERT_TRUE(fs::removeAll(at("cstrike")));
        writeApi(c.api.empty() ? "{\"base_url\": \"" + monitor.url("/api/v1") + "\"}" : c.api);
        serve(c.route);
        launcher::refreshServers(root);
        EXPECT_TRUE(logIs({re(c.logged)}));
        // The regex ".+" would also accept broken bytes, so the encoding is checked separately;
        // this matters for the two Windows-1251 cases.
        EXPECT_TRUE(text::isValidUtf8(logText())) << logText();
        expectFallbackFiles();
    }
}

// The body cap: a list of exactly 2097152 bytes is read whole; one byte more
// and the text is cut inside it, so it no longer decodes.
TEST_F(ServerStage, BodyCapOf2MiB) {
    const std::size_t cap = 2097152;
    std::string list = listOf({"10.0.0.1", "10.0.0.2"});
    list.pop_back();  // the closing "]"
    // With L bytes of list left after pop_back, this is L + (cap - L - 1) + 1 = cap bytes. The
    // next string has one more space and is cap + 1 bytes long, so a cut at the cap loses just the
    // closing bracket.
    const std::string atCap = list + std::string(cap - list.size() - 1, ' ') + "]";
    const std::string overCap = list + std::string(cap - list.size(), ' ') + "]";
    ASSERT_EQ(atCap.size(), cap);
    // Shows that the parser accepts the long text, so the fallback below can only come from the
    // cap.
    ASSERT_TRUE(parseServerList(overCap));  // valid JSON, only too long

    serveList(atCap);
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({"API OK: 2 servers"}));

    // logIs matches the whole file, so the line of the first refresh has to go before the next one
    // is checked.
    ASSERT_TRUE(fs::removeFile(logPath()));
    serveList(overCap);
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({re("API fallback: .+")}));
    expectFallbackFiles();

    // Sent without a declared length, the cap holds just the same.
    ASSERT_TRUE(fs::removeFile(logPath()));
    // With no length announced, the stage cannot refuse the body up front and has to stop by
    // counting what it reads.
    Route undeclared = textRoute(200, "OK", overCap);
    undeclared.declareLength = false;
    serve(undeclared);
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({re("API fallback: .+")}));
    expectFallbackFiles();
}

TEST_F(ServerStage, SixtyServersGiveFiftyAliasesAndAFullSnapshot) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= 60; ++i) hosts.push_back("10.0.1." + std::to_string(i));
    serveList(listOf(hosts));
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({"API OK: 60 servers"}));

    const std::string cfg = script();
    ASSERT_TRUE(cfg.starts_with(kHeader));
    // Each listed server has one alias line and the header has none, so the count equals the
    // number of entries in the script.
    EXPECT_EQ(game::count(cfg, "alias \""), 50u);
    EXPECT_NE(cfg.find("alias \"nolt_1\" \"connect 10.0.1.1:27015\"\r\n"
                       "echo \"[1] S1 | 10.0.1.1:27015 | Public\"\r\n"),
              std::string::npos);
    EXPECT_TRUE(cfg.ends_with("alias \"nolt_50\" \"connect 10.0.1.50:27064\"\r\n"
                              "echo \"[50] S50 | 10.0.1.50:27064 | Public\"\r\n"))
        << cfg.substr(cfg.size() - 200);
    EXPECT_EQ(cfg.find("nolt_51"), std::string::npos);

    // The limit of 50 belongs to the script alone; the snapshot keeps all 60 in the order
    // received.
    const auto snap = snapshot();
    ASSERT_EQ(snap["servers"].size(), 60u);
    EXPECT_EQ(snap["servers"][59]["host"], "10.0.1.60");
    EXPECT_EQ(snap["servers"][59]["port"], 27074);
    EXPECT_EQ(snap["servers"][1]["online"], false);
}

TEST_F(ServerStage, BlankHostsGetNoEntryAndUseUpNoNumber) {
    // Keys in capitals are read as their lower-case fields.
    serveList("[{\"host\": \"\"}, {\"NAME\": \"A\", \"HOST\": \"10.0.0.1\", \"Port\": 1, \"MODE\": \"CSDM\"},"
              " {\"host\": \" \\u00a0\\t\"}, {\"name\": \"B\", \"host\": \"b.example\", \"port\": 2, \"mode\": \"Jail\"},"
              " null]");
    launcher::refreshServers(root);
    // The log counts elements of the array, so the two blank hosts and the null are included. The
    // script numbers only what it lists: the second and fourth elements become nolt_1 and nolt_2.
    EXPECT_TRUE(logIs({"API OK: 5 servers"}));
    EXPECT_EQ(script(), kHeader +
                            "alias \"nolt_1\" \"connect 10.0.0.1:1\"\r\n"
                            "echo \"[1] A | 10.0.0.1:1 | CSDM\"\r\n"
                            "alias \"nolt_2\" \"connect b.example:2\"\r\n"
                            "echo \"[2] B | b.example:2 | Jail\"\r\n");
    EXPECT_EQ(snapshot()["servers"].size(), 5u);

    // Only blank hosts: the list counts as received, the script says it is empty.
    ASSERT_TRUE(fs::removeFile(logPath()));
    serveList("[{\"name\": \"x\", \"host\": \"\"}, {\"host\": \"\\r\\n\"}, {\"host\": \"\\u3000\\u0085\"}]");
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({"API OK: 3 servers"}));
    EXPECT_EQ(script(), kHeader + "echo \"NoltCS: server list is empty\"\r\n");
    EXPECT_EQ(snapshot()["servers"].size(), 3u);
}

// Control characters would reach the game's console (a NUL ends its reading of
// the script), and no field is bounded by the service: every received text
// field loses its control characters and is cut on a character boundary.
TEST_F(ServerStage, ReceivedFieldsLoseControlCharactersAndAreBounded) {
    // The first letter takes two bytes in UTF-8, which is why the expected name further down has
    // kMaxServerNameBytes - 2 letters "n" after it.
    const std::string longName = "Я" + std::string(1000000, 'n');
    const std::string cyrillic = "x" + [] { std::string s; for (int i = 0; i < 200; ++i) s += "Ж"; return s; }();
    nlohmann::json list = nlohmann::json::array();
    // The explicit lengths carry the embedded NULs into the strings; the 8 for the name also takes
    // in the literal's final NUL. Once the control characters are gone, the name reads "NULl", the
    // mode "Mode" and the map "de_dust2". The host also loses its semicolon in the script.
    list.push_back({{"name", std::string("N\0U\x01L\x1F\x7F", 8) + "l"}, {"host", std::string("10.0.0.1\0;quit", 14)},
                    {"port", 27015}, {"mode", "Mo\tde\x1b"}, {"map_name", std::string("de_\0dust2", 9)}});
    list.push_back({{"name", longName}, {"host", std::string(300, 'h')}, {"port", 1},
                    {"mode", std::string(20000, 'm')}, {"map_name", cyrillic}});
    // Fills the list up to 100 entries, so that all 50 script entries after the first have long
    // fields or follow one that has. The whole body is about 1.5 million bytes, below the
    // 2097152-byte cap, so the list is still read in full.
    for (int i = 0; i < 98; ++i) list.push_back({{"name", "s"}, {"host", "10.0.0.2"}, {"mode", std::string(5000, 'm')}});
    serveList(list.dump());
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({"API OK: 100 servers"}));

    const std::string cfg = script();
    EXPECT_TRUE(cfg.starts_with(kHeader +
                                "alias \"nolt_1\" \"connect 10.0.0.1quit:27015\"\r\n"
                                "echo \"[1] NULl | 10.0.0.1quit:27015 | Mode\"\r\n"));
    std::size_t lines = 0;
    // Steps from one CR LF to the next. A last line without its line end fails the ASSERT, and a
    // stray CR or LF inside a line is caught as a control byte.
    for (std::size_t at = 0; at < cfg.size();) {
        const std::size_t end = cfg.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = cfg.substr(at, end - at);
        EXPECT_LE(line.size(), 1024u);
        // The bytes are read as unsigned because those of Cyrillic letters are 0x80 and above; as
        // signed values they would be negative and look like control characters.
        for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control byte in line " << lines;
        at = end + 2;
        ++lines;
    }
    // Five header lines, the empty one, and an alias and an echo line for each of the 50 listed
    // servers: 106.
    EXPECT_EQ(lines, 5u + 1 + 2 * 50);

    const auto snap = snapshot();
    ASSERT_EQ(snap["servers"].size(), 100u);
    EXPECT_EQ(snap["servers"][0]["map_name"], "de_dust2");
    const auto& big = snap["servers"][1];
    EXPECT_EQ(big["name"], "Я" + std::string(launcher::kMaxServerNameBytes - 2, 'n'));
    EXPECT_EQ(big["host"], std::string(launcher::kMaxServerHostBytes, 'h'));
    EXPECT_EQ(big["mode"], std::string(launcher::kMaxServerModeBytes, 'm'));
    // 1 + 2k bytes: the 128-byte cut would split a letter, so one byte less.
    EXPECT_EQ(big["map_name"].get<std::string>().size(), launcher::kMaxServerMapBytes - 1);
    EXPECT_TRUE(text::isValidUtf8(big["map_name"].get<std::string>()));
}

TEST(ServerScript, EntriesFollowTheQuoteAndPortRules) {
    struct Case {
        const char* what;
        Server in;
        std::string entry;  // the two lines for N = 1
    };
    Server offline = server("Off", "10.0.0.9", 27016);
    offline.Online = false;
    const Case cases[] = {
        {"port 0", server("A", "10.0.0.1", 0), "alias \"nolt_1\" \"connect 10.0.0.1:27015\"\r\n"
                                               "echo \"[1] A | 10.0.0.1:27015 | CSDM\"\r\n"},
        {"negative port", server("A", "10.0.0.1", -7), "alias \"nolt_1\" \"connect 10.0.0.1:27015\"\r\n"
                                                       "echo \"[1] A | 10.0.0.1:27015 | CSDM\"\r\n"},
        {"no upper bound", server("A", "10.0.0.1", 99999), "alias \"nolt_1\" \"connect 10.0.0.1:99999\"\r\n"
                                                           "echo \"[1] A | 10.0.0.1:99999 | CSDM\"\r\n"},
        {"offline still listed", offline, "alias \"nolt_1\" \"connect 10.0.0.9:27016\"\r\n"
                                          "echo \"[1] Off | 10.0.0.9:27016 | CSDM\"\r\n"},
        {"spaces kept", server("A", " 10.0.0.1 ", 1), "alias \"nolt_1\" \"connect  10.0.0.1 :1\"\r\n"
                                                      "echo \"[1] A |  10.0.0.1 :1 | CSDM\"\r\n"},
        {"quotes and line breaks", server("Say \"hi\"\r\nnow; ok", "10.0.0.1\";quit\r\n", 1, "Mo\"de;\n"),
         "alias \"nolt_1\" \"connect 10.0.0.1'quit:1\"\r\n"
         "echo \"[1] Say 'hi'now; ok | 10.0.0.1'quit:1 | Mo'de;\"\r\n"},
        {"semicolons only in the host", server("a;b", ";10.0.0.1;", 1, "c;d"),
         "alias \"nolt_1\" \"connect 10.0.0.1:1\"\r\n"
         "echo \"[1] a;b | 10.0.0.1:1 | c;d\"\r\n"},
        {"other bytes untouched", server("Сервер\t'x' //", "host.example", 1, "$mode\\"),
         "alias \"nolt_1\" \"connect host.example:1\"\r\n"
         "echo \"[1] Сервер\t'x' // | host.example:1 | $mode\\\"\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launcher::serverCfgText({c.in}), kHeader + c.entry) << c.what;
    }
    // No-break space and next line count as white space; a lone semicolon does not.
    EXPECT_EQ(launcher::serverCfgText({server("x", "\u00a0", 1), server("y", "\u0085\u2028", 1)}),
              kHeader + "echo \"NoltCS: server list is empty\"\r\n");
    // The test for a blank host looks at the text before the semicolon is dropped, so the entry is
    // still listed and counted.
    EXPECT_EQ(launcher::serverCfgText({server("x", ";", 1)}),
              kHeader + "alias \"nolt_1\" \"connect :1\"\r\necho \"[1] x | :1 | CSDM\"\r\n");
    EXPECT_EQ(launcher::serverCfgText({}), kHeader + "echo \"NoltCS: server list is empty\"\r\n");
    // Ties the literal text used by the fixture tests to what serverCfgText makes of the built-in
    // list.
    EXPECT_EQ(launcher::serverCfgText(launcher::fallbackServers()), fallbackScript());
}

// The header names the built-in monitoring host even when api.json points
// elsewhere (here the fixture on 127.0.0.1).
TEST_F(ServerStage, HeaderNamesTheBuiltInHost) {
    serveList(listOf({"10.0.0.1"}));
    launcher::refreshServers(root);
    EXPECT_TRUE(script().starts_with(kHeader));
    EXPECT_EQ(script().find("127.0.0.1"), std::string::npos);
}

TEST_F(ServerStage, ApiJsonMembersApplyOneByOne) {
    // A wrong type leaves the default timeout, but the base URL still counts:
    // the request reaches the fixture.
    serveList(listOf({"10.0.0.1"}));
    writeApi("{\"base_url\": \"" + monitor.url("/api/v1") + "\", \"timeout_seconds\": \"5\", \"fallback_enabled\": false}");
    // The rejected string "5" leaves 3, the default, which differs from the 20 that SetUp writes.
    EXPECT_EQ(readAPIConfig(at("noltcs/api.json")).value.TimeoutSeconds, 3);
    launcher::refreshServers(root);
    EXPECT_EQ(monitor.requestCount(kServersPath), 1u);
    EXPECT_TRUE(logIs({"API OK: 1 servers"}));

    // Keys in capitals and an endpoint of its own.
    ASSERT_TRUE(fs::removeFile(logPath()));
    // The usual path still answers with one server, so a count of two proves that the endpoint
    // from api.json was used. The base ends in a slash and "list" has none in front, and the two
    // still join to "/list".
    monitor.route("/list", textRoute(200, "OK", listOf({"10.0.0.1", "10.0.0.2"})));
    writeApi("{\"BASE_URL\": \"" + monitor.url("") + "/\", \"Servers_Endpoint\": \"list\"}");
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({"API OK: 2 servers"}));

    // "fallback_enabled" has no say: a failed request still gives the fallback.
    ASSERT_TRUE(fs::removeFile(logPath()));
    serve(textRoute(503, "Service Unavailable", ""));
    // This file no longer names an endpoint, so the request goes back to the usual path, which now
    // answers 503.
    writeApi("{\"base_url\": \"" + monitor.url("/api/v1") + "\", \"fallback_enabled\": false}");
    launcher::refreshServers(root);
    EXPECT_TRUE(logIs({kMonitorDown}));
    expectFallbackFiles();
}

TEST(ServerTimeLimit, SecondsAreANanosecondCount) {
    struct Case {
        std::int64_t seconds, ms;
    };
    // The seconds are multiplied by 1,000,000,000 in 64 bits, and a result of zero or less gives
    // the default of 3000 ms. 9223372036 seconds still fit below 2^63 nanoseconds, one more does
    // not. A positive remainder under a millisecond is rounded up to 1.
    const Case cases[] = {
        {3, 3000},
        {1, 1000},
        {0, 3000},
        {-1, 3000},
        {INT64_MIN, 3000},                          // wraps to 0 nanoseconds
        {9223372036, 9223372036000},                // the largest that does not wrap
        {9223372037, 3000},                         // wraps negative
        {20211507185753197, 1},                     // wraps to 512 ns: still a limit, not none
    };
    for (const auto& c : cases) EXPECT_EQ(launcher::requestTimeoutMs(c.seconds), c.ms) << c.seconds;
}

TEST(ServerSnapshot, ExactForm) {
    // lastServersJsonText takes the time as an argument, so the complete text can be compared,
    // down to the missing line end after the last brace.
    const std::string stamp = "2024-05-01T18:30:00+03:00";
    const std::string want =
        "{\n"
        "  \"servers\": [\n"
        "    {\n"
        "      \"name\": \"Nolt | CSDM\",\n"
        "      \"host\": \"" + std::string(build::csdmAddress()) + "\",\n"
        "      \"port\": 27015,\n"
        "      \"mode\": \"CSDM\",\n"
        "      \"online\": true,\n"
        "      \"map_name\": \"\",\n"
        "      \"players\": 0,\n"
        "      \"max_players\": 0\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"Nolt | Jail\",\n"
        "      \"host\": \"" + std::string(build::jailAddress()) + "\",\n"
        "      \"port\": 27015,\n"
        "      \"mode\": \"Jail\",\n"
        "      \"online\": true,\n"
        "      \"map_name\": \"\",\n"
        "      \"players\": 0,\n"
        "      \"max_players\": 0\n"
        "    }\n"
        "  ],\n"
        "  \"updated_at\": \"" + stamp + "\"\n"
        "}";
    EXPECT_EQ(lastServersJsonText(launcher::fallbackServers(), stamp), want);

    testutil::TempDir dir;
    const std::string root = dir / "root";
    // Neither this root nor its noltcs folder exists yet; saveSnapshot has to create both.
    ASSERT_TRUE(launcher::saveSnapshot(root, launcher::fallbackServers()));
    const std::string written = testutil::readFile(paths::join(root, "noltcs", "last-servers.json"));
    std::smatch m;
    // saveSnapshot uses the current time, which the test cannot know. The stamp is read back from
    // the file, checked for its form, and then used to rebuild the whole expected text. The match
    // points into written, so that string must stay alive and unchanged while m is used.
    ASSERT_TRUE(std::regex_search(written, m, std::regex("\"updated_at\": \"([^\"]+)\"\n\\}$"))) << written;
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(kStamp))) << m[1];
    EXPECT_EQ(written, lastServersJsonText(launcher::fallbackServers(), m[1].str()));
}

// A script that cannot be written is no reason to skip the snapshot.
TEST_F(ServerStage, SnapshotIsWrittenWhenTheScriptCannotBe) {
    // A plain file with the folder's name makes it impossible to create cstrike/nolt_servers.cfg
    // below it.
    testutil::writeFile(at("cstrike"), "a file where the folder should be");
    serveList(listOf({"10.0.0.1"}));
    launcher::refreshServers(root);
    // This being the whole log, the failed script write adds no line of its own; writeServerCfg
    // reports it through its result, as checked below.
    EXPECT_TRUE(logIs({"API OK: 1 servers"}));
    EXPECT_EQ(snapshot()["servers"].size(), 1u);
    EXPECT_FALSE(launcher::writeServerCfg(root, {}));
    EXPECT_EQ(testutil::readFile(at("cstrike")), "a file where the folder should be");
}

}  // namespace
