/*
 * Checks a settings library built with local addresses in place of the defaults.
 */
#include "core/settings/build_settings.h"

#include <gtest/gtest.h>

using namespace nolt;

TEST(BuildSettings, VariantLibrary) {
    EXPECT_EQ(build::monitoringApiUrl(), "http://127.0.0.1:8080/api/v1");
    EXPECT_EQ(build::monitoringHost(), "127.0.0.1:8080");
    // The host drops the "user@" part and keeps the port; the website is https although the
    // manifest URL is http.
    EXPECT_EQ(build::updateManifestUrl(), "http://user@127.0.0.1:8081/noltcs/manifest.json");
    EXPECT_EQ(build::updateHost(), "127.0.0.1:8081");
    EXPECT_EQ(build::websiteUrl(), "https://127.0.0.1:8081");
    EXPECT_EQ(build::baseClientSha256(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Values not given come from the cache variables.
    EXPECT_EQ(build::baseClientUrl(), EXPECT_BASE_CLIENT_URL);
}
