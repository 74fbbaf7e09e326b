/*
 * Checks the files embedded in this program against their sources: fixtures are read from the
 * source tree, and the sample program from the folder of built test binaries. Both folders come
 * from environment variables, so the tests need these set before they run. The remaining tests pin
 * down which names are found and how a folder is listed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/embed/embed.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string envPath(const char* name) {
    const char* v = std::getenv(name);
    EXPECT_NE(v, nullptr) << name;
    // Constructing a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty string after the failure is recorded.
    return v ? v : "";
}

std::string embedded(std::string_view name) {
    auto f = nolt::embedded::file(name);
    EXPECT_TRUE(f.has_value()) << name;
    return f ? std::string(*f) : std::string();
}

}  // namespace

TEST(Embed, FilesKeepTheirExactBytes) {
    std::string fixtures = envPath("NOLT_SOURCE_DIR") + "/tests/embed/fixtures/";
    std::string greeting = readFile(fixtures + "greeting.txt");
    ASSERT_FALSE(greeting.empty());
    EXPECT_EQ(embedded("greeting.txt"), greeting);
    EXPECT_EQ(embedded("data/Zeta.txt"), greeting);
    EXPECT_EQ(embedded("data/sub/deep.txt"), greeting);

    // Every byte value, NUL and CR LF included, passes unchanged.
    std::string bytes = embedded("data/bytes.bin");
    // Fatal, because the loop below indexes 256 bytes.
    ASSERT_EQ(bytes.size(), 256u);
    // Plain char may be signed: without the cast, byte 200 could compare as -56.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), i);
    EXPECT_EQ(embedded("extra/second.txt"), bytes);

    // Calls file() directly to tell a present file of zero bytes from an absent one.
    auto empty = nolt::embedded::file("data/empty.bin");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), 0u);
}

TEST(Embed, CarriesTheBuiltProgramOfTheSameBuild) {
    std::string onDisk = readFile(envPath("NOLT_TEST_BIN") + "/" + NOLT_EMBED_SAMPLE_NAME);
    ASSERT_GT(onDisk.size(), 1000u);
    std::string inside = embedded("data/sample.exe");
    EXPECT_EQ(inside.size(), onDisk.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binaries.
    EXPECT_TRUE(inside == onDisk);
}

TEST(Embed, UnknownNamesAreAbsent) {
    for (const char* name : {"", "missing", "data", "data/", "Greeting.txt", "/greeting.txt",
                             "greeting.txt/", "data//bytes.bin", "data/sub", "sub/deep.txt"}) {
        EXPECT_FALSE(nolt::embedded::file(name).has_value()) << name;
    }
}

TEST(Embed, ListsAFolderInByteOrder) {
    using V = std::vector<std::string>;
    struct Case {
        const char* folder;
        V expected;
    } cases[] = {
        {"", V{"data/", "extra/", "greeting.txt"}},
        // "Zeta" sorts before lower-case names: byte order, not a locale's.
        {"data", V{"Zeta.txt", "bytes.bin", "empty.bin", "sample.exe", "sub/"}},
        {"data/", V{"Zeta.txt", "bytes.bin", "empty.bin", "sample.exe", "sub/"}},
        {"data/sub", V{"deep.txt"}},
        {"extra", V{"second.txt"}},
    };
    for (const auto& c : cases) {
        auto got = nolt::embedded::list(c.folder);
        ASSERT_TRUE(got.has_value()) << c.folder << ": " << got.error().message;
        EXPECT_EQ(*got, c.expected) << c.folder;
    }
}

TEST(Embed, ListingAFolderThatHoldsNothingFails) {
    // "dat" is a mere prefix of "data", and "Data" differs from it in case; neither may match.
    for (const char* folder : {"ui", "dat", "greeting.txt", "data/sub/deep.txt", "Data"}) {
        auto got = nolt::embedded::list(folder);
        ASSERT_FALSE(got.has_value()) << folder;
        EXPECT_NE(got.error().message.find(folder), std::string::npos) << got.error().message;
    }
}
