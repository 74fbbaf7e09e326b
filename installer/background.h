// The installer's generated main-menu background: a 1024 x 768 picture painted
// in memory (gradient, two glows, grid, the emblem, accent bars), cut into
// twelve 256 x 256 TGA tiles plus the BackgroundLayout.txt that places them.
// The arithmetic is fixed (IEEE double, fixed order), so the same emblem always
// gives byte-identical tiles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::installer {

struct Canvas {
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;
    std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(kWidth * kHeight * 4, 0);

    std::uint8_t* at(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4]; }
    const std::uint8_t* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4]; }
};

// Mixes one colour into one pixel; points outside the canvas are left alone.
void blend(Canvas& canvas, int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
           std::uint8_t alpha);
// Blends one colour into every pixel of the rectangle, clipped to the canvas.
void fillRect(Canvas& canvas, int x, int y, int width, int height, std::uint8_t red,
              std::uint8_t green, std::uint8_t blue, std::uint8_t alpha);

// The base pass: gradient, glows and grid over every pixel.
void paintBase(Canvas& canvas);
// Composites a decoded emblem (straight RGBA) with its top-left corner at (left, top).
void drawEmblem(Canvas& canvas, const std::uint8_t* rgba, int width, int height, int left, int top);
// The four accent bars, in order.
void drawAccentBars(Canvas& canvas);
// The whole picture; the emblem PNG is skipped silently when absent or undecodable.
Canvas paintBackground(std::optional<std::string_view> emblemPng);

// The bytes of an uncompressed 24-bit TGA of a canvas region, top row first, no footer.
std::string tgaBytes(const Canvas& canvas, int x, int y, int width, int height);
Status writeTGA(const std::string& path, const Canvas& canvas, int x, int y, int width, int height);

// The layout text naming nolt_00.tga .. nolt_11.tga (583 bytes).
std::string installerLayoutText();

// Paints the background and writes resource\background\nolt_NN.tga and
// resource\BackgroundLayout.txt (after its one-time backup). The emblem comes
// from the installer's payload unless given.
Status generateBackground(const std::string& resourceDir);
Status generateBackground(const std::string& resourceDir, std::optional<std::string_view> emblemPng);

}  // namespace nolt::installer
