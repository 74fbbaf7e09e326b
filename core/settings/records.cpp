#include "core/settings/records.h"

#include <type_traits>
#include <variant>

#include "core/files/replace.h"
#include "core/platform/fs.h"

namespace nolt {

std::array<json::Field, 3> fields(APIConfig& c) {
    return {{{"base_url", &c.BaseURL}, {"servers_endpoint", &c.ServersEndpoint}, {"timeout_seconds", &c.TimeoutSeconds}}};
}

std::array<json::Field, 5> fields(UpdateConfig& c) {
    return {{{"manifest_url", &c.ManifestURL},
             {"channel", &c.Channel},
             {"auto_update", &c.AutoUpdate},
             {"timeout_seconds", &c.TimeoutSeconds},
             {"background_kib_per_second", &c.BackgroundKiBPerSecond}}};
}

// Example: 3 seconds become 3000000000 ns and give 3000 ms. 18446744074 seconds exceed 64 bits and
// wrap to 290448384 ns, which is 290 ms and a remainder, so 291 is returned.
std::int64_t timeoutMsFromSeconds(std::int64_t seconds, std::int64_t defaultSeconds) {
    // The multiplication is done unsigned because signed overflow would be undefined behaviour;
    // the cast back then gives the wrapped signed count. 9223372037 seconds, for instance, come
    // out negative and select the default below.
    const auto nanos = static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) * 1000000000ull);
    // The default is multiplied without the wrapping or the range check, so callers have to pass a
    // small positive number of seconds.
    if (nanos <= 0) return defaultSeconds * 1000;
    return nanos / 1000000 + (nanos % 1000000 != 0 ? 1 : 0);
}

std::array<json::Field, 1> fields(BuildInfo& b) { return {{{"nolt_version", &b.NoltVersion}}}; }

std::array<json::Field, 1> fields(UIInfo& u) { return {{{"version", &u.Version}}}; }

// These keys serve two formats at once: parseServerList reads the service's list by them and
// lastServersJsonText writes them out. Renaming one changes both.
std::array<json::Field, 8> fields(Server& s) {
    return {{{"name", &s.Name},
             {"host", &s.Host},
             {"port", &s.Port},
             {"mode", &s.Mode},
             {"online", &s.Online},
             {"map_name", &s.MapName},
             {"players", &s.Players},
             {"max_players", &s.MaxPlayers}}};
}

namespace {

// The record starts with its member initializers, so whatever the file does not supply keeps its
// default. The descriptors point into r.value, which is why they are made after r and are not used
// once r is returned.
template <class T>
ReadResult<T> readRecord(const std::string& path) {
    ReadResult<T> r;
    auto f = fields(r.value);
    r.report = json::readFile(path, f);
    return r;
}

// A record as an object: its fields in field order, under the keys it is read by.
json::Value recordValue(std::span<const json::Field> fields) {
    json::Value v = json::Value::object();
    for (const json::Field& f : fields) {
        // The variant holds a pointer to the member, and its static type selects the JSON form.
        // The choice is made at compile time because each branch has to compile only for the types
        // it handles; a new field type lands in the else branch and must be one json::stringList
        // accepts.
        std::visit(
            [&](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                              std::is_same_v<T, std::int64_t>)
                    v[std::string(f.key)] = *p;
                else
                    v[std::string(f.key)] = json::stringList(*p);
            },
            f.ref);
    }
    return v;
}

}  // namespace

ReadResult<APIConfig> readAPIConfig(const std::string& path) { return readRecord<APIConfig>(path); }
ReadResult<UpdateConfig> readUpdateConfig(const std::string& path) { return readRecord<UpdateConfig>(path); }
// NoltVersion has no initializer text, so it stays empty when the file supplies none. UIInfo's
// Version behaves the same way.
ReadResult<BuildInfo> readBuildInfo(const std::string& path) { return readRecord<BuildInfo>(path); }
ReadResult<UIInfo> readUIInfo(const std::string& path) { return readRecord<UIInfo>(path); }

// The result is all or nothing: the first bad element returns an error and drops the servers
// decoded so far.
Result<std::vector<Server>> parseServerList(std::string_view body) {
    Result<json::Value> v = json::parseMembers(body);
    if (!v) return std::unexpected(v.error());
    std::vector<Server> servers;
    if (v->is_null()) return servers;
    if (!v->is_array())
        return fail(std::string("json: cannot use ") + v->type_name() + " as the server list, want array");
    servers.reserve(v->size());
    // Counts from 0 and includes null elements, so the number in the message is the position in
    // the array: in [null, 5] the error names server 1.
    std::size_t index = 0;
    for (const json::Value& e : *v) {
        Server s;
        if (!e.is_null()) {
            if (!e.is_object())
                return fail("json: server " + std::to_string(index) + " is " + e.type_name() + ", want object");
            // Made anew for each element, because the descriptors point into this iteration's s,
            // which is moved into the vector below.
            auto f = fields(s);
            if (Status st = json::applyStrict(e, f); !st) return std::unexpected(st.error());
        }
        servers.push_back(std::move(s));
        ++index;
    }
    return servers;
}

// The files as written hold the readers' defaults.
std::string apiJsonText(std::string_view monitoringApiUrl) {
    // Taking the endpoint and timeout from a default-constructed record keeps the written file and
    // the reader's fallback in step. The client, news, fallback and schema keys are literals that
    // readAPIConfig has no descriptor for, so changing them does not affect it.
    const APIConfig defaults;
    json::Value v = json::Value::object();
    v["base_url"] = monitoringApiUrl;
    v["client_endpoint"] = "/client/latest";
    v["fallback_enabled"] = true;
    v["news_endpoint"] = "/news";
    v["schema_version"] = 1;
    v["servers_endpoint"] = defaults.ServersEndpoint;
    v["timeout_seconds"] = defaults.TimeoutSeconds;
    return json::writeOrdered(v);
}

std::string updateJsonText(std::string_view updateManifestUrl) {
    const UpdateConfig defaults;
    json::Value v = json::Value::object();
    v["auto_update"] = defaults.AutoUpdate;
    v["channel"] = defaults.Channel;
    v["manifest_url"] = updateManifestUrl;
    v["schema_version"] = 1;
    v["timeout_seconds"] = defaults.TimeoutSeconds;
    return json::writeOrdered(v);
}

std::string buildJsonText(const InstallerBuildValues& b) {
    // The suffix is appended unconditionally, so the address must come without one: "host" becomes
    // "host:27015".
    auto fallback = [](const std::string& address, const char* name) {
        json::Value s = json::Value::object();
        s["address"] = address + ":27015";
        s["name"] = name;
        return s;
    };
    json::Value v = json::Value::object();
    v["base"] = "Tessel";
    v["base_version"] = build::kBaseClientVersion;
    v["brand_avatar"] = "noltcs/branding/avatar.png";
    v["default_nickname"] = build::kDefaultNickname;
    v["fallback_servers"] = json::Value::array({fallback(b.csdmAddress, "Nolt | CSDM"), fallback(b.jailAddress, "Nolt | Jail")});
    v["installed_at"] = b.installedAt;
    v["installer"] = build::kProductVersion;
    v["monitoring_api"] = b.monitoringApiUrl;
    // The one key of this object that readBuildInfo reads back; renaming it here requires the same
    // change in fields(BuildInfo&).
    v["nolt_version"] = build::kProductVersion;
    v["product"] = "NoltCS 1.6";
    // Unlike api.json, which stores the endpoint as a path, this is the full URL. The strings are
    // simply joined, so a base URL ending in "/" would give a double slash.
    v["servers_endpoint"] = b.monitoringApiUrl + "/servers";
    v["update_manifest"] = b.updateManifestUrl;
    v["website"] = b.websiteUrl;
    return json::writeOrdered(v);
}

std::string uiJsonText(std::string_view appliedAt) {
    json::Value v = json::Value::object();
    v["applied_at"] = appliedAt;
    v["nickname"] = build::kDefaultNickname;
    v["theme"] = build::kThemeName;
    // The key readUIInfo looks up; the others are only written here.
    v["version"] = build::kProductVersion;
    return json::writeOrdered(v);
}

std::string lastServersJsonText(const std::vector<Server>& servers, std::string_view updatedAt) {
    json::Value list = json::Value::array();
    // The loop copies each server on purpose: `fields` takes a non-const reference and cannot bind
    // to an element of a const vector. recordValue reads through the pointers before the copy goes
    // out of scope.
    for (Server s : servers) list.push_back(recordValue(fields(s)));
    json::Value v = json::Value::object();
    v["servers"] = std::move(list);
    v["updated_at"] = updatedAt;
    return json::writeOrdered(v);
}

std::string lastUpdateJsonText(const LastUpdate& u) {
    json::Value v = json::Value::object();
    v["changelog"] = json::stringList(u.Changelog);
    v["installed_at"] = u.InstalledAt;
    v["patch_url"] = u.PatchURL;
    v["sha256"] = u.SHA256;
    v["version"] = u.Version;
    return json::writeOrdered(v);
}

// The text function is called without an argument, so the URL comes from the build settings
// through its default parameter. writeUpdateJson does the same.
Status writeApiJson(const std::string& path) { return fs::writeFile(path, apiJsonText(), 0644); }

Status writeUpdateJson(const std::string& path) { return fs::writeFile(path, updateJsonText(), 0644); }

Status writeBuildJson(const std::string& path, std::string_view installedAt) {
    // Only the time stamp is set here; the URLs and addresses come from the member initializers,
    // which call the build settings.
    InstallerBuildValues b;
    b.installedAt = std::string(installedAt);
    return fs::writeFile(path, buildJsonText(b), 0644);
}

// The records that are rewritten on later runs are replaced in one step, so a
// run killed during the write leaves the earlier whole file, never a torn one.
Status writeUiJson(const std::string& path, std::string_view appliedAt) {
    return writeFileReplacing(path, uiJsonText(appliedAt), 0644);
}

Status writeLastServersJson(const std::string& path, const std::vector<Server>& servers, std::string_view updatedAt) {
    return writeFileReplacing(path, lastServersJsonText(servers, updatedAt), 0644);
}

Status writeLastUpdateJson(const std::string& path, const LastUpdate& u) {
    return writeFileReplacing(path, lastUpdateJsonText(u), 0644);
}

}  // namespace nolt
