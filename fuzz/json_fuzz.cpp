// The JSON readers and writers on arbitrary text: every record reader, the
// server list, the update manifest and the generic reader, plus write-then-
// read round trips. Valid JSON (by the grammar, with the lenient string rules
// the readers promise) is never rejected as a whole.
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "fuzz/fuzz.h"
#include "updater/manifest.h"

namespace {

using namespace nolt;

// A recogniser of the JSON grammar. Strings may hold any bytes from 0x20 on
// (bytes that are not UTF-8 read as U+FFFD) and any \u escape, lone
// surrogates included; numbers may be of any size.
class Grammar {
public:
    explicit Grammar(std::string_view s) : s_(s) {}

    // Exactly one value, white space around it; no byte-order mark. `depth`
    // receives the deepest nesting of arrays and objects.
    bool document(int& depth) {
        ws();
        if (!value(1)) return false;
        ws();
        depth = deepest_;
        return i_ == s_.size();
    }
    char top() const {
        std::size_t k = s_.find_first_not_of(" \t\r\n");
        return k == std::string_view::npos ? 0 : s_[k];
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    int deepest_ = 0;

    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number() {
        if (at('-')) ++i_;
        if (at('0')) {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (!at('"')) return false;
        ++i_;
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k, ++i_) {
                    if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
                }
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool value(int depth) {
        if (depth > 2000) return false;  // far past any limit; keeps the recursion bounded
        if (i_ >= s_.size()) return false;
        switch (s_[i_]) {
            case '{': {
                deepest_ = std::max(deepest_, depth);
                ++i_;
                ws();
                if (at('}')) return ++i_, true;
                for (;;) {
                    ws();
                    if (!string()) return false;
                    ws();
                    if (!at(':')) return false;
                    ++i_;
                    ws();
                    if (!value(depth + 1)) return false;
                    ws();
                    if (at('}')) return ++i_, true;
                    if (!at(',')) return false;
                    ++i_;
                }
            }
            case '[': {
                deepest_ = std::max(deepest_, depth);
                ++i_;
                ws();
                if (at(']')) return ++i_, true;
                for (;;) {
                    ws();
                    if (!value(depth + 1)) return false;
                    ws();
                    if (at(']')) return ++i_, true;
                    if (!at(',')) return false;
                    ++i_;
                }
            }
            case '"': return string();
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: return number();
        }
    }
};

template <class Record>
json::ReadReport readRecord(std::string_view text, Record& r) {
    auto f = fields(r);
    return json::readText(text, f);
}

bool sameServers(const std::vector<Server>& a, const std::vector<Server>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Server &x = a[i], &y = b[i];
        if (x.Name != y.Name || x.Host != y.Host || x.Port != y.Port || x.Mode != y.Mode || x.Online != y.Online ||
            x.MapName != y.MapName || x.Players != y.Players || x.MaxPlayers != y.MaxPlayers)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string_view text = fuzz::asText(data, size);
    int depth = 0;
    Grammar g(text);
    // Within the readers' nesting limit, with room for how a level is counted.
    const bool valid = g.document(depth) && depth <= 900;
    const bool object = valid && g.top() == '{';

    APIConfig api;
    UpdateConfig update;
    BuildInfo build;
    UIInfo ui;
    const json::ReadReport reports[] = {readRecord(text, api), readRecord(text, update), readRecord(text, build),
                                        readRecord(text, ui)};
    for (const auto& r : reports) {
        if (object) NOLT_FUZZ_CHECK(!r.invalid, text, r.message);
    }

    auto generic = json::parseGeneric(text);
    if (valid) NOLT_FUZZ_CHECK(generic, text, generic ? "" : generic.error().message);
    if (generic) {
        // Writing a generic value and reading it back gives the same text again.
        const std::string written = json::writeValue(*generic);
        auto again = json::parseGeneric(written);
        NOLT_FUZZ_CHECK(again, text, written, again ? "" : again.error().message);
        NOLT_FUZZ_CHECK(json::writeValue(*again) == written, text, written);
    }
    if (valid) NOLT_FUZZ_CHECK(json::parse(text) && json::parseMembers(text), text);

    auto servers = parseServerList(text);
    if (servers) {
        // The snapshot of a list reads back as the same list.
        const std::string snapshot = lastServersJsonText(*servers, "2024-05-01T18:30:00+03:00");
        auto v = json::parse(snapshot);
        NOLT_FUZZ_CHECK(v && v->is_object() && v->contains("servers"), text, snapshot);
        auto back = parseServerList(json::writeOrdered((*v)["servers"]));
        NOLT_FUZZ_CHECK(back && sameServers(*servers, *back), text, snapshot);
    }

    auto manifest = updater::parseManifest(text);
    if (manifest) {
        LastUpdate u;
        u.Changelog = manifest->Changelog;
        u.InstalledAt = "2024-05-01T18:30:00Z";
        u.PatchURL = manifest->PatchURL;
        u.SHA256 = manifest->SHA256;
        u.Version = manifest->Version;
        const std::string record = lastUpdateJsonText(u);
        auto v = json::parse(record);
        NOLT_FUZZ_CHECK(v && v->is_object(), text, record);
        NOLT_FUZZ_CHECK((*v)["version"] == u.Version && (*v)["patch_url"] == u.PatchURL, text, record);
    }

    // Any text as a string value: quoted, it reads back as itself (bytes that
    // are not UTF-8 as U+FFFD).
    if (fuzz::validUtf8(text)) {
        auto q = json::parse(json::quote(text));
        NOLT_FUZZ_CHECK(q && q->is_string() && q->get<std::string>() == text, text, json::quote(text));
        BuildInfo b;
        readRecord("{\"nolt_version\": " + json::quote(text) + "}", b);
        NOLT_FUZZ_CHECK(b.NoltVersion == text, text);
    }
    return 0;
}
