#include "updater/check.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/log.h"
#include "core/paths/paths.h"
#include "core/platform/clock.h"
#include "core/platform/http.h"
#include "core/settings/build_settings.h"
#include "core/settings/json_rules.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "updater/apply.h"
#include "updater/background.h"
#include "updater/patch.h"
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

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Reads `count` ASCII digits at `at`, advancing it.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t count) {
    if (s.size() < at + count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += count;
    return value;
}

bool expect(std::string_view s, std::size_t& at, std::string_view chars) {
    if (at >= s.size() || chars.find(s[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

// The current time in seconds since 1970-01-01T00:00:00Z.
std::int64_t utcNowSeconds() {
    const clock::LocalTime t = clock::now();
    return daysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
           static_cast<std::int64_t>(t.offsetMinutes) * 60;
}

// A signed manifest may carry "expires": past that time it is refused, so an
// old signed manifest cannot be served again forever. Only a build with a key
// reads it; the member is not part of the strict field table, so that builds
// without a key ignore it whatever it holds.
Status checkExpiry(std::string_view body) {
    std::string expires;
    const json::Field field{"expires", &expires};
    auto read = json::readStrict(body, std::span<const json::Field>(&field, 1));
    if (!read) return fail("manifest expires is not a valid time");
    if (expires.empty()) return ok();
    auto until = parseTimeRfc3339(expires);
    if (!until) return fail("manifest expires is not a valid time");
    if (utcNowSeconds() > *until) return fail("manifest expired");
    return ok();
}

// The parts of a URL the checks below need: the scheme (lowered), where the
// authority ends and the host within it.
struct UrlParts {
    std::string scheme;
    std::size_t authorityEnd = std::string::npos;
    std::string host;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = text::toLower(url.substr(0, sep));
    const std::size_t start = sep + 3;
    parts.authorityEnd = url.find_first_of("/?#", start);
    if (parts.authorityEnd == std::string::npos) parts.authorityEnd = url.size();
    std::string authority = url.substr(start, parts.authorityEnd - start);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        parts.host = close == std::string::npos ? authority : authority.substr(0, close + 1);
    } else {
        parts.host = authority.substr(0, authority.find(':'));
    }
    return parts;
}

// 127.0.0.0/8 as four decimal parts, [::1], or "localhost".
bool isLoopbackHost(const std::string& host) {
    const std::string h = text::toLower(host);
    if (h == "localhost" || h == "[::1]") return true;
    std::vector<std::string_view> parts;
    std::string_view rest = h;
    for (;;) {
        const std::size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 4) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
    }
    return parts[0] == "127";
}

}  // namespace

std::optional<std::int64_t> parseTimeRfc3339(std::string_view text) {
    std::size_t at = 0;
    auto year = digits(text, at, 4);
    if (!year || !expect(text, at, "-")) return std::nullopt;
    auto month = digits(text, at, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, at, "-")) return std::nullopt;
    auto day = digits(text, at, 2);
    if (!day || *day < 1 || *day > daysInMonth(*year, *month) || !expect(text, at, "Tt")) return std::nullopt;
    auto hour = digits(text, at, 2);
    if (!hour || *hour > 23 || !expect(text, at, ":")) return std::nullopt;
    auto minute = digits(text, at, 2);
    if (!minute || *minute > 59 || !expect(text, at, ":")) return std::nullopt;
    auto second = digits(text, at, 2);
    if (!second || *second > 60) return std::nullopt;  // 60: a leap second
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == first) return std::nullopt;  // fractions of a second do not count
    }
    std::int64_t offset = 0;
    if (expect(text, at, "Zz")) {
        offset = 0;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        auto oh = digits(text, at, 2);
        if (!oh || *oh > 23 || !expect(text, at, ":")) return std::nullopt;
        auto om = digits(text, at, 2);
        if (!om || *om > 59) return std::nullopt;
        offset = sign * (*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

bool manifestUrlAllowed(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && isLoopbackHost(parts->host);
}

std::string signatureUrl(const std::string& url) {
    std::string out = url.substr(0, url.find('#'));
    auto parts = splitUrl(out);
    const std::size_t from = parts ? parts->authorityEnd : 0;
    std::size_t query = out.find('?', from);
    if (query == std::string::npos) query = out.size();
    // A URL without a path names "/".
    const bool noPath = parts && query == parts->authorityEnd;
    out.insert(query, noPath ? "/.sig" : ".sig");
    return out;
}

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
    // Over plain http anyone on the way could hand out any update.
    if (!manifestUrlAllowed(config.ManifestURL)) return fail("manifest URL is not HTTPS: " + config.ManifestURL);
    http::Request request;
    request.url = config.ManifestURL;
    request.headers = {
        {"User-Agent", "NoltUpdater/" + std::string(build::kUpdaterVersion)},
        {"Accept", "application/json"},
    };
    request.timeoutMs = timeoutMsFromSeconds(config.TimeoutSeconds, kDefaultTimeoutSeconds);
    // The same rule at every hop, of the manifest and of its signature.
    request.checkRedirect = [](const std::string& next) -> Status {
        if (!manifestUrlAllowed(next)) return fail("redirect to a URL that is not HTTPS: " + next);
        return ok();
    };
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
        sigRequest.url = signatureUrl(request.url);
        sigRequest.timeoutMs = remainingMs(request.timeoutMs, start);
        auto checked = checkManifestSignature(sigRequest, *body, key);
        if (!checked) return std::unexpected(checked.error());
    }

    auto manifest = parseManifest(*body);
    if (!manifest) return manifest;
    if (text::isBlank(manifest->Version)) return fail("manifest version is empty");
    if (!manifest->Channel.empty() && !config.Channel.empty() &&
        !text::foldEquals(manifest->Channel, config.Channel)) {
        return fail("manifest channel mismatch");
    }
    if (!build::updateSigningKey().empty()) {
        auto fresh = checkExpiry(*body);
        if (!fresh) return std::unexpected(fresh.error());
    }
    return manifest;
}

namespace {

// build.json's nolt_version exactly as stored; nullopt when it records none.
std::optional<std::string> recordedVersion(const std::string& root) {
    auto read = readBuildInfo(paths::join(root, "noltcs", "build.json"));
    if (read.report.any() || read.value.NoltVersion.empty()) return std::nullopt;
    return read.value.NoltVersion;
}

}  // namespace

std::string readLocalVersion(const std::string& root) { return recordedVersion(root).value_or("0.0.0"); }

Status runUpdateCheck(const std::string& root, const UpdateConfig& config, const CheckOptions& options) {
    auto manifest = fetchManifest(config);
    if (!manifest) {
        appendUpdaterLog(root, "manifest error: " + manifest.error().message);
        return ok();
    }
    const std::optional<std::string> recorded = recordedVersion(root);
    const std::string installed = recorded.value_or("0.0.0");
    if (compareVersion(manifest->Version, installed) <= 0) {
        appendUpdaterLog(root, "up to date: " + installed);
        discardIdlePatches(root);
        return ok();
    }
    // A tree whose build.json records no version is unknown to every
    // per-version patch: it takes the cumulative one.
    const ChosenPatch patch = choosePatch(*manifest, recorded);
    appendUpdaterLog(root, "update available: " + installed + " -> " + manifest->Version + " (" +
                               describePatch(patch, installed) + ")");
    const Manifest update = withPatch(*manifest, patch);
    Status applied = ok();
    if (update.Required) {
        // Installed before the game starts, however long the download takes.
        applied = checkUpdateSpace(root, update);
        if (applied) applied = applyUpdate(root, update);
    } else {
        OptionalUpdateOptions optional;
        optional.foregroundMs = options.foregroundDownloadMs;
        const std::int64_t kib = config.BackgroundKiBPerSecond >= 0 ? config.BackgroundKiBPerSecond
                                                                    : build::backgroundKiBPerSecond();
        optional.backgroundBytesPerSecond = kib > (std::int64_t{1} << 40) ? 0 : kib * 1024;
        optional.handOver = options.handOver;
        optional.tuning = options.tuning;
        auto outcome = installOptionalUpdate(root, update, optional);
        if (outcome && *outcome == OptionalOutcome::Deferred) return ok();
        if (!outcome) applied = std::unexpected(outcome.error());
    }
    if (applied) {
        appendUpdaterLog(root, "update installed: " + manifest->Version);
        return ok();
    }
    appendUpdaterLog(root, "update failed: " + applied.error().message);
    // A patch that cannot be installed for lack of space does not stay to
    // hold the last of the disk: it is fetched again once there is room.
    if (applied.error().message.starts_with("not enough disk space")) {
        auto held = lockDownload(root);
        if (held && held->held()) discardKeptPatch(root, normalizeHash(update.SHA256));
    }
    if (manifest->Required) return applied;
    return ok();
}

}  // namespace nolt::updater
