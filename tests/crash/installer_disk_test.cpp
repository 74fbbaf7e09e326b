// The installer's base client download on a volume that reports little free
// space (this executable runs with the interposer preloaded, which reports
// NOLT_FREE_BYTES as the space left while that variable is set).
#include <gtest/gtest.h>

#include <string>

#include "core/platform/fs.h"
#include "installer/download.h"
#include "tests/support/httpfixture/fixture_server.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::installer {
namespace {

// Both downloads use the same route, archive path and sink, so the only thing that changes between
// the refusal and the success is the reported free space.
TEST(BaseClientDownload, AnArchiveLargerThanTheFreeSpaceWritesNothing) {
    testutil::FixtureServer server;
    ASSERT_TRUE(server.running()) << server.error();
    server.route("/CS_Tessel.zip", testutil::generatedRoute(3 << 20));
    testutil::TempDir dir;
    const std::string archive = dir.at("CS_Tessel.zip");
    std::string shown;
    const OutputSink sink = [&](std::string_view text) { shown += text; };
    {
        testutil::ScopedEnv small("NOLT_FREE_BYTES", std::to_string(1 << 20));
        // The interposer reports space in whole volume blocks, so the figure can be below 1048576;
        // the expected message uses the value read here, not the one set.
        auto free = fs::freeSpace(dir.path());
        ASSERT_TRUE(free);
        ASSERT_LE(*free, 1u << 20) << "the interposer is not loaded";
        auto got = downloadFile(server.url("/CS_Tessel.zip"), archive, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "not enough disk space: need " + std::to_string(3 << 20) + ", " +
                                           std::to_string(*free) + " free on " + dir.path());
        // The refusal has to come before the archive is created and before the sink gets any text.
        EXPECT_TRUE(fs::isNotFound(archive));
        EXPECT_EQ(shown, "");
    }
    testutil::ScopedEnv roomy("NOLT_FREE_BYTES", std::to_string(64 << 20));
    EXPECT_TRUE(downloadFile(server.url("/CS_Tessel.zip"), archive, sink));
    // A failed stat falls back to a default FileInfo, so it shows up as a size mismatch against
    // 3145728.
    EXPECT_EQ(fs::stat(archive).value_or(fs::FileInfo{}).size, 3 << 20);
}

// A drive keeps its letter case, a network path is cut after the share, and a path with neither
// comes back whole.
TEST(BaseClientDownload, VolumeNames) {
    EXPECT_EQ(volumeOf("C:\\Users\\p\\AppData\\Local\\Temp\\x"), "C:");
    EXPECT_EQ(volumeOf("d:"), "d:");
    EXPECT_EQ(volumeOf("\\\\server\\share\\dir"), "\\\\server\\share");
    EXPECT_EQ(volumeOf("/tmp/x"), "/tmp/x");
}

}  // namespace
}  // namespace nolt::installer
