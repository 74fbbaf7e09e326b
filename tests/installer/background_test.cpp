// The generated menu background: tile format, pixel values at known points
// (with the product's emblem and without it), the layout text, and the
// compositing rules on a small hand-made picture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "installer/background.h"
#include "tests/installer/support.h"

namespace nolt::installer {
namespace {

using testutil::Rgb;
using testutil::TempDir;

constexpr std::size_t kTileBytes = 196626;

// The emblem the installer carries, read from the source tree.
std::string emblemPng() {
    auto png = fs::readFile(testutil::sourceFile("installer/payload/NoltCS-N-bg.png"));
    EXPECT_TRUE(png) << (png ? "" : png.error().message);
    return png.value_or("");
}

class Tiles {
public:
    explicit Tiles(const TempDir& resource) {
        for (int k = 0; k < 12; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "background/nolt_%02d.tga", k);
            tiles_[k] = resource.read(name).value_or("");
        }
    }
    Rgb at(int x, int y) const {
        const std::string& t = tiles_[(y / 256) * 4 + x / 256];
        const std::size_t off = 18 + (static_cast<std::size_t>(y % 256) * 256 + x % 256) * 3;
        if (t.size() < off + 3) return {-1, -1, -1};
        auto byte = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(t[i])); };
        return {byte(off + 2), byte(off + 1), byte(off)};
    }
    const std::string& tile(int k) const { return tiles_[k]; }

private:
    std::array<std::string, 12> tiles_;
};

struct Point {
    int x, y;
    Rgb expected;
};

// Away from the emblem: the same with and without it.
const Point kFixedPoints[] = {
    {0, 0, {21, 17, 16}},     {1, 1, {18, 14, 12}},      {64, 1, {23, 18, 16}},   {140, 90, {28, 19, 12}},
    {0, 767, {17, 19, 24}},   {1023, 767, {14, 16, 20}}, {78, 92, {255, 122, 0}}, {99, 100, {87, 49, 21}},
    {82, 650, {72, 42, 18}},  {82, 662, {136, 69, 8}},   {222, 662, {13, 15, 18}}, {87, 219, {255, 122, 0}},
    {88, 219, {20, 16, 14}},  {301, 651, {72, 42, 18}},
};

// Inside the emblem's square. The values with the emblem were worked out from
// the picture's own pixels: (210, 210) is (247, 133, 34, alpha 251), (200, 100)
// is (240, 92, 0, alpha 82), (35, 151) is (240, 92, 0, alpha 52).
struct EmblemPoint {
    int x, y;
    Rgb withEmblem;
    Rgb base;
};
const EmblemPoint kEmblemPoints[] = {
    {785, 385, {241, 129, 32}, {88, 38, 16}},
    {775, 275, {77, 32, 9}, {77, 34, 14}},
    {610, 326, {56, 25, 11}, {59, 28, 15}},
};

TEST(GenerateBackground, TilesAndLayoutWithoutTheEmblem) {
    TempDir resource;
    auto st = generateBackground(resource.path(), std::nullopt);
    ASSERT_TRUE(st) << st.error().message;

    Tiles tiles(resource);
    const std::string header("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x18\x20", 18);
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(tiles.tile(k).size(), kTileBytes);
        EXPECT_EQ(tiles.tile(k).substr(0, 18), header);
    }
    // Pixel (0, 0) comes right after the header, blue first.
    EXPECT_EQ(tiles.tile(0).substr(18, 3), std::string("\x10\x11\x15", 3));
    for (const auto& p : kFixedPoints) EXPECT_EQ(tiles.at(p.x, p.y), p.expected) << p.x << "," << p.y;
    for (const auto& p : kEmblemPoints) EXPECT_EQ(tiles.at(p.x, p.y), p.base) << p.x << "," << p.y;

    auto layout = resource.read("BackgroundLayout.txt");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->size(), 583u);
    EXPECT_EQ(*layout, testutil::kExpectedLayout);
}

TEST(GenerateBackground, WithTheEmblemAndByteIdenticalRunToRun) {
    const std::string png = emblemPng();
    ASSERT_FALSE(png.empty());
    TempDir first, second, plain;
    ASSERT_TRUE(generateBackground(first.path(), png));
    ASSERT_TRUE(generateBackground(second.path(), png));
    ASSERT_TRUE(generateBackground(plain.path(), std::nullopt));

    Tiles a(first), b(second), p(plain);
    for (const auto& pt : kFixedPoints) EXPECT_EQ(a.at(pt.x, pt.y), pt.expected) << pt.x << "," << pt.y;
    for (const auto& pt : kEmblemPoints) EXPECT_EQ(a.at(pt.x, pt.y), pt.withEmblem) << pt.x << "," << pt.y;
    int differing = 0;
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(a.tile(k), b.tile(k)) << "tiles differ between two runs";
        if (a.tile(k) != p.tile(k)) ++differing;
    }
    // The emblem (x 575..994, y 175..594) touches tiles 2, 3, 6, 7, 10 and 11 only.
    EXPECT_EQ(differing, 6);
    for (int k : {0, 1, 4, 5, 8, 9}) EXPECT_EQ(a.tile(k), p.tile(k)) << k;
}

TEST(GenerateBackground, UndecodableEmblemIsSkipped) {
    TempDir withJunk, plain;
    ASSERT_TRUE(generateBackground(withJunk.path(), std::string("\x89PNG\r\n\x1a\nnot really", 18)));
    ASSERT_TRUE(generateBackground(plain.path(), std::nullopt));
    Tiles a(withJunk), b(plain);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a.tile(k), b.tile(k)) << k;
}

TEST(GenerateBackground, LayoutGetsItsOneTimeBackup) {
    TempDir resource;
    resource.write("BackgroundLayout.txt", "the game's own layout");
    ASSERT_TRUE(generateBackground(resource.path(), std::nullopt));
    ASSERT_TRUE(generateBackground(resource.path(), std::nullopt));
    EXPECT_EQ(resource.read("BackgroundLayout.txt.nolt-backup"), "the game's own layout");
    EXPECT_EQ(resource.read("BackgroundLayout.txt"), testutil::kExpectedLayout);
}

TEST(GenerateBackground, UnwritableTileStopsBeforeTheLayout) {
    TempDir resource;
    resource.folder("background/nolt_05.tga");  // a folder where a tile goes
    auto st = generateBackground(resource.path(), std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_TRUE(resource.exists("background/nolt_04.tga"));
    EXPECT_FALSE(resource.exists("background/nolt_06.tga"));
    EXPECT_FALSE(resource.exists("BackgroundLayout.txt"));
}

// Compositing on a canvas set to known colours, checked against values worked
// out by hand.
TEST(Compositing, BlendFillRectAndEmblemAlpha) {
    Canvas canvas;
    auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* px = canvas.at(x, y);
        px[0] = r, px[1] = g, px[2] = b, px[3] = 7;
    };
    auto rgb = [&](int x, int y) {
        const std::uint8_t* px = canvas.at(x, y);
        return Rgb{px[0], px[1], px[2]};
    };
    auto alpha = [&](int x, int y) { return static_cast<int>(canvas.at(x, y)[3]); };

    // alpha 255 takes the colour exactly; alpha 0 keeps the old one, and either
    // way the stored alpha becomes 255.
    set(0, 0, 10, 20, 30);
    blend(canvas, 0, 0, 200, 100, 50, 255);
    EXPECT_EQ(rgb(0, 0), (Rgb{200, 100, 50}));
    set(1, 0, 10, 20, 30);
    blend(canvas, 1, 0, 200, 100, 50, 0);
    EXPECT_EQ(rgb(1, 0), (Rgb{10, 20, 30}));
    EXPECT_EQ(alpha(1, 0), 255);
    // 100 * (1 - 128/255) + 200 * 128/255 = 150.19...
    set(2, 0, 100, 0, 255);
    blend(canvas, 2, 0, 200, 255, 0, 128);
    EXPECT_EQ(rgb(2, 0), (Rgb{150, 128, 127}));
    // Outside the canvas nothing happens (and nothing crashes).
    blend(canvas, -1, 0, 1, 2, 3, 255);
    blend(canvas, 1024, 767, 1, 2, 3, 255);
    blend(canvas, 0, 768, 1, 2, 3, 255);

    // fillRect is clipped to the canvas; a zero or negative size draws nothing.
    set(1023, 767, 1, 1, 1);
    set(1022, 767, 1, 1, 1);
    fillRect(canvas, 1023, 767, 5, 5, 9, 9, 9, 255);
    EXPECT_EQ(rgb(1023, 767), (Rgb{9, 9, 9}));
    EXPECT_EQ(rgb(1022, 767), (Rgb{1, 1, 1}));
    set(0, 5, 1, 1, 1);
    fillRect(canvas, -3, 5, 4, 1, 9, 9, 9, 255);
    EXPECT_EQ(rgb(0, 5), (Rgb{9, 9, 9}));
    set(10, 10, 1, 1, 1);
    fillRect(canvas, 10, 10, 0, 3, 9, 9, 9, 255);
    fillRect(canvas, 10, 10, 3, -1, 9, 9, 9, 255);
    EXPECT_EQ(rgb(10, 10), (Rgb{1, 1, 1}));

    // The emblem's colour is premultiplied before blend weighs it again:
    // (255, 0, 0, alpha 128) gives component 128, then
    // 200 * (1 - 128/255) + 128 * 128/255 = 163.86.
    const std::uint8_t picture[] = {255, 0, 0, 128, 50, 60, 70, 0};
    set(100, 200, 200, 100, 50);
    set(101, 200, 200, 100, 50);
    drawEmblem(canvas, picture, 2, 1, 100, 200);
    EXPECT_EQ(rgb(100, 200), (Rgb{163, 49, 24}));
    EXPECT_EQ(rgb(101, 200), (Rgb{200, 100, 50})) << "a fully transparent pixel changes nothing";
    EXPECT_EQ(alpha(101, 200), 7);
}

TEST(WriteTGA, RegionRowsTopFirstInBlueGreenRed) {
    Canvas canvas;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* px = canvas.at(500 + x, 300 + y);
            px[0] = static_cast<std::uint8_t>(10 * x + y), px[1] = 100, px[2] = 200, px[3] = 255;
        }
    TempDir dir;
    ASSERT_TRUE(writeTGA(dir.at("t.tga"), canvas, 500, 300, 3, 2));
    const std::string expected = std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\x00\x02\x00\x18\x20", 18) +
                                 std::string("\xC8\x64\x00\xC8\x64\x0A\xC8\x64\x14", 9) +
                                 std::string("\xC8\x64\x01\xC8\x64\x0B\xC8\x64\x15", 9);
    EXPECT_EQ(dir.read("t.tga"), expected);
}

}  // namespace
}  // namespace nolt::installer
