// Format checks of the committed artwork: the files the installer carries and
// the launcher's background, read from the source tree.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace {

using Bytes = std::string;

// An unset variable fails the test but still returns a usable path, so the reads that follow
// report which files they missed.
std::string sourceDir() {
    const char* s = std::getenv("NOLT_SOURCE_DIR");
    EXPECT_NE(s, nullptr);
    return s ? s : ".";
}

// A file that cannot be opened is a non-fatal failure and gives an empty string, so callers that
// index into the result check its size first or rely on at() to throw.
Bytes readFile(const std::string& relative) {
    std::string path = sourceDir() + "/" + relative;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The cast keeps bytes from 0x80 up positive where char is signed; otherwise 0xFF would widen to
// -1 and spoil the sums below. A position past the end throws.
unsigned u8(const Bytes& b, size_t at) { return static_cast<unsigned char>(b.at(at)); }
unsigned le16(const Bytes& b, size_t at) { return u8(b, at) | u8(b, at + 1) << 8; }
uint32_t le32(const Bytes& b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
// The top byte is widened to an unsigned type before the shift by 24, so a value of 0x80 or more
// does not land in a sign bit. Bytes 00 00 01 A4 give 420.
uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(u8(b, at)) << 24 | u8(b, at + 1) << 16 | u8(b, at + 2) << 8 | u8(b, at + 3);
}

struct PngHeader {
    uint32_t width = 0, height = 0;
    unsigned depth = 0, colourType = 0, interlace = 0;
};

// The IHDR chunk, which a PNG must carry first, right after the signature.
PngHeader pngHeader(const Bytes& png) {
    PngHeader h;
    const Bytes signature("\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(png.substr(0, 8), signature);
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // 29 bytes reach through the last header field: 8 of signature, 4 of chunk length, 4 of chunk
    // type and 13 of IHDR data. The data therefore starts at 16. A shorter file returns the zeroed
    // header, which fails the callers' checks.
    if (png.size() < 29) return h;
    h.width = be32(png, 16);
    h.height = be32(png, 20);
    h.depth = u8(png, 24);
    h.colourType = u8(png, 25);
    h.interlace = u8(png, 28);
    return h;
}

struct Rgba {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    // Four bytes a pixel, rows from the top without padding: in a 256 wide image at(1, 2) starts
    // at byte (2 * 256 + 1) * 4 = 2052.
    const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

Rgba decode(const Bytes& png) {
    Rgba img;
    int comp = 0;
    // The final 4 asks for RGBA whatever the file holds, which is what the stride in Rgba::at
    // relies on; comp only receives the file's own channel count.
    unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                static_cast<int>(png.size()), &img.w, &img.h, &comp, 4);
    EXPECT_NE(data, nullptr) << stbi_failure_reason();
    // The pixels are copied because the buffer belongs to stb_image and has to be given back to
    // it. After a failed decode px stays empty.
    if (data) {
        img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
        stbi_image_free(data);
    }
    return img;
}

std::string tileName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "nolt6_%02d.tga", k);
    return name;
}

// The launcher's 1024 x 768 picture put together from its twelve tiles, RGB,
// top row first.
struct Picture {
    std::vector<std::array<int, 3>> px = std::vector<std::array<int, 3>>(1024 * 768);
    const std::array<int, 3>& at(int x, int y) const { return px[static_cast<size_t>(y) * 1024 + x]; }
};

Picture assemble() {
    Picture pic;
    for (int k = 0; k < 12; ++k) {
        Bytes tga = readFile("launcher/ui/" + tileName(k));
        // 18 bytes of header, 256 * 256 * 3 = 196608 of pixels and 26 of footer. A tile of another
        // size is left out and its square stays black.
        if (tga.size() != 196652) continue;
        // Tiles are numbered along the rows, four to a row: tile 6 has column 2 and row 1, so its
        // upper left corner is at (512, 256).
        int x0 = 256 * (k % 4), y0 = 256 * (k / 4);
        for (int stored = 0; stored < 256; ++stored) {
            int y = y0 + 255 - stored;  // bottom row first
            for (int x = 0; x < 256; ++x) {
                size_t at = 18 + (static_cast<size_t>(stored) * 256 + x) * 3;
                // TGA stores blue, green, red; the order is turned round here to give RGB.
                pic.px[static_cast<size_t>(y) * 1024 + x0 + x] = {static_cast<int>(u8(tga, at + 2)),
                                                                   static_cast<int>(u8(tga, at + 1)),
                                                                   static_cast<int>(u8(tga, at))};
            }
        }
    }
    return pic;
}

bool isOrange(const std::array<int, 3>& p) { return p[0] > 180 && p[1] > 60 && p[1] < 170 && p[2] < 60; }
bool isLight(const std::array<int, 3>& p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; }

// The right and lower bounds are not included, and each match adds 1 because a bool converts to 0
// or 1.
int count(const Picture& pic, int x0, int y0, int x1, int y1, bool (*pred)(const std::array<int, 3>&)) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += pred(pic.at(x, y));
    return n;
}

}  // namespace

TEST(Artwork, LayoutIsTheExactText) {
    std::string expected = "resolution 1024 768\r\n";
    for (int k = 0; k < 12; ++k) {
        expected += "resource/background/" + tileName(k) + " scaled " + std::to_string(256 * (k % 4)) + " " +
                    std::to_string(256 * (k / 4)) + "\r\n";
    }
    Bytes layout = readFile("launcher/ui/BackgroundLayout.txt");
    // 21 bytes for the first line, then twelve lines of 43 fixed bytes plus their coordinate
    // digits: 21 + 516 + 58 = 595. Changing the tile names or positions changes this number.
    EXPECT_EQ(layout.size(), 595u);
    EXPECT_EQ(layout, expected);
    EXPECT_NE(layout.find("\r\nresource/background/nolt6_04.tga scaled 0 256\r\n"), std::string::npos);
    EXPECT_TRUE(layout.ends_with("\r\nresource/background/nolt6_11.tga scaled 768 512\r\n"));
}

TEST(Artwork, TilesHaveHeaderPixelsAndFooter) {
    // The explicit length is needed because the text holds zero bytes, at which a plain C string
    // would end. Width and height are stored low byte first, so 00 01 is 256, and 0x18 is 24 bits
    // a pixel.
    const Bytes header("\0\0\x02\0\0\0\0\0" "\0\0\0\0" "\0\x01\0\x01" "\x18\0", 18);
    const Bytes footer("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);
    std::vector<Bytes> tiles;
    for (int k = 0; k < 12; ++k) {
        Bytes tga = readFile("launcher/ui/" + tileName(k));
        // Fatal on purpose of order: substr below would throw for a file shorter than 196626
        // bytes, the point where the pixels end and the footer starts.
        ASSERT_EQ(tga.size(), 196652u) << tileName(k);
        EXPECT_EQ(tga.substr(0, 18), header) << tileName(k);
        EXPECT_EQ(tga.substr(196626), footer) << tileName(k);
        // Each tile is compared with all earlier ones, so a tile saved under two numbers is found.
        for (const Bytes& other : tiles) EXPECT_NE(other, tga) << tileName(k) << " repeats a tile";
        tiles.push_back(tga);
    }
}

TEST(Artwork, TilesShowThePictureTheRightWayUp) {
    Picture pic = assemble();
    // Dark background: the middle of the left side.
    const auto& bg = pic.at(300, 420);
    // The three channels together, so an average below 40 each.
    EXPECT_LT(bg[0] + bg[1] + bg[2], 120);
    // The orange bar at the upper left, beside the product name.
    EXPECT_TRUE(isOrange(pic.at(82, 100)));
    EXPECT_TRUE(isOrange(pic.at(82, 210)));
    // The bar has to end somewhere between rows 210 and 240.
    EXPECT_FALSE(isOrange(pic.at(82, 240)));
    // Light text right of the bar (name) and at the lower left (nickname), none
    // in the empty band between them.
    EXPECT_GT(count(pic, 110, 95, 600, 180, isLight), 2000);
    EXPECT_GT(count(pic, 78, 590, 380, 645, isLight), 1000);
    EXPECT_EQ(count(pic, 78, 300, 500, 500, isLight), 0);
    // The emblem on the right is large and orange; the left half holds little orange.
    EXPECT_GT(count(pic, 560, 160, 1010, 640, isOrange), 30000);
    // 500 of the 512 * 320 = 163840 pixels looked at, about 0.3 percent.
    EXPECT_LT(count(pic, 0, 240, 512, 560, isOrange), 500);
}

TEST(Artwork, EveryTileCarriesTheGridInPlace) {
    // The fine grid runs along every 32nd row and column of the picture: there
    // a pixel is brighter than both neighbours across the line far more often
    // than halfway between two lines. A tile stored upside down or mirrored
    // would move its lines off that beat.
    Picture pic = assemble();
    // A plain sum of the channels is enough, since the values are only compared with each other.
    auto lum = [&](int x, int y) {
        const auto& p = pic.at(x, y);
        return p[0] + p[1] + p[2];
    };
    // True when the pixel is strictly brighter than both neighbours across the line: above and
    // below for a row, left and right for a column. Pixels on the picture's outer border lack one
    // neighbour and give false.
    auto ridgeAcross = [&](int x, int y, bool row) {
        if (row) return y > 0 && y < 767 && lum(x, y) > lum(x, y - 1) && lum(x, y) > lum(x, y + 1);
        return x > 0 && x < 1023 && lum(x, y) > lum(x - 1, y) && lum(x, y) > lum(x + 1, y);
    };
    for (int k = 0; k < 12; ++k) {
        SCOPED_TRACE(tileName(k));
        int x0 = 256 * (k % 4), y0 = 256 * (k / 4);
        for (bool row : {true, false}) {
            // Each counter looks at 8 lines of 256 pixels, 2048 places in all, so the first check
            // below asks for about a fifth of them.
            int onLine = 0, between = 0;
            for (int g = 0; g < 8; ++g)
                for (int t = 0; t < 256; ++t) {
                    // Line 0 of the picture's first row and column has no outer neighbour.
                    int a = 32 * g + (g == 0 && (row ? y0 : x0) == 0 ? 32 : 0);
                    onLine += row ? ridgeAcross(x0 + t, y0 + a, true) : ridgeAcross(x0 + a, y0 + t, false);
                    between += row ? ridgeAcross(x0 + t, y0 + 32 * g + 16, true)
                                   : ridgeAcross(x0 + 32 * g + 16, y0 + t, false);
                }
            EXPECT_GT(onLine, 400) << (row ? "rows" : "columns");
            EXPECT_GT(onLine, 4 * between) << (row ? "rows" : "columns");
        }
    }
}

TEST(Artwork, TilesJoinWithoutSeams) {
    // Across every tile edge the picture changes no more than it does between
    // the neighbouring rows or columns on either side.
    Picture pic = assemble();
    // 0 for equal colours, 765 between black and white.
    auto diff = [](const std::array<int, 3>& a, const std::array<int, 3>& b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    };
    for (int edge : {256, 512, 768}) {
        long across = 0, before = 0, after = 0;
        for (int y = 0; y < 768; ++y) {
            // For edge 256 this compares columns 255 and 256, the two sides of the seam; before
            // takes 254 and 255, after takes 256 and 257, each pair inside one tile.
            across += diff(pic.at(edge - 1, y), pic.at(edge, y));
            before += diff(pic.at(edge - 2, y), pic.at(edge - 1, y));
            after += diff(pic.at(edge, y), pic.at(edge + 1, y));
        }
        // The added 768 allows one step of difference per row, so flat areas, where before and
        // after are near 0, do not fail on rounding.
        EXPECT_LE(across, 2 * std::max(before, after) + 768) << "column " << edge;
    }
    // Two edges only, as the picture is three tiles high; the slack below is 1024, one step per
    // column.
    for (int edge : {256, 512}) {
        long across = 0, before = 0, after = 0;
        for (int x = 0; x < 1024; ++x) {
            across += diff(pic.at(x, edge - 1), pic.at(x, edge));
            before += diff(pic.at(x, edge - 2), pic.at(x, edge - 1));
            after += diff(pic.at(x, edge), pic.at(x, edge + 1));
        }
        EXPECT_LE(across, 2 * std::max(before, after) + 1024) << "row " << edge;
    }
}

TEST(Artwork, AvatarIsA256PixelRgbaPng) {
    Bytes png = readFile("installer/payload/NoltCS-avatar.png");
    PngHeader h = pngHeader(png);
    EXPECT_EQ(h.width, 256u);
    EXPECT_EQ(h.height, 256u);
    EXPECT_EQ(h.depth, 8u);
    // Colour type 6 is red, green and blue with an alpha channel; the corner checks below need
    // that alpha.
    EXPECT_EQ(h.colourType, 6u);
    Rgba img = decode(png);
    ASSERT_EQ(img.w, 256);
    // A rounded tile: clear corners, opaque middle.
    EXPECT_EQ(img.at(0, 0)[3], 0);
    EXPECT_EQ(img.at(255, 255)[3], 0);
    EXPECT_EQ(img.at(128, 128)[3], 255);
}

TEST(Artwork, EmblemIsMostlyClearAndPartlyTransparentWhereVisible) {
    Bytes png = readFile("installer/payload/NoltCS-N-bg.png");
    PngHeader h = pngHeader(png);
    EXPECT_EQ(h.width, 420u);
    EXPECT_EQ(h.height, 420u);
    EXPECT_EQ(h.depth, 8u);
    EXPECT_EQ(h.colourType, 6u);
    EXPECT_EQ(h.interlace, 0u);
    Rgba img = decode(png);
    ASSERT_EQ(img.w, 420);
    ASSERT_EQ(img.h, 420);
    long clear = 0, partial = 0, visible = 0;
    double red = 0, green = 0, blue = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const unsigned char* p = img.at(x, y);
            // Fully clear pixels are left out of the colour sums, since whatever colour they store
            // is never seen.
            if (p[3] == 0) {
                ++clear;
                continue;
            }
            ++visible;
            partial += p[3] < 255;
            red += p[0];
            green += p[1];
            blue += p[2];
        }
    double clearShare = double(clear) / (420 * 420);
    // With 176400 pixels in all, the clear ones must number between 105840 and 127008.
    EXPECT_GT(clearShare, 0.60);
    EXPECT_LT(clearShare, 0.72);
    // Fatal, because the averages below divide by visible.
    ASSERT_GT(visible, 0);
    EXPECT_GT(double(partial) / visible, 0.95);
    // Orange where it shows.
    EXPECT_GT(red / visible, 200);
    // Sums over the same pixels compare like averages: with a mean red of 240 the mean green must
    // stay under 160, and blue under half of green.
    EXPECT_GT(red, 1.5 * green);
    EXPECT_GT(green, 2 * blue);
    // The mark sits in the middle; the corners are clear.
    EXPECT_EQ(img.at(0, 0)[3], 0);
    EXPECT_EQ(img.at(419, 419)[3], 0);
}

TEST(Artwork, IconHoldsSevenPngImagesTheLargestBeingTheAvatar) {
    Bytes ico = readFile("installer/payload/NoltCS.ico");
    Bytes avatar = readFile("installer/payload/NoltCS-avatar.png");
    // An icon file starts with a 6-byte header and one 16-byte entry per image, here 118 bytes;
    // the loop reads all seven entries.
    ASSERT_GE(ico.size(), 6u + 7 * 16);
    EXPECT_EQ(le16(ico, 0), 0u);  // reserved
    EXPECT_EQ(le16(ico, 2), 1u);  // icon, not cursor
    ASSERT_EQ(le16(ico, 4), 7u);
    const unsigned sizes[] = {16, 24, 32, 48, 64, 128, 256};
    // The first image must start right after the entries, at 118, and each later one where the
    // image before it ends.
    uint32_t expectedOffset = 6 + 7 * 16;
    for (int i = 0; i < 7; ++i) {
        size_t e = 6 + 16 * i;
        unsigned size = sizes[i];
        SCOPED_TRACE(size);
        EXPECT_EQ(u8(ico, e), size % 256);  // 0 stands for 256
        EXPECT_EQ(u8(ico, e + 1), size % 256);
        EXPECT_EQ(u8(ico, e + 2), 0u);
        EXPECT_EQ(u8(ico, e + 3), 0u);
        EXPECT_EQ(le16(ico, e + 4), 1u);
        EXPECT_EQ(le16(ico, e + 6), 32u);
        // Each entry gives its image's byte length at offset 8 and its position in the file at
        // offset 12.
        uint32_t length = le32(ico, e + 8), offset = le32(ico, e + 12);
        EXPECT_EQ(offset, expectedOffset);
        ASSERT_LE(static_cast<size_t>(offset) + length, ico.size());
        // Continues from the offset that was read, so one misplaced image does not make all the
        // later ones fail too.
        expectedOffset = offset + length;
        Bytes png = ico.substr(offset, length);
        PngHeader h = pngHeader(png);
        EXPECT_EQ(h.width, size);
        EXPECT_EQ(h.height, size);
        EXPECT_EQ(h.depth, 8u);
        EXPECT_EQ(h.colourType, 6u);
        EXPECT_EQ(decode(png).w, static_cast<int>(size));
        if (size == 256) {
            // Compared as a bool, so a mismatch prints the short message and not the bytes of both
            // images.
            EXPECT_TRUE(png == avatar) << "the 256 pixel image is not the avatar";
        }
    }
    // The last image must end exactly at the end of the file, with nothing after it.
    EXPECT_EQ(expectedOffset, ico.size());
}
