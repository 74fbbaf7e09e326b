// The JSON reading rules, through the settings records and the field API.
#include <gtest/gtest.h>

#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"

using namespace nolt;

namespace {

// Target record with one field for each type these tests bind. The defaults are deliberately not
// the empty values: after a read, "def", true, 7 and {"x"} show that a field was left alone, while
// "", false, 0 or {} could only have been written. O starts without a value, so an absent list and
// a present but empty one can be told apart.
struct Probe {
    std::string S = "def";
    bool B = true;
    std::int64_t I = 7;
    std::vector<std::string> L{"x"};
    std::optional<std::vector<std::string>> O;
};

// The array holds pointers into p, so p must outlive it and stay at the same address. A read
// through the array shows up directly in p, and reading twice through one array builds on what the
// first read left behind.
std::array<json::Field, 5> probeFields(Probe& p) {
    return {{{"s", &p.S}, {"b", &p.B}, {"i", &p.I}, {"list", &p.L}, {"opt", &p.O}}};
}

}  // namespace

// Pins the two levels of failure in readText. A syntax error or a top level that is no object sets
// invalid and applies nothing. A member of the wrong type sets wrongType and loses only that
// member: {"i":2.5,"b":false} leaves i at 7 but still sets b to false.
TEST(JsonRead, LenientCases) {
    // s, b and i are the values expected after the read, so "def", true and 7 in a row mean that
    // the field was not written. A bad repeat keeps the earlier good value, not the default:
    // {"i":1,"i":"x"} ends with 1, not 7.
    struct Case {
        const char* name;
        std::string text;
        std::string s;
        bool b;
        std::int64_t i;
        bool invalid;
        bool wrongType;
    } cases[] = {
        {"exact keys", R"({"s":"v","b":false,"i":-12})", "v", false, -12, false, false},
        {"folded keys", R"({"S":"v","B":false,"I":5})", "v", false, 5, false, false},
        {"unknown keys ignored", R"({"x":1,"s2":"no","s":"v"})", "v", true, 7, false, false},
        {"null leaves field", R"({"s":null,"b":null,"i":null})", "def", true, 7, false, false},
        {"later member wins", R"({"s":"a","s":"b"})", "b", true, 7, false, false},
        {"later folded member wins", R"({"i":1,"I":2})", "def", true, 2, false, false},
        {"repeated key then wrong type", R"({"i":1,"i":"x"})", "def", true, 1, false, true},
        {"repeated key then null", R"({"s":"a","s":null})", "a", true, 7, false, false},
        {"string for int", R"({"i":"5","s":"v"})", "v", true, 7, false, true},
        {"fraction for int", R"({"i":2.5,"b":false})", "def", false, 7, false, true},
        {"zero fraction for int", R"({"i":5.0})", "def", true, 7, false, true},
        {"exponent for int", R"({"i":1e2})", "def", true, 7, false, true},
        {"int64 max", R"({"i":9223372036854775807})", "def", true, INT64_MAX, false, false},
        {"int64 min", R"({"i":-9223372036854775808})", "def", true, INT64_MIN, false, false},
        {"above int64", R"({"i":9223372036854775808})", "def", true, 7, false, true},
        {"below int64", R"({"i":-9223372036854775809})", "def", true, 7, false, true},
        {"number for bool", R"({"b":0,"s":"v"})", "v", true, 7, false, true},
        {"string for bool", R"({"b":"false"})", "def", true, 7, false, true},
        {"object for string", R"({"s":{}})", "def", true, 7, false, true},
        {"byte-order mark", "\xEF\xBB\xBF{\"s\":\"v\"}", "def", true, 7, true, false},
        {"invalid JSON", R"({"s":"v",})", "def", true, 7, true, false},
        {"trailing garbage", R"({"s":"v"} x)", "def", true, 7, true, false},
        {"two values", R"({"s":"v"} {})", "def", true, 7, true, false},
        {"trailing white space", "{\"s\":\"v\"} \r\n\t", "v", true, 7, false, false},
        {"top-level null", "null", "def", true, 7, true, false},
        {"top-level array", R"([{"s":"v"}])", "def", true, 7, true, false},
        {"top-level string", R"("s")", "def", true, 7, true, false},
        {"empty text", "", "def", true, 7, true, false},
    };
    for (const Case& c : cases) {
        // A fresh Probe for each case, because readText leaves unmentioned fields as they are and
        // values from one row would leak into the next.
        Probe p;
        auto f = probeFields(p);
        json::ReadReport r = json::readText(c.text, f);
        EXPECT_EQ(p.S, c.s) << c.name;
        EXPECT_EQ(p.B, c.b) << c.name;
        EXPECT_EQ(p.I, c.i) << c.name;
        EXPECT_EQ(r.invalid, c.invalid) << c.name;
        EXPECT_EQ(r.wrongType, c.wrongType) << c.name;
        // Even an empty text counts as invalid, not as missing; the two flags are kept apart so
        // that a caller can tell bad content from no content.
        EXPECT_FALSE(r.missing) << c.name;
        // The message and the flags must agree: text exactly when something was reported.
        EXPECT_EQ(r.any(), !r.message.empty()) << c.name;
    }
}

TEST(JsonRead, ExactMatchBeatsFoldedMatch) {
    // "Key" folds to both fields; the exact one takes it.
    std::string lower = "l", upper = "u";
    // The folded candidate stands first on purpose. A lookup that took the first folded match
    // would put "x" into lower, so this order proves that the exact name is looked for across the
    // whole array.
    json::Field f[] = {{"key", &lower}, {"Key", &upper}};
    json::readText(R"({"Key":"x"})", f);
    EXPECT_EQ(lower, "l");
    EXPECT_EQ(upper, "x");
    json::readText(R"({"KEY":"y"})", f);
    EXPECT_EQ(lower, "y");  // no exact field: the first folded one
    // Unicode folding: KELVIN SIGN in the key.
    std::string kind;
    json::Field g[] = {{"kind", &kind}};
    // The bytes E2 84 AA are U+212A, which folds to a plain k. Folding only ASCII letters would
    // miss this key and leave kind empty.
    json::readText("{\"\xE2\x84\xAAIND\":\"v\"}", g);
    EXPECT_EQ(kind, "v");
}

TEST(JsonRead, ParserMessageIsKept) {
    Probe p;
    auto f = probeFields(p);
    json::ReadReport r = json::readText("{\"s\": tru}", f);
    EXPECT_TRUE(r.invalid);
    EXPECT_NE(r.message.find("parse error"), std::string::npos) << r.message;
    // A wrong type is no syntax error, so its message has to name the member instead; the quotes
    // in the search make sure that the key itself is quoted, not just some letter i.
    r = json::readText(R"({"i":"5"})", f);
    EXPECT_NE(r.message.find("\"i\""), std::string::npos) << r.message;
}

TEST(JsonRead, Lists) {
    Probe p;
    auto f = probeFields(p);
    // A null element is accepted as an empty string and keeps its place, so the list still has
    // three entries. The empty array gives opt a value that holds no elements.
    EXPECT_FALSE(json::readText(R"({"list":["a",null,"b"],"opt":[]})", f).any());
    EXPECT_EQ(p.L, (std::vector<std::string>{"a", "", "b"}));
    ASSERT_TRUE(p.O.has_value());
    EXPECT_TRUE(p.O->empty());

    Probe q;
    auto g = probeFields(q);
    EXPECT_FALSE(json::readText(R"({"opt":null})", g).any());
    EXPECT_FALSE(q.O.has_value());
    // One bad element rejects the whole list: "a" is good, but the 1 after it means that L keeps
    // {"x"} and does not become {"a"}. A bare string is not promoted to a list of one.
    EXPECT_TRUE(json::readText(R"({"list":["a",1],"opt":"a"})", g).wrongType);
    EXPECT_EQ(q.L, (std::vector<std::string>{"x"}));
    EXPECT_FALSE(q.O.has_value());
}

// readStrict takes all or nothing, where readText would keep the good members. Since a failed call
// leaves the fields untouched, the same Probe serves for the whole run of refusals below.
TEST(JsonRead, StrictRejectsWholeValue) {
    Probe p;
    auto f = probeFields(p);
    Status st = json::readStrict(R"({"s":"v","list":["a",2]})", f);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("list"), std::string::npos) << st.error().message;
    EXPECT_EQ(p.S, "def");  // nothing applied, not even the good member before it

    EXPECT_FALSE(json::readStrict(R"({"i":1.5})", f));
    EXPECT_FALSE(json::readStrict(R"({"b":"true"})", f));
    EXPECT_FALSE(json::readStrict(R"([])", f));
    EXPECT_FALSE(json::readStrict("\xEF\xBB\xBF{}", f));
    EXPECT_FALSE(json::readStrict(R"({} [])", f));
    // Top-level null is a success that changes nothing here, while readText reports the same text
    // as invalid.
    EXPECT_TRUE(json::readStrict("null", f));
    EXPECT_EQ(p.S, "def");
    // Strict concerns types, not names: folded keys, unknown members of any shape, null elements
    // and trailing white space are still accepted.
    EXPECT_TRUE(json::readStrict(R"({"S":"v","x":[1,{"y":2}],"list":[null]} )", f));
    EXPECT_EQ(p.S, "v");
    EXPECT_EQ(p.L, (std::vector<std::string>{""}));
}

// parseMembers keeps each repeat in document order, which lets later members override earlier ones
// one at a time. parse collapses repeats instead, at inner levels too: {"x":1,"x":[2]} becomes x =
// [2].
TEST(JsonRead, RepeatedKeys) {
    auto members = json::parseMembers(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(members);
    std::vector<std::string> keys;
    for (auto it = members->begin(); it != members->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "a"}));
    auto collapsed = json::parse(R"({"a":1,"b":{"x":1,"x":[2]},"a":3})");
    ASSERT_TRUE(collapsed);
    EXPECT_EQ(collapsed->size(), 2u);
    EXPECT_EQ((*collapsed)["a"], 3);
    EXPECT_EQ((*collapsed)["b"]["x"], json::Value::array({2}));
    EXPECT_EQ(collapsed->begin().key(), "a");
}

TEST(JsonRead, Nesting) {
    // Builds balanced arrays, so nested(2) is "[[]]" and the depth equals the number of brackets
    // on each side.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Whole values (the generic build.json rewrite) are kept to 1000 levels.
    EXPECT_TRUE(json::parse(nested(1000)));
    EXPECT_FALSE(json::parse(nested(1001)));
    EXPECT_FALSE(json::parseGeneric(nested(1001)));
    // An ignored member may nest up to the parser's limit of 10000 levels and
    // does not void the record; one level more is refused like the reference.
    for (std::size_t depth : {1001u, 9999u}) {
        Probe p;
        auto f = probeFields(p);
        // The enclosing object counts as a level: 9999 arrays plus the object make exactly 10000.
        // The member after the deep one must still be read, which shows that skipping ends at the
        // right bracket.
        json::ReadReport r = json::readText("{\"x\":" + nested(depth) + ",\"s\":\"v\"}", f);
        EXPECT_FALSE(r.any()) << depth << ": " << r.message;
        EXPECT_EQ(p.S, "v") << depth;
    }
    Probe p;
    auto f = probeFields(p);
    // 10000 arrays plus the object make 10001 levels, one too many, and the good member "s" is
    // lost with the rest.
    EXPECT_TRUE(json::readText("{\"x\":" + nested(10000) + ",\"s\":\"v\"}", f).invalid);
    EXPECT_EQ(p.S, "def");
    // A deep value in a typed field is a wrong type, not an invalid document.
    json::ReadReport r = json::readText("{\"s\":" + nested(3000) + ",\"i\":1}", f);
    EXPECT_TRUE(r.wrongType);
    EXPECT_FALSE(r.invalid);
    EXPECT_EQ(p.I, 1);
    // The list reader skips unknown members in the same way, so depth in "extra" does no harm, but
    // the same depth in "name" below fails the whole list as a wrong type.
    auto servers = parseServerList("[{\"extra\":" + nested(5000) + ",\"name\":\"a\"}]");
    ASSERT_TRUE(servers) << servers.error().message;
    EXPECT_EQ((*servers)[0].Name, "a");
    EXPECT_FALSE(parseServerList("[{\"name\":" + nested(5000) + "}]"));
    // Unbalanced text far below the kept levels is still a syntax error.
    EXPECT_TRUE(json::readText("{\"x\":[[[[{\"a\":1]]]]}", f).invalid);
    // Skipped values are still checked against the grammar; here the trailing comma inside an
    // ignored member voids the document.
    EXPECT_TRUE(json::readText("{\"x\":[[[[1,]]]]}", f).invalid);
}

// Valid JSON that once voided a whole document: each case must leave the
// other members in force.
TEST(JsonRead, ValidOddValuesKeepTheDocument) {
    struct Case {
        const char* name;
        std::string text;
        std::string s;
        std::int64_t i;
        bool wrongType;
    } cases[] = {
        {"exponent -0", R"({"x":[1e-0, 2E-0, -0, -0.0e-0],"s":"v"})", "v", 7, false},
        {"exponent -0 in a typed field", R"({"i":1e-0,"s":"v"})", "v", 7, true},
        {"beyond double range, ignored", R"({"news_ttl":1e400,"y":-1e400,"z":1e-400,"s":"v"})", "v", 7, false},
        {"beyond double range, integer field", R"({"i":1e400,"s":"v"})", "v", 7, true},
        {"beyond double range, string field", R"({"s":-1e999,"i":3})", "def", 3, true},
        {"long integer, integer field", R"({"i":123456789012345678901234567890,"s":"v"})", "v", 7, true},
        {"lone high surrogate", R"({"s":"cut \ud83d"})", "cut \xEF\xBF\xBD", 7, false},
        {"lone low surrogate", R"({"s":"\ude00x"})", "\xEF\xBF\xBDx", 7, false},
        {"high surrogate then escape", R"({"s":"\ud83d\u0041"})", "\xEF\xBF\xBD" "A", 7, false},
        {"two high surrogates then low", R"({"s":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80", 7, false},
        {"surrogate pair", R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80", 7, false},
        {"Windows-1251 name", "{\"s\":\"\xCD\xEE\xEB\xF2 1\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD 1", 7, false},
        {"cut sequence", "{\"s\":\"a\xE2\x82\"}", "a\xEF\xBF\xBD\xEF\xBF\xBD", 7, false},
        {"encoded surrogate", "{\"s\":\"\xED\xA0\x80\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 7, false},
        {"invalid byte in a key", "{\"\xFFs\":\"x\",\"s\":\"v\"}", "v", 7, false},
        {"invalid byte in an ignored member", "{\"x\":[\"\xC0\xAF\"],\"s\":\"v\"}", "v", 7, false},
    };
    for (const Case& c : cases) {
        Probe p;
        auto f = probeFields(p);
        json::ReadReport r = json::readText(c.text, f);
        EXPECT_FALSE(r.invalid) << c.name << ": " << r.message;
        EXPECT_EQ(r.wrongType, c.wrongType) << c.name;
        EXPECT_EQ(p.S, c.s) << c.name;
        EXPECT_EQ(p.I, c.i) << c.name;
    }
    // The same odd values inside a server list leave it usable.
    auto servers = parseServerList("[{\"name\":\"\xCF\xF0\xE8\xE2\xE5\xF2\",\"host\":\"h\",\"ttl\":1e400,"
                                   "\"motd\":\"cut \\ud83d\"}]");
    ASSERT_TRUE(servers) << servers.error().message;
    EXPECT_EQ((*servers)[0].Host, "h");
    std::string sixReplacements;
    // The name is six bytes, none of which forms valid UTF-8 with its neighbours, so it comes out
    // as six replacement characters, 18 bytes in all.
    for (int i = 0; i < 6; ++i) sixReplacements += "\xEF\xBF\xBD";
    EXPECT_EQ((*servers)[0].Name, sixReplacements);
    // The same number was harmless in the unknown member "ttl"; in a typed field it fails the
    // list.
    EXPECT_FALSE(parseServerList(R"([{"port":1e400}])"));
}

// What stays refused: nothing but space, tab, LF and CR may follow the value,
// and a NUL byte is a character like any other.
TEST(JsonRead, RefusedDocuments) {
    // Built by count, since a "\0" literal passed as a C string would end at once and give an
    // empty string.
    const std::string nul(1, '\0');
    const std::string refused[] = {
        "{\"s\":\"v\"}" + nul + "garbage",
        "{\"s\":\"v\"}" + nul,
        "{\"s\":\"v\"" + nul + "}",
        "{\"s\":\"v" + nul + "\"}",
        nul + "{}",
        "{\"s\":\"v\"}\f",
        "{\"s\":\"v\"}\v",
        "\xEF\xBB\xBF{\"s\":\"v\"}",
        "{\"s\":\"v\"} x",
        "{\"s\":\"\\x\"}",
        "{\"s\":\"\\u12g4\"}",
        "{\"s\":\"a\tb\"}",
        "{\"i\":01}",
        "{\"i\":1.}",
        "{\"i\":-}",
        "{\"i\":1e}",
        "{\"i\":+1}",
        "{\"i\":.5}",
        "{\"s\":\"v\",}",
        "[1,]",
        "{'s':1}",
        "{\"s\" \"v\"}",
        "nul",
        "",
    };
    for (const std::string& text : refused) {
        Probe p;
        auto f = probeFields(p);
        json::ReadReport r = json::readText(text, f);
        EXPECT_TRUE(r.invalid) << testing::PrintToString(text);
        EXPECT_EQ(p.S, "def") << testing::PrintToString(text);
        // The strict reader must refuse the same texts, so the two modes differ in how they treat
        // types and top-level null, not in grammar.
        EXPECT_FALSE(json::readStrict(text, f)) << testing::PrintToString(text);
    }
    // A reader that stopped at the NUL would see a complete, valid list here and accept it.
    EXPECT_FALSE(parseServerList("[{\"name\":\"a\",\"host\":\"h\"}]" + nul + "{junk"));
}

// Messages name offsets and quote at most a short, valid UTF-8 piece of input.
TEST(JsonRead, MessagesAreShortValidUtf8) {
    // Each input puts invalid bytes where an error message might quote them: before the value,
    // after it, in an unfinished string, beside a control character, and in a long key. The last
    // one parses, but its top level is an object, so it is refused for its shape.
    const std::string inputs[] = {
        "\xC7\xEE\xE4\xE5 garbage",
        "{\"s\":\"v\"}\xFF\xFE",
        "[\"ok\"," + std::string(5000, '\xC7'),
        "{\"s\":\"a\xC7\x01\"}",
        std::string("{\"") + std::string(300, '\xE9') + "\":1}",
    };
    for (const std::string& in : inputs) {
        auto r = parseServerList(in);
        ASSERT_FALSE(r) << testing::PrintToString(in);
        EXPECT_TRUE(text::isValidUtf8(r.error().message)) << testing::PrintToString(r.error().message);
        // The limit is in bytes. Quoting the 300-byte key in full, with three bytes for each
        // replacement, would already take 900.
        EXPECT_LT(r.error().message.size(), 200u) << r.error().message;
    }
    // A wrong-typed member quotes its key, cut short, invalid bytes replaced.
    auto wrong = parseServerList(std::string("[{\"P") + std::string(300, '\xE9') + "ORT\":1,\"port\":\"x\"}]");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(text::isValidUtf8(wrong.error().message)) << testing::PrintToString(wrong.error().message);
    EXPECT_LT(wrong.error().message.size(), 200u);
    // The long key is unknown and its number is ignored, so the error must come from the second
    // member. The message quotes "PORT" as the input spells it, not the field's own lower-case
    // name.
    auto longKey = parseServerList("[{\"" + std::string(500, 'k') + "\":1,\"PORT\":\"x\"}]");
    ASSERT_FALSE(longKey);
    EXPECT_NE(longKey.error().message.find("\"PORT\""), std::string::npos) << longKey.error().message;
}

// null on a list field empties it; on other fields it changes nothing.
TEST(JsonRead, NullEmptiesAList) {
    Probe p;
    auto f = probeFields(p);
    // Each null follows a value for the same field, so the order shows its effect: "list" and
    // "opt" are filled and then emptied, the second through a folded key, while "s" keeps "v".
    // None of this counts as a wrong type.
    EXPECT_FALSE(json::readText(R"({"list":["a"],"list":null,"opt":["b"],"OPT":null,"s":"v","s":null})", f).any());
    EXPECT_TRUE(p.L.empty());
    EXPECT_FALSE(p.O.has_value());
    EXPECT_EQ(p.S, "v");
    Probe q;
    auto g = probeFields(q);
    EXPECT_TRUE(json::readStrict(R"({"list":null,"opt":null})", g));
    // The default {"x"} is gone, so null really cleared the list and was not just skipped.
    EXPECT_TRUE(q.L.empty());
    EXPECT_FALSE(q.O.has_value());
    // Clearing is not final: the later array fills the list again, and the null inside it is an
    // element, stored as "".
    EXPECT_TRUE(json::readStrict(R"({"list":null,"list":["c",null]})", g));
    EXPECT_EQ(q.L, (std::vector<std::string>{"c", ""}));
}

TEST(ServerList, Cases) {
    // Covers the three accepted kinds of element: all fields given, folded names with an unknown
    // member, and null. The null element is not dropped but becomes a Server with default values,
    // so positions in the result match those in the input.
    auto ok = parseServerList(
        R"([{"name":"A","host":"1.2.3.4","port":27015,"mode":"csdm","online":true,"map_name":"de_dust2","players":3,"max_players":32},)"
        R"( {"NAME":"B","Host":"h","PORT":1,"extra":{"x":[1]}}, null])");
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_EQ(ok->size(), 3u);
    const Server& a = (*ok)[0];
    EXPECT_EQ(a.Name, "A");
    EXPECT_EQ(a.Host, "1.2.3.4");
    EXPECT_EQ(a.Port, 27015);
    EXPECT_EQ(a.Mode, "csdm");
    EXPECT_TRUE(a.Online);
    EXPECT_EQ(a.MapName, "de_dust2");
    EXPECT_EQ(a.Players, 3);
    EXPECT_EQ(a.MaxPlayers, 32);
    EXPECT_EQ((*ok)[1].Name, "B");
    EXPECT_EQ((*ok)[1].Host, "h");
    EXPECT_EQ((*ok)[1].Port, 1);
    EXPECT_EQ((*ok)[2].Name, "");
    EXPECT_EQ((*ok)[2].Port, 0);
    EXPECT_FALSE((*ok)[2].Online);

    // A null body is a successful empty list, unlike the empty body among the bad cases below,
    // which is an error.
    auto nullBody = parseServerList("null");
    ASSERT_TRUE(nullBody);
    EXPECT_TRUE(nullBody->empty());
    auto empty = parseServerList(" [ ] ");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto nulls = parseServerList(R"([{"name":null,"port":null}])");
    ASSERT_TRUE(nulls);
    EXPECT_EQ((*nulls)[0].Name, "");

    // The list is read strictly, so one bad element or member fails it all, even after a good
    // element. Integers are judged by how they are written: 27e3 equals 27000 but is refused
    // because of the exponent.
    struct Bad {
        const char* name;
        std::string body;
    } bad[] = {
        {"wrapped object", R"({"servers":[]})"},
        {"element not an object", R"([{"name":"a"}, 5])"},
        {"element an array", R"([[]])"},
        {"string port", R"([{"port":"x"}])"},
        {"number online", R"([{"online":1}])"},
        {"fraction", R"([{"players":1.5}])"},
        {"exponent", R"([{"port":27e3}])"},
        {"above int64", R"([{"max_players":9223372036854775808}])"},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"trailing garbage", "[] ]"},
        {"cut off", R"([{"name":"a")"},
        {"empty body", ""},
        {"string body", R"("x")"},
    };
    for (const Bad& b : bad) {
        auto r = parseServerList(b.body);
        // ASSERT, not EXPECT, so that the test stops before error() is called on a successful
        // result.
        ASSERT_FALSE(r) << b.name;
        EXPECT_FALSE(r.error().message.empty()) << b.name;
    }
    // The reader's own message comes through.
    auto cut = parseServerList("[");
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().message.find("parse error"), std::string::npos) << cut.error().message;
    auto wrapped = parseServerList(R"({"servers":[]})");
    EXPECT_NE(wrapped.error().message.find("object"), std::string::npos) << wrapped.error().message;
}
