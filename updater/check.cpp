/*
 * Decides whether an update is due and starts it. runUpdateCheck fetches the manifest, reads the
 * version recorded in build.json, compares the two as lists of integers, and calls applyUpdate
 * only when the manifest's version is higher. Where a signing key is built in, the manifest bytes
 * must pass the signature check before they are parsed. Outcomes go to the log, and the caller
 * gets an error only when a required update fails to install.
 */
#include "updater/check.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/files/log.h"
#include "core/paths/paths.h"
#include "core/platform/http.h"
#include "core/settings/build_settings.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "updater/apply.h"
#include "updater/signature.h"

namespace nolt::updater {

namespace {

constexpr std::size_t kManifestLimit = 1048576;
constexpr std::int64_t kDefaultTimeoutSeconds = 6;

// Digits of one version part; a value beyond the int64 range saturates.
std::int64_t partValue(std::string_view part) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : part) {
        // The first non-digit ends the part: "2-beta" counts as 2, and "beta" or an empty part as
        // 0.
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. Once value is kMax the
        // test holds for every further digit, so it stays there.
        if (value > (kMax - digit) / 10) {
            value = kMax;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

// What is left of a time limit that started at `start`; never 0 ("no limit")
// when there was a limit, so a spent limit fails the next request at once.
std::int64_t remainingMs(std::int64_t limitMs, std::chrono::steady_clock::time_point start) {
    if (limitMs <= 0) return limitMs;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // With a limit of 6000 ms and 2500 ms spent, 3500 is left; with 6000 or more spent, the result
    // is 1.
    std::int64_t left = limitMs - static_cast<std::int64_t>(spent.count());
    return left > 0 ? left : 1;
}

}  // namespace

// "v1.4.2-rc" gives 1, 4, 2. The part is pushed before the end test, so an empty text still gives
// one 0, and "1." gives 1, 0.
std::vector<std::int64_t> versionParts(const std::string& version) {
    std::string_view rest = text::trimSpace(version);
    if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    std::vector<std::int64_t> parts;
    while (true) {
        std::size_t dot = rest.find('.');
        parts.push_back(partValue(rest.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

// The shorter list is padded with zeros, so "1.2" equals "1.2.0"; parts compare as numbers, so
// "1.10" is newer than "1.9".
int compareVersion(const std::string& a, const std::string& b) {
    std::vector<std::int64_t> pa = versionParts(a);
    std::vector<std::int64_t> pb = versionParts(b);
    std::size_t n = pa.size() > pb.size() ? pa.size() : pb.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x = i < pa.size() ? pa[i] : 0;
        std::int64_t y = i < pb.size() ? pb[i] : 0;
        if (x > y) return 1;
        if (x < y) return -1;
    }
    return 0;
}

Result<Manifest> fetchManifest(const UpdateConfig& config) {
    http::Request request;
    request.url = config.ManifestURL;
    request.headers = {
        {"User-Agent", "NoltUpdater/" + std::string(build::kUpdaterVersion)},
        {"Accept", "application/json"},
    };
    request.timeoutMs = timeoutMsFromSeconds(config.TimeoutSeconds, kDefaultTimeoutSeconds);
    // Taken before the manifest request, so that the signature request gets only the time this one
    // leaves over.
    const auto start = std::chrono::steady_clock::now();
    auto response = http::get(request);
    if (!response) return std::unexpected(response.error());
    int status = (*response)->status();
    if (status < 200 || status > 299) return fail("manifest HTTP " + (*response)->statusText());
    auto body = http::readBody(**response, kManifestLimit);
    if (!body) return std::unexpected(body.error());
    response->reset();

    // A build that carries the publisher's key trusts only signed manifest
    // bytes; the signature shares the manifest's headers and time limit.
    if (std::string_view key = build::updateSigningKey(); !key.empty()) {
        http::Request sigRequest = request;
        sigRequest.url += ".sig";
        sigRequest.timeoutMs = remainingMs(request.timeoutMs, start);
        auto checked = checkManifestSignature(sigRequest, *body, key);
        if (!checked) return std::unexpected(checked.error());
    }

    auto manifest = parseManifest(*body);
    if (!manifest) return manifest;
    if (text::isBlank(manifest->Version)) return fail("manifest version is empty");
    // The channels are compared, ignoring case, only when both sides name one; an empty channel on
    // either side matches.
    if (!manifest->Channel.empty() && !config.Channel.empty() &&
        !text::foldEquals(manifest->Channel, config.Channel)) {
        return fail("manifest channel mismatch");
    }
    return manifest;
}

std::string readLocalVersion(const std::string& root) {
    auto read = readBuildInfo(paths::join(root, "noltcs", "build.json"));
    // An unreadable or incomplete record counts as the lowest version, so any manifest version
    // above zero is then installed.
    if (read.report.any() || read.value.NoltVersion.empty()) return "0.0.0";
    return read.value.NoltVersion;
}

Status runUpdateCheck(const std::string& root, const UpdateConfig& config) {
    auto manifest = fetchManifest(config);
    if (!manifest) {
        logLine(root, "manifest error: " + manifest.error().message);
        // A manifest that cannot be fetched or is rejected is logged but does not block the
        // caller.
        return ok();
    }
    std::string installed = readLocalVersion(root);
    // An older manifest version also ends here, so the check never downgrades an installation.
    if (compareVersion(manifest->Version, installed) <= 0) {
        logLine(root, "up to date: " + installed);
        return ok();
    }
    logLine(root, "update available: " + installed + " -> " + manifest->Version);
    auto applied = applyUpdate(root, *manifest);
    if (applied) {
        logLine(root, "update installed: " + manifest->Version);
        return ok();
    }
    logLine(root, "update failed: " + applied.error().message);
    if (manifest->Required) return applied;
    return ok();
}

}  // namespace nolt::updater
