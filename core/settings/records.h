// The settings and record files in the noltcs folder: api.json, update.json,
// build.json, ui.json, last-servers.json and updates/last-update.json.
//
// Defaults that come from build-time settings call nolt::build functions; each
// program links exactly one values library (nolt_build_settings or a variant made
// with nolt_add_build_settings), so this library does not link one itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/build_settings.h"
#include "core/settings/json_rules.h"
#include "core/support/result.h"

namespace nolt {

// ---- Records -----------------------------------------------------------------

struct APIConfig {  // api.json, read by the launcher
    std::string BaseURL = std::string(build::monitoringApiUrl());
    std::string ServersEndpoint = "/servers";
    std::int64_t TimeoutSeconds = 3;
};

struct UpdateConfig {  // update.json, read by the updater
    std::string ManifestURL = std::string(build::updateManifestUrl());
    std::string Channel = "stable";
    bool AutoUpdate = true;
    std::int64_t TimeoutSeconds = 6;
    // The rate cap of a download that goes on in the background while the
    // game runs, in KiB per second; 0: none; below 0: the build's default.
    std::int64_t BackgroundKiBPerSecond = build::backgroundKiBPerSecond();
};

// A time limit in whole seconds from a settings file (TimeoutSeconds above),
// as milliseconds. The seconds are taken as a signed 64-bit count of
// nanoseconds, wrapping as such a count does; a count that is not positive
// means `defaultSeconds`. The result is rounded up, so a wrapped count below
// one millisecond cannot turn into 0 ("no limit").
std::int64_t timeoutMsFromSeconds(std::int64_t seconds, std::int64_t defaultSeconds);

struct BuildInfo {  // build.json, the updater's view of it
    std::string NoltVersion;
};

struct UIInfo {  // ui.json
    std::string Version;
};

// One game server of the monitoring service's list.
struct Server {
    std::string Name;
    std::string Host;
    std::int64_t Port = 0;
    std::string Mode;
    bool Online = false;
    std::string MapName;
    std::int64_t Players = 0;
    std::int64_t MaxPlayers = 0;
};

// What updates/last-update.json records about an installed update.
struct LastUpdate {
    std::optional<std::vector<std::string>> Changelog;  // nullopt: written as null
    std::string InstalledAt;
    std::string PatchURL;
    std::string SHA256;
    std::string Version;
};

// Field descriptors of the records, in field order.
std::array<json::Field, 3> fields(APIConfig& c);
std::array<json::Field, 5> fields(UpdateConfig& c);
std::array<json::Field, 1> fields(BuildInfo& b);
std::array<json::Field, 1> fields(UIInfo& u);
std::array<json::Field, 8> fields(Server& s);

// ---- Readers -----------------------------------------------------------------

template <class T>
struct ReadResult {
    T value;                 // defaults with what the file supplied applied
    json::ReadReport report; // why (parts of) the file were not used
};

ReadResult<APIConfig> readAPIConfig(const std::string& path);
ReadResult<UpdateConfig> readUpdateConfig(const std::string& path);
ReadResult<BuildInfo> readBuildInfo(const std::string& path);
ReadResult<UIInfo> readUIInfo(const std::string& path);

// Decodes the monitoring service's server list: an array of objects. A body of
// null gives an empty list; a null element gives an all-empty record. Invalid
// JSON, another top-level type, an element that is not an object and any
// member of the wrong type fail the whole list with the reader's message.
Result<std::vector<Server>> parseServerList(std::string_view body);

// ---- Writers (the exact file texts) ------------------------------------------

std::string apiJsonText(std::string_view monitoringApiUrl = build::monitoringApiUrl());
std::string updateJsonText(std::string_view updateManifestUrl = build::updateManifestUrl());

// build.json as the installer writes it.
struct InstallerBuildValues {
    std::string installedAt;  // time stamp
    std::string monitoringApiUrl = std::string(build::monitoringApiUrl());
    std::string updateManifestUrl = std::string(build::updateManifestUrl());
    std::string websiteUrl = std::string(build::websiteUrl());
    std::string csdmAddress = std::string(build::csdmAddress());
    std::string jailAddress = std::string(build::jailAddress());
};
std::string buildJsonText(const InstallerBuildValues& v);

std::string uiJsonText(std::string_view appliedAt);
std::string lastServersJsonText(const std::vector<Server>& servers, std::string_view updatedAt);
std::string lastUpdateJsonText(const LastUpdate& u);

// The same texts written to `path` (created or replaced, permission 0644).
Status writeApiJson(const std::string& path);
Status writeUpdateJson(const std::string& path);
Status writeBuildJson(const std::string& path, std::string_view installedAt);
Status writeUiJson(const std::string& path, std::string_view appliedAt);
Status writeLastServersJson(const std::string& path, const std::vector<Server>& servers,
                            std::string_view updatedAt);
Status writeLastUpdateJson(const std::string& path, const LastUpdate& u);

}  // namespace nolt
