// Stage 2 of the run sequence: refresh the server list and the server script.
// Handles its own problems; never stops the sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/settings/records.h"
#include "core/support/result.h"

namespace nolt::launcher {

// Reads noltcs\api.json, asks the monitoring service (or takes the two
// built-in servers), writes cstrike\nolt_servers.cfg and noltcs\last-servers.json.
void refreshServers(const std::string& root);

// GET <base URL>/<endpoint>: the list of game servers.
Result<std::vector<Server>> fetchServers(const std::string& baseURL, const std::string& serversEndpoint,
                                         std::int64_t timeoutSeconds);
// The request's time limit in milliseconds: timeoutSeconds taken as a signed
// 64-bit count of nanoseconds, 3 seconds when that count is not positive.
std::int64_t requestTimeoutMs(std::int64_t timeoutSeconds);
// Longest field of a received server, in bytes of UTF-8: a server name of
// the game's browser is far shorter, and a host name has at most 253; with
// these no line of the server script comes near 1 KiB.
inline constexpr std::size_t kMaxServerNameBytes = 256;
inline constexpr std::size_t kMaxServerHostBytes = 255;
inline constexpr std::size_t kMaxServerModeBytes = 128;
inline constexpr std::size_t kMaxServerMapBytes = 128;
// Every text field of a received server without control characters
// (U+0000 to U+001F, U+007F: a NUL would end the game's reading of the script)
// and cut to the lengths above on a character boundary.
void tidyServerFields(std::vector<Server>& servers);
// The two built-in servers, CSDM then Jail.
std::vector<Server> fallbackServers();
// The server script's text: a header, then one alias and one echo line per
// server with a host (at most 50), CR LF line ends.
std::string serverCfgText(const std::vector<Server>& servers);
Status writeServerCfg(const std::string& root, const std::vector<Server>& servers);
Status saveSnapshot(const std::string& root, const std::vector<Server>& servers);

}  // namespace nolt::launcher
