// Build-time settings: values compiled into the programs. The URLs and server
// addresses come from CMake cache variables (NOLTCS_MONITORING_API_URL,
// NOLTCS_UPDATE_MANIFEST_URL, NOLTCS_BASE_CLIENT_URL, NOLTCS_BASE_CLIENT_SHA256,
// NOLTCS_CSDM_ADDRESS, NOLTCS_JAIL_ADDRESS, NOLTCS_UPDATE_SIGNING_KEY,
// NOLTCS_FOREGROUND_DOWNLOAD_SECONDS, NOLTCS_BACKGROUND_KIB_PER_SECOND); the
// hosts and the website URL are derived from them.
// Every program links exactly one values library (nolt_build_settings, or a
// variant made for a test or demo build).
#pragma once

#include <cstdint>
#include <string_view>

namespace nolt::build {

inline constexpr std::string_view kProductVersion = "0.7.0";
inline constexpr std::string_view kUpdaterVersion = "0.1.1";
inline constexpr std::string_view kBaseClientVersion = "2.5.7.0";
inline constexpr std::string_view kDefaultNickname = "Nolt | Gamer";
inline constexpr std::string_view kThemeName = "Nolt Dark Orange";

std::string_view monitoringApiUrl();   // ends in "/api/v1", no trailing "/"
std::string_view monitoringHost();     // host part of monitoringApiUrl()
std::string_view updateManifestUrl();  // ends in "/noltcs/manifest.json"
std::string_view updateHost();         // host part of updateManifestUrl()
std::string_view websiteUrl();         // "https://" + updateHost()
std::string_view baseClientUrl();      // the CS_Tessel.zip download
// The SHA-256 that the downloaded base client archive must have, as 64
// lowercase hexadecimal digits. Empty when any archive is accepted.
std::string_view baseClientSha256();
std::string_view csdmAddress();        // IPv4, port 27015 is added by users
std::string_view jailAddress();
// The public key that update manifests must be signed with: base64 of the
// 65-byte uncompressed P-256 point. Empty when manifests are not signed.
std::string_view updateSigningKey();
// How long an optional update's download may hold the game's start, in
// seconds; what is not there by then is fetched in the background.
std::int64_t foregroundDownloadSeconds();
// The default rate cap of a background download, in KiB per second (0: none).
std::int64_t backgroundKiBPerSecond();

}  // namespace nolt::build
