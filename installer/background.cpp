/*
 * Paints one picture into an in-memory Canvas, then saves it as square tiles and a text that
 * places them. generateBackground() drives the run: paintBackground() lays down the base, the
 * emblem and the bars in that order, and the last two mix over what is already there through
 * blend(). The tile files and the layout text number their squares with the same row-by-row
 * formula and tileName(), so a change to one must be made in the other.
 */
#include "installer/background.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/embed/embed.h"
#include "core/files/backup.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace nolt::installer {

namespace {

constexpr int kEmblemLeft = 575;
constexpr int kEmblemTop = 175;
// Must divide both canvas sides evenly: 1024 / 256 gives 4 columns and 768 / 256 gives 3 rows.
// With a remainder the integer divisions further down would drop the right or bottom strip.
constexpr int kTile = 256;

struct Bar {
    int x, y, width, height;
    std::uint8_t red, green, blue, alpha;
};

constexpr Bar kBars[] = {
    {78, 92, 10, 128, 255, 122, 0, 255},
    {98, 92, 2, 128, 87, 49, 21, 255},
    {82, 650, 220, 2, 72, 42, 18, 255},
    {82, 662, 140, 2, 255, 122, 0, 130},
};

// Clamps before the cast because converting a double outside the range of the byte type is
// undefined.
std::uint8_t channel(double v) {
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<std::uint8_t>(v);  // truncation toward zero
}

}  // namespace

// The two weights add up to one, so the result stays within 0 to 255 without a clamp. The fraction
// is cut off: 12 under 255 at alpha 130 gives 5.88 + 130 = 135.88, stored as 135. Alpha 255
// replaces the colour outright.
void blend(Canvas& canvas, int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
           std::uint8_t alpha) {
    if (x < 0 || y < 0 || x >= Canvas::kWidth || y >= Canvas::kHeight) return;
    const double a = alpha / 255.0;
    std::uint8_t* p = canvas.at(x, y);
    const std::uint8_t src[3] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        const double mixed = (p[i] * (1 - a)) + (src[i] * a);
        p[i] = static_cast<std::uint8_t>(mixed);
    }
    p[3] = 255;
}

void fillRect(Canvas& canvas, int x, int y, int width, int height, std::uint8_t red,
              std::uint8_t green, std::uint8_t blue, std::uint8_t alpha) {
    if (width <= 0 || height <= 0) return;
    // A rectangle wholly outside the canvas ends up with its start at or past its end, so the
    // loops do not run.
    const int y0 = std::max(y, 0), y1 = std::min(y + height, Canvas::kHeight);
    const int x0 = std::max(x, 0), x1 = std::min(x + width, Canvas::kWidth);
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) blend(canvas, xx, yy, red, green, blue, alpha);
}

void paintBase(Canvas& canvas) {
    for (int y = 0; y < Canvas::kHeight; ++y) {
        const double t = y / 767.0;
        for (int x = 0; x < Canvas::kWidth; ++x) {
            // Distance from the glow's centre (790, 350), scaled so that 1 is the edge of an
            // ellipse with radii 430 and 360. The glow fades linearly to nothing there: at x =
            // 1005, y = 350 the distance is 0.5, g1 is 0.17 and red gains 43.35.
            const double a1 = (y - 350) / 360.0, b1 = (x - 790) / 430.0;
            const double d1 = std::sqrt(a1 * a1 + b1 * b1);
            const double g1 = std::max(0.0, 1 - d1) * 0.34;
            const double a2 = (y - 90) / 320.0, b2 = (x - 140) / 420.0;
            const double d2 = std::sqrt(a2 * a2 + b2 * b2);
            const double g2 = std::max(0.0, 1 - d2) * 0.08;
            // The grouping is part of the result: adding doubles in another order can change the
            // last bit, and with it the truncated byte.
            double red = ((7 + 7 * t) + 255 * g1) + 255 * g2;
            double green = ((7 * t + 9) + 86 * g1) + 122 * g2;
            double blue = 8 * t + 12;
            // A crossing of two grid lines is brightened once, not twice.
            if (x % 64 == 0 || y % 64 == 0) {
                red += 3;
                green += 3;
                blue += 4;
            }
            std::uint8_t* p = canvas.at(x, y);
            p[0] = channel(red);
            p[1] = channel(green);
            p[2] = channel(blue);
            p[3] = 255;
        }
    }
}

void drawEmblem(Canvas& canvas, const std::uint8_t* rgba, int width, int height, int left, int top) {
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const std::uint8_t* s = rgba + (static_cast<std::size_t>(py) * width + px) * 4;
            const unsigned a = s[3];
            if (a == 0) continue;
            // Premultiplied in 16 bits, high byte kept: the colour enters weighted by
            // alpha here and again in blend(), which darkens the soft edges.
            std::uint8_t c[3];
            for (int i = 0; i < 3; ++i) {
                // Example: colour 200 at alpha 128 gives c16 = 25800 and a stored 100, which
                // blend() then weights by 128/255 again. At alpha 255 the colour comes through
                // unchanged.
                const unsigned c16 = (s[i] * 257u * a) / 255u;
                c[i] = static_cast<std::uint8_t>(c16 / 256u);
            }
            blend(canvas, left + px, top + py, c[0], c[1], c[2], static_cast<std::uint8_t>(a));
        }
    }
}

void drawAccentBars(Canvas& canvas) {
    for (const Bar& b : kBars) fillRect(canvas, b.x, b.y, b.width, b.height, b.red, b.green, b.blue, b.alpha);
}

Canvas paintBackground(std::optional<std::string_view> emblemPng) {
    Canvas canvas;
    paintBase(canvas);
    // The decoder takes the length as an int, hence the upper limit.
    if (emblemPng && !emblemPng->empty() && emblemPng->size() <= 0x7fffffff) {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(emblemPng->data()),
                                                static_cast<int>(emblemPng->size()), &w, &h, &n, 4);
        // Null means the PNG could not be decoded; the picture then goes on without an emblem.
        // Otherwise the pixels are owned here and must be freed, and the requested 4 channels
        // match the RGBA layout drawEmblem() steps through.
        if (pixels) {
            drawEmblem(canvas, pixels, w, h, kEmblemLeft, kEmblemTop);
            stbi_image_free(pixels);
        }
    }
    drawAccentBars(canvas);
    return canvas;
}

// The region must lie inside the canvas, since at() does not check its arguments.
std::string tgaBytes(const Canvas& canvas, int x, int y, int width, int height) {
    std::string out(18, '\0');
    out[2] = 2;  // uncompressed true-colour
    // Sizes are stored low byte first: 256 becomes 0 then 1.
    out[12] = static_cast<char>(width & 0xff);
    out[13] = static_cast<char>((width >> 8) & 0xff);
    out[14] = static_cast<char>(height & 0xff);
    out[15] = static_cast<char>((height >> 8) & 0xff);
    out[16] = 24;
    out[17] = 0x20;  // first row at the top
    out.reserve(18 + static_cast<std::size_t>(width) * height * 3);
    for (int yy = y; yy < y + height; ++yy) {
        for (int xx = x; xx < x + width; ++xx) {
            const std::uint8_t* p = canvas.at(xx, yy);
            // TGA stores blue, green, red; the canvas alpha is left out.
            out.push_back(static_cast<char>(p[2]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[0]));
        }
    }
    return out;
}

Status writeTGA(const std::string& path, const Canvas& canvas, int x, int y, int width, int height) {
    return fs::writeFile(path, tgaBytes(canvas, x, y, width, height), 0644);
}

namespace {

constexpr int kTileRows = Canvas::kHeight / kTile;
constexpr int kTileColumns = Canvas::kWidth / kTile;

std::string tileName(int k) {
    char name[32];
    std::snprintf(name, sizeof name, "nolt_%02d.tga", k);
    return name;
}

}  // namespace

std::string installerLayoutText() {
    char line[128];
    std::snprintf(line, sizeof line, "resolution %d %d\r\n", Canvas::kWidth, Canvas::kHeight);
    std::string text = line;
    for (int r = 0; r < kTileRows; ++r) {
        for (int c = 0; c < kTileColumns; ++c) {
            // Row 1, column 2 gives tile 6, placed at 512 256.
            std::snprintf(line, sizeof line, "resource/background/%s scaled %d %d\r\n",
                          tileName(kTileColumns * r + c).c_str(), kTile * c, kTile * r);
            text += line;
        }
    }
    return text;
}

Status generateBackground(const std::string& resourceDir) {
    return generateBackground(resourceDir, embedded::file("payload/NoltCS-N-bg.png"));
}

Status generateBackground(const std::string& resourceDir, std::optional<std::string_view> emblemPng) {
    const std::string background = paths::join(resourceDir, "background");
    if (auto st = fs::makeDirs(background, 0755); !st) return st;
    const std::string layout = paths::join(resourceDir, "BackgroundLayout.txt");
    backupFile(layout);

    const Canvas canvas = paintBackground(emblemPng);
    for (int r = 0; r < kTileRows; ++r) {
        for (int c = 0; c < kTileColumns; ++c) {
            const std::string tile = paths::join(background, tileName(kTileColumns * r + c));
            // A failed tile ends the run with the earlier tiles already written but the layout not
            // yet rewritten, because the layout comes last.
            if (auto st = writeTGA(tile, canvas, kTile * c, kTile * r, kTile, kTile); !st) return st;
        }
    }
    return fs::writeFile(layout, installerLayoutText(), 0644);
}

}  // namespace nolt::installer
