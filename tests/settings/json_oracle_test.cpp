// The JSON rules against Go's encoding/json (tests/settings/oracle), the
// decoder they were written from: every record reader on a table of edge cases
// and on seeded mutations of real records, and every writer byte for byte.
//
// Deliberate differences, each applied below where it is compared:
// - A record file holding only null: the reference decodes it without an error;
//   our readers report it as not an object. The fields stay at their defaults
//   on both sides, and every caller treats both alike.
// - Writing, where JSON allows either form: we write \b and \f (the reference
//   \u0008 and \u000c); we write U+2028 and U+2029 as UTF-8 (the reference
//   escapes them), as all other non-ASCII text; a string holding invalid UTF-8
//   is written with U+FFFD as UTF-8 (the reference writes the escape \ufffd).
// - A build.json nested deeper than 1000 levels counts as not valid for the
//   rewrite, which then writes only its own two members (the reference keeps
//   such a file up to 10000 levels): the rewrite keeps the whole tree and the
//   writer walks it recursively.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/platform/fs.h"
#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "tests/support/testutil/testutil.h"
#include "updater/manifest.h"

using namespace nolt;

namespace {

// Six base records with 500 mutations each, plus the bases themselves, give 3006 read cases before
// the edge cases and writers.
constexpr int kMutationsPerBase = 500;

// The leading x keeps an empty string visible as an argument on the oracle's space-separated line;
// printers that need bare digits cut it off with substr(1). "a b" becomes x612062. The loop
// variable is unsigned, so a byte such as 0xD0 shifts to 13 and not to a negative index.
std::string hex(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : s) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

// Expects lower-case digits without the leading x, and leaves out an odd digit at the end.
std::string unhex(std::string_view h) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(v(h[i]) * 16 + v(h[i + 1]));
    return out;
}

// Field printing shared with the oracle.
std::string str(const std::string& s) { return "s:" + hex(s).substr(1); }
// The letter before the colon tells the types apart, so the number 5 and the string "5" print
// differently.
std::string num(std::int64_t i) { return "i:" + std::to_string(i); }
std::string flag(bool b) { return b ? "b:1" : "b:0"; }
// Keeps an absent list, an empty list and a list of one empty string apart: l:null, l:[] and a
// bare l: with nothing after it.
std::string list(const std::optional<std::vector<std::string>>& l) {
    if (!l) return "l:null";
    if (l->empty()) return "l:[]";
    std::string out = "l:";
    for (std::size_t i = 0; i < l->size(); ++i) out += (i ? "," : "") + hex((*l)[i]).substr(1);
    return out;
}

// The record readers' status: a problem reported, except for a top level of
// null (see the list of differences above).
std::string status(const json::ReadReport& r, std::string_view text) {
    // An invalid report alone does not tell null from broken text, so the text is parsed once
    // more. Only a real null becomes ok; the other invalid texts fall through to err.
    if (r.invalid) {
        auto v = json::parseMembers(text);
        if (v && v->is_null()) return "ok";
    }
    return r.any() ? "err" : "ok";
}

// The separator depends on out being non-empty, so the first part must not be empty. The callers
// start with a status word.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// The reference's writer output in our choices where JSON allows two forms.
std::string ourWriteChoices(const std::string& go) {
    std::string out;
    for (std::size_t i = 0; i < go.size(); ++i) {
        if (go[i] != '\\') {
            out += go[i];
            continue;
        }
        const std::string esc = go.substr(i, 6);
        if (esc == "\\u0008") out += "\\b";
        else if (esc == "\\u000c") out += "\\f";
        else if (esc == "\\u2028") out += "\xE2\x80\xA8";
        else if (esc == "\\u2029") out += "\xE2\x80\xA9";
        else if (esc == "\\ufffd") out += "\xEF\xBF\xBD";
        else {
            out += go.substr(i, 2);
            ++i;
            continue;
        }
        // The escape has six characters; the loop's own step accounts for the sixth.
        i += 5;
    }
    return out;
}

// Hex keeps the line feeds of a written file off the line, so one case stays one line.
std::string textLine(const std::string& t) { return "text " + hex(t).substr(1); }

// kind picks the reader or writer, and args are its inputs in the order the oracle expects, with
// the text to be read first.
struct Case {
    std::string kind;
    std::vector<std::string> args;
};

// What our side gives for a case, in the oracle's output form.
std::string ours(const Case& c) {
    // Taken before kind is looked at, so every case needs at least one argument.
    const std::string& in = c.args[0];
    if (c.kind == "api") {
        APIConfig v;
        auto f = fields(v);
        auto r = json::readText(in, f);
        // The fields are printed after an error as well, so what a reader keeps from a partly bad
        // record is compared too, not just its verdict.
        return join({status(r, in), str(v.BaseURL), str(v.ServersEndpoint), num(v.TimeoutSeconds)});
    }
    if (c.kind == "update") {
        UpdateConfig v;
        auto f = fields(v);
        auto r = json::readText(in, f);
        return join({status(r, in), str(v.ManifestURL), str(v.Channel), flag(v.AutoUpdate), num(v.TimeoutSeconds)});
    }
    if (c.kind == "build") {
        BuildInfo v;
        auto f = fields(v);
        auto r = json::readText(in, f);
        return join({status(r, in), str(v.NoltVersion)});
    }
    if (c.kind == "ui") {
        UIInfo v;
        auto f = fields(v);
        auto r = json::readText(in, f);
        return join({status(r, in), str(v.Version)});
    }
    if (c.kind == "servers") {
        auto list = parseServerList(in);
        // A list is taken or refused as a whole: one bad entry gives a bare err without any
        // fields, unlike the single records above.
        if (!list) return "err";
        // The count comes first, so a list that lost or gained an entry differs at once.
        std::vector<std::string> out{"ok", std::to_string(list->size())};
        for (const Server& s : *list)
            for (const std::string& p : {str(s.Name), str(s.Host), num(s.Port), str(s.Mode), flag(s.Online),
                                         str(s.MapName), num(s.Players), num(s.MaxPlayers)})
                out.push_back(p);
        return join(out);
    }
    if (c.kind == "manifest") {
        auto m = updater::parseManifest(in);
        if (!m) return "err";
        return join({"ok", num(m->Schema), str(m->Product), str(m->Channel), str(m->Version), str(m->PatchURL),
                     str(m->SHA256), flag(m->Required), list(m->Changelog), list(m->Delete), str(m->MinUpdater)});
    }
    if (c.kind == "rewrite") {  // the steps of the updater's build.json rewrite
        json::Value v = json::objectOrEmpty(in);
        v["nolt_version"] = c.args[1];
        v["updated_at"] = c.args[2];
        return textLine(json::writeValue(v));
    }
    if (c.kind == "last-servers") {
        auto list = parseServerList(in);
        // Nothing would be written from an unreadable or empty list. The case still answers with a
        // word, so that the replies stay in step with the cases.
        if (!list || list->empty()) return "skip";
        return textLine(lastServersJsonText(*list, c.args[1]));
    }
    if (c.kind == "last-update") {
        auto m = updater::parseManifest(in);
        if (!m) return "skip";
        return textLine(lastUpdateJsonText({m->Changelog, c.args[1], m->PatchURL, c.args[2], m->Version}));
    }
    if (c.kind == "api-file") return textLine(apiJsonText(in));
    if (c.kind == "update-file") return textLine(updateJsonText(in));
    if (c.kind == "ui-file") return textLine(uiJsonText(in));
    if (c.kind == "build-file") {
        // The arguments fill the struct by position, so their order here, in the test that builds
        // the case and in the oracle has to be the same.
        InstallerBuildValues b{c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]};
        return textLine(buildJsonText(b));
    }
    return "unknown";
}

// The kinds whose defaults come from build-time settings get them as an extra
// argument, so the oracle pre-fills the same values.
Case read(const std::string& kind, std::string text) {
    Case c{kind, {std::move(text)}};
    if (kind == "api") c.args.emplace_back(APIConfig{}.BaseURL);
    if (kind == "update") c.args.emplace_back(UpdateConfig{}.ManifestURL);
    return c;
}

// Sends one line per case, the kind followed by its arguments in hex, and expects one line back
// for each in the same order. The caller pairs them by index alone.
std::vector<std::string> runOracle(const std::vector<Case>& cases, const std::string& dir) {
    std::string input;
    for (const Case& c : cases) {
        input += c.kind;
        for (const std::string& a : c.args) input += " " + hex(a);
        input += "\n";
    }
    const std::string inPath = dir + "/in.txt";
    EXPECT_TRUE(fs::writeFile(inPath, input));
    std::vector<std::string> lines;
    // popen gives a pipe in one direction only, so the input goes through a file that the shell
    // redirects. The quotes keep a space in either path from splitting the command.
    FILE* p = popen((std::string("'") + NOLT_JSON_ORACLE + "' < '" + inPath + "'").c_str(), "r");
    // Returning no lines makes the caller's size check fail.
    if (!p) return lines;
    std::string line;
    char buf[65536];
    std::size_t n;
    // Everything is gathered before it is split, since a block from fread can end in the middle of
    // a line.
    std::string all;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    for (std::size_t start = 0; start < all.size();) {
        // A last line without a line feed is kept: find gives npos and substr then takes the rest.
        // A line feed at the very end adds no empty line.
        const std::size_t end = all.find('\n', start);
        lines.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return lines;
}

// The reference's line, with its written texts in our choices of form.
std::string normalised(const std::string& line) {
    // Lines from readers, and the word skip, hold no written text and pass unchanged.
    if (!line.starts_with("text ")) return line;
    return textLine(ourWriteChoices(unhex(line.substr(5))));
}

const char* const kBaseApi = R"({
  "base_url": "https://mon.example/api/v1",
  "client_endpoint": "/client/latest",
  "fallback_enabled": true,
  "news_endpoint": "/news",
  "schema_version": 1,
  "servers_endpoint": "/servers",
  "timeout_seconds": 3
})";
const char* const kBaseUpdate = R"({
  "auto_update": true,
  "channel": "stable",
  "manifest_url": "https://upd.example/noltcs/manifest.json",
  "schema_version": 1,
  "timeout_seconds": 6
})";
// The rewrite works on this record too and keeps its other members, so the nested list and the
// number 2.50 show whether they come through byte for byte.
const char* const kBaseBuild = R"({
  "base": "Tessel",
  "base_version": "2.5.7.0",
  "fallback_servers": [
    {"address": "198.51.100.7:27015", "name": "Nolt | CSDM"},
    {"address": "198.51.100.8:27015", "name": "Nolt | Jail"}
  ],
  "installed_at": "2024-05-01T18:30:00+03:00",
  "nolt_version": "0.7.0",
  "ratio": 2.50,
  "website": "https://upd.example"
})";
const char* const kBaseUi = R"({"applied_at": "2024-05-01T18:30:00Z", "nickname": "Nolt | Gamer", "version": "0.7.0"})";
// The second entry lacks members that the first one has, and the third is null, so values must not
// carry over from one entry to the next.
const char* const kBaseServers = R"([
  {"name": "Nolt | CSDM", "host": "198.51.100.7", "port": 27015, "mode": "CSDM", "online": true,
   "map_name": "de_dust2", "players": 12, "max_players": 32},
  {"name": "B <&>", "host": "h.example", "port": 0, "mode": "Jail", "online": false},
  null
])";
const char* const kBaseManifest = R"({
  "schema": 1, "product": "NoltCS", "channel": "stable", "version": "0.7.1",
  "patch_url": "https://upd.example/p.zip", "sha256": "ab", "required": false,
  "changelog": ["Fixes", "More"], "delete": ["old.txt", null], "min_updater": "0.1.0"
})";

// Members whose keys the readers know, in the forms a mutation inserts.
const char* const kKeys[] = {
    "base_url", "BASE_URL", "servers_endpoint", "timeout_seconds", "Timeout_Seconds", "\xC5\xBF" "chema",
    "manifest_url", "channel", "auto_update", "nolt_version", "version", "VERSION", "name", "host", "port",
    "PORT", "mode", "online", "map_name", "players", "max_players", "schema", "product", "patch_url",
    "sha256", "required", "changelog", "delete", "DELETE", "min_updater", "\xE2\x84\xAA" "ey", "news_ttl",
    "x", "",
};
// Many of these sit on a limit: 9223372036854775807 still fits 64 signed bits and the next number
// does not, and 1e400 is too large for a double. Others are halves of surrogate pairs, bytes that
// are not UTF-8, and lists with null or wrong members.
const char* const kValues[] = {
    "null", "true", "false", "0", "-0", "1", "-1", "27015", "1.5", "5.0", "1e2", "1e-0", "2E-0", "-0.0e-0",
    "1e400", "-1e400", "1e-400", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "123456789012345678901234567890", "\"\"", "\"v\"", "\"5\"", "\"cut \\ud83d\"",
    "\"\\ude00\\ud83d\\ude00\"", "\"\\u0000\\u001f\\b\\f\\t\"", "\"\xCD\xEE\xEB\xF2\"", "\"a\xE2\x82\"",
    "\"\xE2\x80\xA8<&>\"", "\"\\/\\\\\\\"\"", "[]", "[\"a\",null]", "[null]", "[\"a\",1]", "[[\"a\"]]", "{}",
    "{\"b\":1,\"a\":[1,{\"y\":null}]}", "[[[[[[[[[[1]]]]]]]]]]",
};
// Mostly the characters JSON's structure is made of, so that one changed byte often breaks or
// moves it; the rest are control bytes and bytes that cannot stand alone in UTF-8.
const char* const kBytes[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "0", "-", "e", ".", " ", "\n",
                              "\t", "\f", "n", "u", "x", "\xFF", "\xC3", "\x01", "\x7F"};

// Applies one to three random changes, each to the result of the one before. The record is a copy,
// while the generator is shared, so the next call goes on in the same sequence.
std::string mutate(std::string s, std::mt19937& rng) {
    // Uses the remainder and not a distribution, whose algorithm the C++ standard leaves to the
    // library. n must not be 0.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const int steps = 1 + static_cast<int>(pick(3));
    for (int i = 0; i < steps; ++i) {
        // May be one past the last byte, which suits an insertion at the end; replacing a byte has
        // to check for it first.
        const std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
        switch (pick(8)) {
            case 0:
            case 1:
            case 2: {  // a member right after an opening brace
                std::vector<std::size_t> braces;
                for (std::size_t j = 0; j < s.size(); ++j)
                    if (s[j] == '{') braces.push_back(j);
                if (braces.empty()) break;
                // One past the brace, so the new member stands before those already there. A known
                // key then comes twice, and the readers must agree on which one counts.
                const std::size_t b = braces[pick(braces.size())] + 1;
                const std::string member = std::string("\"") + kKeys[pick(std::size(kKeys))] + "\":" +
                                           kValues[pick(std::size(kValues))] + ",";
                s.insert(b, member);
                break;
            }
            case 3: {  // a value replaced: after a colon, up to the next comma
                const std::size_t colon = s.find(':', at);
                if (colon == std::string::npos) break;
                // Stops at the first comma or brace even inside a string or a list, so some
                // results are broken JSON. In the plain case "port": 27015, with null drawn
                // becomes "port":null,.
                const std::size_t end = s.find_first_of(",}", colon);
                if (end == std::string::npos) break;
                s.replace(colon + 1, end - colon - 1, kValues[pick(std::size(kValues))]);
                break;
            }
            case 4: s.insert(at, kBytes[pick(std::size(kBytes))]); break;
            case 5:
                if (at < s.size()) s[at] = kBytes[pick(std::size(kBytes))][0];
                break;
            case 6: s.erase(at, 1 + pick(4)); break;
            case 7:
                // Either a NUL somewhere inside, or one to three bytes of space, NUL and x behind
                // the record, which tests what a reader makes of data after the value.
                if (pick(2)) s.insert(at, std::string(1, '\0'));
                else s += std::string(" \0x", 3).substr(0, 1 + pick(3));
                break;
        }
    }
    return s;
}

// Hand-written edge cases, by kind.
std::vector<Case> edgeCases() {
    const std::string nul(1, '\0');
    std::vector<Case> cases;
    // Among the nested texts, 1100 arrays go beyond the rewrite's 1000 levels but stay under the
    // reference's 10000, while 10001 arrays are too deep for both.
    const std::vector<std::string> records = {
        "", "null", "{}", "[]", "\"x\"", "1", " {} ", "\xEF\xBB\xBF{}", "{} x", "{}" + nul, "{}" + nul + "garbage",
        "{\"base_url\":\"X\"}" + nul + "garbage", "{\"timeout_seconds\":\"5\",\"base_url\":\"https://x\"}",
        R"({"AUTO_UPDATE":false,"Channel":"beta"})", R"({"auto_update":false,"auto_update":true})",
        R"({"timeout_seconds":1,"timeout_seconds":"x"})", R"({"timeout_seconds":1,"TIMEOUT_SECONDS":2})",
        R"({"timeout_seconds":9223372036854775808})", R"({"timeout_seconds":-9223372036854775808})",
        R"({"timeout_seconds":1e400,"base_url":"b"})", R"({"news_ttl":1e400,"base_url":"b"})",
        R"({"ratio":1e-0,"version":"v"})", R"({"version":"cut \ud83d"})", "{\"version\":\"\xCD\xEE\"}",
        "{\"nolt_version\":\"\xF0\x9F\x98\"}", R"({"version":"\ud83d\ude00\udc00"})",
        "{\"x\":" + std::string(1100, '[') + std::string(1100, ']') + ",\"version\":\"v\"}",
        "{\"x\":" + std::string(10001, '[') + std::string(10001, ']') + ",\"version\":\"v\"}",
        "{\"\xE2\x84\xAA\":1,\"\xC5\xBF" "ervers_endpoint\":\"/s\",\"VERSION\":\"V\",\"Nolt_Version\":\"N\"}",
        R"({"version":null,"nolt_version":null,"base_url":null})", R"({"version":"a","version":null})",
        "{\"version\":\"a\tb\"}", R"({"version":"\x"})", R"({"timeout_seconds":01})", R"({"timeout_seconds":-0})",
    };
    // Each text goes to all four readers, so a member known to one is an unknown member for
    // another.
    for (const char* kind : {"api", "update", "build", "ui"})
        for (const std::string& r : records) cases.push_back(read(kind, r));
    const std::vector<std::string> servers = {
        "", "null", "[]", " [ ] ", "{}", R"({"servers":[]})", "[null]", "[5]", "[[]]", "[{}]" + nul,
        "[{\"name\":\"a\",\"host\":\"h\"}]" + nul + "{junk", R"([{"port":"x"}])", R"([{"online":1}])",
        R"([{"players":1.5}])", R"([{"port":27e3}])", R"([{"max_players":9223372036854775808}])",
        R"([{"NAME":"B","Host":"h","PORT":1,"extra":{"x":[1e400]}}])", "[{\"name\":\"\xCF\xF0\xE8\",\"host\":\"h\"}]",
        R"([{"name":"cut \ud83d","host":"h","motd":"\udfff"}])", R"([{"name":null,"port":null}])",
        "[{\"extra\":" + std::string(3000, '{') + std::string(3000, '}') + "}]",
        R"([{"port":1,"port":"x"}])", R"([{"host":"a","HOST":"b"}])",
    };
    for (const std::string& s : servers) cases.push_back(read("servers", s));
    // Several texts give a list twice, the second time as null or shorter, to settle whether the
    // later one replaces, clears or mixes with the earlier one.
    const std::vector<std::string> manifests = {
        "", "null", "{}", "[]", R"({"schema":1.5})", R"({"required":"true"})", R"({"delete":[1]})",
        R"({"delete":["a"],"delete":null})", R"({"changelog":["a"],"changelog":null})", R"({"changelog":[]})",
        R"({"delete":[null,"b"]})", R"({"delete":["a","b"],"delete":[null]})", R"({"Delete":["x"],"DELETE":null})",
        R"({"version":"1","schema":9223372036854775808})", R"({"version":"1","junk":1e400})",
        "{\"version\":\"1\"}" + nul + "x", R"({"changelog":["cut \ud83d", "<b>&"]})", R"({"delete":"a"})",
        R"({"delete":[["a"]]})", R"({"version":"1","min_updater":null,"patch_url":"p"})",
    };
    for (const std::string& m : manifests) cases.push_back(read("manifest", m));
    return cases;
}

}  // namespace

TEST(JsonOracle, ReadersAndWritersAgreeWithTheReference) {
    nolt::testutil::TempDir dir("nolt-json-oracle-");
    ASSERT_TRUE(dir.made());

    std::vector<Case> cases = edgeCases();
    const std::pair<const char*, const char*> bases[] = {{"api", kBaseApi},         {"update", kBaseUpdate},
                                                         {"build", kBaseBuild},     {"ui", kBaseUi},
                                                         {"servers", kBaseServers}, {"manifest", kBaseManifest}};
    std::mt19937 rng(20240501);
    for (const auto& [kind, base] : bases) {
        cases.push_back(read(kind, base));
        // Each mutation starts from the untouched base, so changes do not pile up over the 500
        // rounds.
        for (int i = 0; i < kMutationsPerBase; ++i) cases.push_back(read(kind, mutate(base, rng)));
    }

    // Writers, fed from the same inputs where a program feeds them from a reader.
    const std::string stamp = "2024-05-01T18:30:00+03:00";
    // Fixed before the loop, which adds to cases itself; with a live size it would also walk over
    // the writer cases.
    const std::size_t readCases = cases.size();
    for (std::size_t i = 0; i < readCases; ++i) {
        // A copy, because push_back can move the vector's storage and would leave a reference
        // dangling.
        const Case c = cases[i];
        if (c.kind == "build") cases.push_back({"rewrite", {c.args[0], "0.7.1", stamp}});
        if (c.kind == "servers") cases.push_back({"last-servers", {c.args[0], stamp}});
        if (c.kind == "manifest") cases.push_back({"last-update", {c.args[0], stamp, std::string(64, 'a')}});
    }
    // Strings for the writers: markup characters, control bytes with and without a short escape,
    // the two Unicode line separators, a character outside the 16-bit range, and bytes that are
    // not UTF-8.
    const std::string texts[] = {"https://mon.example/api/v1", "", "a<b>&c", "\b\f\n\r\t\x01\x1f\"\\/",
                                 "\xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x98\x80 \xD0\x94", "bad \xFF\xC3 bytes", "\x7F"};
    for (const std::string& t : texts) {
        cases.push_back({"api-file", {t}});
        cases.push_back({"update-file", {t}});
        cases.push_back({"ui-file", {t}});
        cases.push_back({"build-file", {t, "https://mon.example/api/v1", "https://upd.example/m.json",
                                        "https://upd.example", t, "198.51.100.8"}});
        cases.push_back({"rewrite", {"{\"k\":\"" + json::quote(t).substr(1), t, stamp}});
    }

    const std::vector<std::string> reference = runOracle(cases, dir.path());
    // Must hold before the loop, which takes reference[i] as the answer to cases[i].
    ASSERT_EQ(reference.size(), cases.size());
    int failures = 0, compared = 0, usable = 0;
    // Stops after 20 failures to keep the report readable.
    for (std::size_t i = 0; i < cases.size() && failures < 20; ++i) {
        const Case& c = cases[i];
        std::string mine = ours(c);
        std::string theirs = normalised(reference[i]);
        // Accepted by parseMembers but refused by parseGeneric: this pair of answers picks out the
        // deep files without counting levels here.
        if (c.kind == "rewrite" && !json::parseGeneric(c.args[0]) && json::parseMembers(c.args[0])) {
            // too deep for the rewrite (see above): only the two members it sets
            json::Value two = json::Value::object();
            two["nolt_version"] = c.args[1];
            two["updated_at"] = c.args[2];
            theirs = textLine(json::writeValue(two));
        }
        ++compared;
        // err and skip are left out: they show agreement only on a refusal, not on any values.
        if (theirs.starts_with("ok") || theirs.starts_with("text")) ++usable;
        if (mine != theirs) {
            ++failures;
            auto cut = [](const std::string& t) { return t.size() > 400 ? t.substr(0, 400) + "..." : t; };
            ADD_FAILURE() << c.kind << " " << cut(testing::PrintToString(c.args)) << "\n  ours:      " << cut(mine)
                          << "\n  reference: " << cut(theirs);
        }
    }
    // The bases and mutations alone make 3006 cases, so this also fails if the loop above stopped
    // early.
    EXPECT_GT(compared, 3000);
    // The mutations must mostly stay JSON the readers accept, not only syntax errors.
    EXPECT_GT(usable, compared / 3) << usable << " of " << compared;
}
