/*
 * Gets the server list over HTTP, or takes two built-in entries when the request fails or brings
 * no servers, and writes it as a console script and a JSON snapshot. refreshServers drives the
 * stage: fetchServers downloads, parses and trims the list, then writeServerCfg and saveSnapshot
 * store the same vector. Fetch failures are logged and the results of both writes are dropped, so
 * no error reaches the caller.
 */
#include "launcher/server_stage.h"

#include "core/files/replace.h"
#include "core/files/log.h"
#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/http.h"
#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/text/text.h"

namespace nolt::launcher {

namespace {

constexpr std::size_t kMaxServerListBytes = 2097152;
constexpr int kMaxAliases = 50;
constexpr std::int64_t kDefaultTimeoutSeconds = 3;

Server fallback(std::string name, std::string_view host, std::string mode) {
    Server s;
    s.Name = std::move(name);
    s.Host = std::string(host);
    s.Port = 27015;
    s.Mode = std::move(mode);
    // Set without asking the server; these entries stand in when no list was received.
    s.Online = true;
    return s;
}

// Double quotes would end the quoted text early and a line break would end the
// script line; in the host, which the console runs as part of a command, a
// semicolon would start a second command.
std::string quoteSafe(std::string_view s, bool dropSemicolons) {
    // With dropSemicolons a"b;c becomes a'bc; without it a'b;c, since names and modes stand only
    // inside the quoted text of an echo.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '"') out += '\'';
        else if (c == '\r' || c == '\n') continue;
        else if (dropSemicolons && c == ';') continue;
        else out += c;
    }
    return out;
}

// Without control characters, and at most `limit` bytes without splitting a
// character (a cut lands before a UTF-8 continuation byte's lead).
void tidyField(std::string& s, std::size_t limit) {
    // Compacts in place: kept never runs ahead of the byte being read, so no unread byte is
    // overwritten.
    std::size_t kept = 0;
    for (char c : s) {
        // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative
        // and be dropped as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) continue;
        s[kept++] = c;
    }
    s.resize(kept);
    if (s.size() <= limit) return;
    // s[cut] is the first byte to go, and it exists because the size exceeds the limit. With limit
    // 4, "abcé" (61 62 63 C3 A9) has the continuation byte A9 at 4, so the cut steps back to C3 at
    // 3 and leaves "abc".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
}

}  // namespace

void tidyServerFields(std::vector<Server>& servers) {
    for (Server& s : servers) {
        tidyField(s.Name, kMaxServerNameBytes);
        tidyField(s.Host, kMaxServerHostBytes);
        tidyField(s.Mode, kMaxServerModeBytes);
        tidyField(s.MapName, kMaxServerMapBytes);
    }
}

std::int64_t requestTimeoutMs(std::int64_t timeoutSeconds) {
    return timeoutMsFromSeconds(timeoutSeconds, kDefaultTimeoutSeconds);
}

std::vector<Server> fallbackServers() {
    return {fallback("Nolt | CSDM", build::csdmAddress(), "CSDM"),
            fallback("Nolt | Jail", build::jailAddress(), "Jail")};
}

Result<std::vector<Server>> fetchServers(const std::string& baseURL, const std::string& serversEndpoint,
                                         std::int64_t timeoutSeconds) {
    // Exactly one slash joins the two parts unless the endpoint itself starts with several: base
    // "h//" and endpoint "list" give "h/list".
    std::string base = baseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The default also keeps front() on the next line from being called on an empty string.
    std::string endpoint = serversEndpoint.empty() ? "/servers" : serversEndpoint;
    if (endpoint.front() != '/') endpoint = "/" + endpoint;

    http::Request request;
    request.url = base + endpoint;
    request.headers = {{"User-Agent", "NoltCS/" + std::string(build::kProductVersion)},
                       {"Accept", "application/json"}};
    request.timeoutMs = requestTimeoutMs(timeoutSeconds);
    auto response = http::get(request);
    if (!response) return std::unexpected(response.error());
    // Any status outside 200 to 299 is an error, so its body is never parsed as a list.
    const int status = (*response)->status();
    if (status < 200 || status > 299) return fail("HTTP " + (*response)->statusText());
    auto body = http::readBody(**response, kMaxServerListBytes);
    if (!body) return std::unexpected(body.error());
    auto servers = parseServerList(*body);
    if (!servers) return servers;
    // Trimmed before the list is returned, so the script and the snapshot get the same shortened
    // fields.
    tidyServerFields(*servers);
    return servers;
}

std::string serverCfgText(const std::vector<Server>& servers) {
    const std::string rule = "// " + std::string(53, '=') + "\r\n";
    std::string t = rule;
    t += "// NoltCS dynamic server list\r\n";
    t += "// Source: " + std::string(build::monitoringHost()) + " API or local Nolt fallback\r\n";
    t += "// Generated automatically by NoltCS.exe\r\n";
    t += rule + "\r\n";
    // Counts the servers written, not those seen: a blank host leaves no gap in nolt_1, nolt_2 and
    // uses up none of the 50 places.
    int n = 0;
    for (const Server& s : servers) {
        if (n >= kMaxAliases) break;
        if (text::isBlank(s.Host)) continue;
        ++n;
        // Host "h" with port 0 gives h:27015. The same text serves the alias and the echo, so the
        // line shown matches the connection made.
        const std::string address =
            quoteSafe(s.Host, true) + ":" + std::to_string(s.Port < 1 ? 27015 : s.Port);
        t += "alias \"nolt_" + std::to_string(n) + "\" \"connect " + address + "\"\r\n";
        t += "echo \"[" + std::to_string(n) + "] " + quoteSafe(s.Name, false) + " | " + address + " | " +
             quoteSafe(s.Mode, false) + "\"\r\n";
    }
    // With no usable host the script is still written, so the console shows a message and not an
    // older list.
    if (n == 0) t += "echo \"NoltCS: server list is empty\"\r\n";
    return t;
}

Status writeServerCfg(const std::string& root, const std::vector<Server>& servers) {
    const std::string cstrike = paths::join(root, "cstrike");
    if (auto st = fs::makeDirs(cstrike, 0755); !st) return st;
    // Replaced in one step: the game never reads a half-written script.
    removeLeftoverTemps(cstrike);
    return writeFileReplacing(paths::join(cstrike, "nolt_servers.cfg"), serverCfgText(servers), 0644);
}

Status saveSnapshot(const std::string& root, const std::vector<Server>& servers) {
    const std::string noltcs = paths::join(root, "noltcs");
    if (auto st = fs::makeDirs(noltcs, 0755); !st) return st;
    removeLeftoverTemps(noltcs);
    return writeLastServersJson(paths::join(noltcs, "last-servers.json"), servers, timeStamp());
}

void refreshServers(const std::string& root) {
    // Only the value is taken; whatever else the read returns does not stop the stage.
    const APIConfig config = readAPIConfig(paths::join(root, "noltcs", "api.json")).value;
    auto fetched = fetchServers(config.BaseURL, config.ServersEndpoint, config.TimeoutSeconds);
    std::vector<Server> servers;
    if (!fetched) {
        servers = fallbackServers();
        appendClientLog(root, "API fallback: " + fetched.error().message);
    } else if (fetched->empty()) {
        // A reply that parses to zero servers is handled like a failed request, so the player
        // still gets the built-in two.
        servers = fallbackServers();
        appendClientLog(root, "API fallback: empty response");
    } else {
        // After the move the count must come from servers, as fetched no longer holds the list.
        servers = std::move(*fetched);
        appendClientLog(root, "API OK: " + std::to_string(servers.size()) + " servers");
    }
    (void)writeServerCfg(root, servers);
    (void)saveSnapshot(root, servers);
}

}  // namespace nolt::launcher
