/*
 * Holds the default build of the settings library against the EXPECT_ macros, and its URLs and
 * hosts against each other, so that a host cannot drift from the URL it belongs to.
 */
#include "core/settings/build_settings.h"

#include <gtest/gtest.h>

using namespace nolt;

TEST(BuildSettings, DefaultLibraryDerivesHostsFromUrls) {
    EXPECT_EQ(build::monitoringApiUrl(), EXPECT_MONITORING_API_URL);
    EXPECT_EQ(build::updateManifestUrl(), EXPECT_UPDATE_MANIFEST_URL);
    const std::string_view api = build::monitoringApiUrl();
    EXPECT_TRUE(api.ends_with("/api/v1"));
    EXPECT_NE(api.find(build::monitoringHost()), std::string_view::npos);
    // Rebuilding the URL pins the host exactly; the find above would also pass for a fragment of
    // it, even an empty one.
    EXPECT_EQ(std::string("https://") + std::string(build::monitoringHost()) + "/api/v1", api);
    EXPECT_EQ(std::string("https://") + std::string(build::updateHost()) + "/noltcs/manifest.json",
              build::updateManifestUrl());
    EXPECT_EQ(build::websiteUrl(), std::string("https://") + std::string(build::updateHost()));
    EXPECT_TRUE(build::baseClientUrl().ends_with("/CS_Tessel.zip"));
    EXPECT_FALSE(build::csdmAddress().empty());
    EXPECT_FALSE(build::jailAddress().empty());
    EXPECT_EQ(build::updateSigningKey(), EXPECT_UPDATE_SIGNING_KEY);
    EXPECT_EQ(build::baseClientSha256(), EXPECT_BASE_CLIENT_SHA256);
    EXPECT_EQ(build::foregroundDownloadSeconds(), EXPECT_FOREGROUND_DOWNLOAD_SECONDS);
    EXPECT_EQ(build::backgroundKiBPerSecond(), EXPECT_BACKGROUND_KIB_PER_SECOND);
}
