// nolt_artwork: paints the product's pictures and writes them, in the formats
// the programs and the game expect, into a source tree:
//   installer/payload/NoltCS-avatar.png   256 x 256 RGBA avatar
//   installer/payload/NoltCS-N-bg.png     420 x 420 emblem, mostly transparent
//   installer/payload/NoltCS.ico          16..256 px, PNG-compressed entries
//   launcher/ui/BackgroundLayout.txt      the launcher's tile layout
//   launcher/ui/nolt6_00.tga .. 11.tga    the launcher's 1024 x 768 background
//
// Everything is computed from fixed geometry, so two runs give the same bytes:
// no clocks, no randomness, and PNGs carry no time or text chunks.
//
// Usage: nolt_artwork <output root> [--fonts <folder>] [--preview <folder>]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "core/text/text.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Colour {
    double r, g, b;  // 0..255
};

constexpr Colour kOrange{255, 122, 0};
constexpr Colour kOrangeLight{255, 178, 72};
constexpr Colour kOrangeDeep{240, 92, 0};
constexpr Colour kText{236, 239, 243};
constexpr Colour kTextDim{151, 160, 173};

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A picture in premultiplied floating point, painted back to front with "over".
struct Layer {
    int w = 0, h = 0;
    std::vector<double> px;  // r, g, b premultiplied (0..255) and alpha (0..1)

    Layer(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0.0) {}

    void over(int x, int y, Colour c, double a) {
        if (x < 0 || y < 0 || x >= w || y >= h || a <= 0) return;
        a = std::min(a, 1.0);
        double* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = p[0] * (1 - a) + c.r * a;
        p[1] = p[1] * (1 - a) + c.g * a;
        p[2] = p[2] * (1 - a) + c.b * a;
        p[3] = p[3] * (1 - a) + a;
    }

    void fill(int x0, int y0, int width, int height, Colour c, double a) {
        for (int y = y0; y < y0 + height; ++y)
            for (int x = x0; x < x0 + width; ++x) over(x, y, c, a);
    }

    // Straight 8-bit RGBA; a pixel whose alpha rounds to 0 is stored all zero.
    Bytes rgba() const {
        Bytes out(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            const double* p = &px[i * 4];
            int a8 = static_cast<int>(std::lround(clamp01(p[3]) * 255));
            if (a8 == 0) continue;
            for (int c = 0; c < 3; ++c) {
                double v = p[c] / p[3];
                out[i * 4 + c] = static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
            out[i * 4 + 3] = static_cast<unsigned char>(a8);
        }
        return out;
    }
};

// A coverage mask (0..1) the size of a layer, for text and its glow.
struct Mask {
    int w, h;
    std::vector<double> v;
    Mask(int width, int height) : w(width), h(height), v(static_cast<size_t>(width) * height, 0.0) {}
    double& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    double get(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return v[static_cast<size_t>(y) * w + x];
    }
};

// Three passes of a box filter: close enough to a Gaussian for a glow.
Mask blurred(const Mask& m, int radius) {
    Mask a = m;
    Mask b(m.w, m.h);
    double n = 2.0 * radius + 1;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                double s = 0;
                for (int k = -radius; k <= radius; ++k) s += a.get(x + k, y);
                b.at(x, y) = s / n;
            }
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                double s = 0;
                for (int k = -radius; k <= radius; ++k) s += b.get(x, y + k);
                a.at(x, y) = s / n;
            }
    }
    return a;
}

void paintMask(Layer& l, const Mask& m, Colour c, double alpha) {
    for (int y = 0; y < l.h; ++y)
        for (int x = 0; x < l.w; ++x) {
            double a = m.get(x, y) * alpha;
            if (a > 0) l.over(x, y, c, a);
        }
}

// ---- Text -----------------------------------------------------------------

struct Font {
    std::vector<unsigned char> data;
    stbtt_fontinfo info{};
    bool ok = false;
};

bool loadFont(Font& f, const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    f.data.assign(std::istreambuf_iterator<char>(in), {});
    f.ok = !f.data.empty() && stbtt_InitFont(&f.info, f.data.data(), stbtt_GetFontOffsetForIndex(f.data.data(), 0));
    return f.ok;
}

std::vector<int> codepoints(std::string_view utf8) {
    std::vector<int> out;
    for (size_t i = 0; i < utf8.size();) {
        const nolt::text::Decoded d = nolt::text::decode(utf8, i);
        out.push_back(static_cast<int>(d.cp));
        i += d.length;
    }
    return out;
}

double textWidth(const Font& f, std::string_view text, double pxHeight) {
    float scale = stbtt_ScaleForPixelHeight(&f.info, static_cast<float>(pxHeight));
    std::vector<int> cps = codepoints(text);
    double x = 0;
    for (size_t i = 0; i < cps.size(); ++i) {
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&f.info, cps[i], &adv, &lsb);
        x += adv * scale;
        if (i + 1 < cps.size()) x += scale * stbtt_GetCodepointKernAdvance(&f.info, cps[i], cps[i + 1]);
    }
    return x;
}

// Adds the coverage of `text` to `m`, starting at pen x with the baseline at y.
// Returns the pen position after the text.
double addText(Mask& m, const Font& f, std::string_view text, double pxHeight, double x, double baseline,
               double tracking = 0) {
    float scale = stbtt_ScaleForPixelHeight(&f.info, static_cast<float>(pxHeight));
    std::vector<int> cps = codepoints(text);
    for (size_t i = 0; i < cps.size(); ++i) {
        double fx = std::floor(x);
        float shift = static_cast<float>(x - fx);
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBoxSubpixel(&f.info, cps[i], scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0) {
            std::vector<unsigned char> glyph(static_cast<size_t>(gw) * gh);
            stbtt_MakeCodepointBitmapSubpixel(&f.info, glyph.data(), gw, gh, gw, scale, scale, shift, 0, cps[i]);
            int bx = static_cast<int>(fx) + x0;
            int by = static_cast<int>(std::lround(baseline)) + y0;
            for (int gy = 0; gy < gh; ++gy)
                for (int gx = 0; gx < gw; ++gx) {
                    int px = bx + gx, py = by + gy;
                    if (px < 0 || py < 0 || px >= m.w || py >= m.h) continue;
                    double& dst = m.at(px, py);
                    dst = std::min(1.0, dst + glyph[static_cast<size_t>(gy) * gw + gx] / 255.0);
                }
        }
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&f.info, cps[i], &adv, &lsb);
        x += adv * scale + tracking;
        if (i + 1 < cps.size()) x += scale * stbtt_GetCodepointKernAdvance(&f.info, cps[i], cps[i + 1]);
    }
    return x;
}

// Text with an optional soft glow of the given colour behind it.
void drawText(Layer& l, const Font& f, std::string_view text, double pxHeight, double x, double baseline, Colour c,
              double alpha, Colour glow = {}, double glowAlpha = 0, int glowRadius = 0) {
    Mask m(l.w, l.h);
    addText(m, f, text, pxHeight, x, baseline);
    if (glowAlpha > 0) paintMask(l, blurred(m, glowRadius), glow, glowAlpha);
    paintMask(l, m, c, alpha);
}

// ---- The "N" mark -----------------------------------------------------------

struct Vec {
    double x, y;
};

double segmentDistance(Vec p, Vec a, Vec b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double t = clamp01(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy));
    double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Signed distance to a simple polygon: the exact distance to its outline,
// negative inside (even-odd rule).
double polygonDistance(Vec p, const std::vector<Vec>& poly) {
    double d = 1e9;
    bool inside = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        Vec a = poly[j], b = poly[i];
        d = std::min(d, segmentDistance(p, a, b));
        if ((b.y > p.y) != (a.y > p.y) && p.x < (a.x - b.x) * (p.y - b.y) / (a.y - b.y) + b.x) inside = !inside;
    }
    return inside ? -d : d;
}

// The outline of the mark: a forward-leaning "N" of two stems and a diagonal,
// in units of its height (centre at 0, 0; y down), as one polygon so that
// distances inside it are true ones and the joins show no seams.
std::vector<Vec> markOutline() {
    constexpr double W = 0.41, H = 0.5, stem = 0.2, diag = 0.27, slant = 0.16;
    // Where the diagonal's edges meet the inner edges of the stems.
    double t = (2 * W - stem - diag) / (2 * W - diag);
    std::vector<Vec> v{
        {-W, H},                                     // bottom left
        {-W, -H},                                    // top left
        {-W + diag, -H},                             // top of the diagonal
        {-W + diag + t * (2 * W - diag), -H + t * 2 * H},  // diagonal meets right stem
        {W - stem, -H},                              // top of the right stem, inside
        {W, -H},                                     // top right
        {W, H},                                      // bottom right
        {W - diag, H},                               // bottom of the diagonal
        {W - diag - t * (2 * W - diag), H - t * 2 * H},    // diagonal meets left stem
        {-W + stem, H},                              // bottom of the left stem, inside
    };
    for (Vec& p : v) p.x -= slant * p.y;  // the top leans right
    return v;
}

double markDistance(double x, double y) {
    static const std::vector<Vec> outline = markOutline();
    return polygonDistance(Vec{x, y}, outline);
}

struct MarkStyle {
    double height;      // px, letter height
    double coreAlpha;   // alpha of the letter itself
    double glowAlpha;   // peak alpha of the glow at the letter's edge
    double glowRadius;  // px, falloff of the inner glow
    double haloAlpha;   // peak alpha of the wide halo
    double haloRadius;  // px, falloff of the halo
    double cutoff;      // px: the letter's glow ends this far from it
    double ringRadius;  // px, 0 for no ring
    double ringWidth;   // px
    double ringAlpha;
    double ringCutoff;  // px: the ring's glow ends this far from it
};

// Alpha of a glow `d` px outside a shape that ends at `cutoff` px; the last
// stretch fades out so the glow has no rim.
double glowAt(const MarkStyle& s, double d, double cutoff) {
    if (d > cutoff) return 0;
    double out = std::max(d, 0.0);
    double fade = clamp01((cutoff - d) / std::min(12.0, cutoff * 0.4));
    return (s.glowAlpha * std::exp(-out / s.glowRadius) + s.haloAlpha * std::exp(-out / s.haloRadius)) * fade;
}

// Paints the mark centred on (cx, cy): glow and halo, the optional ring, then
// the letter with a light-to-deep vertical gradient and a bright inner edge.
void drawMark(Layer& l, double cx, double cy, const MarkStyle& s) {
    double reach = std::max(s.height * 0.6 + s.cutoff, s.ringRadius + s.ringWidth + s.ringCutoff) + 2;
    int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    int x1 = std::min(l.w - 1, static_cast<int>(std::ceil(cx + reach)));
    int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    int y1 = std::min(l.h - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double ux = (x + 0.5 - cx) / s.height, uy = (y + 0.5 - cy) / s.height;
            double dLetter = markDistance(ux, uy) * s.height;
            double glow = glowAt(s, dLetter, s.cutoff);
            double dRing = 1e9;
            if (s.ringRadius > 0) {
                dRing = std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - s.ringRadius) - s.ringWidth * 0.5;
                glow = std::max(glow, glowAt(s, dRing, s.ringCutoff));
            }
            l.over(x, y, kOrangeDeep, glow);
            if (s.ringRadius > 0) l.over(x, y, kOrange, clamp01(0.5 - dRing) * s.ringAlpha);
            double cov = clamp01(0.5 - dLetter);
            if (cov > 0) {
                Colour c = mix(kOrangeLight, kOrangeDeep, clamp01(uy + 0.5));
                // A bright edge just inside the outline reads as light from within.
                double edge = clamp01(1 - (-dLetter) / std::max(1.5, s.height * 0.035));
                c = mix(c, Colour{255, 214, 150}, edge * 0.45);
                l.over(x, y, c, cov * s.coreAlpha);
            }
        }
}

// ---- Pictures ---------------------------------------------------------------

double transparentShare(const Layer& l) {
    Bytes rgba = l.rgba();
    size_t clear = 0;
    for (size_t i = 3; i < rgba.size(); i += 4) clear += rgba[i] == 0;
    return double(clear) / (rgba.size() / 4);
}

// 420 x 420: the mark in its ring, with about two thirds of the pixels fully
// transparent and every visible one partly so. The letter's glow is made as
// wide as that share allows.
Layer paintEmblem() {
    MarkStyle s{};
    s.height = 208;
    s.coreAlpha = 0.93;
    s.glowAlpha = 0.55;
    s.glowRadius = 6;
    s.haloAlpha = 0.2;
    s.haloRadius = 14;
    s.ringRadius = 178;
    s.ringWidth = 4;
    s.ringAlpha = 0.8;
    s.ringCutoff = 5;
    for (double cutoff = 24;; cutoff -= 1) {
        Layer l(420, 420);
        s.cutoff = cutoff;
        drawMark(l, 210, 210, s);
        if (transparentShare(l) >= 2.0 / 3.0 || cutoff <= 2) {
            std::fprintf(stderr, "emblem: glow reaches %.0f px\n", cutoff);
            return l;
        }
    }
}

// The avatar and icon: a rounded dark tile with the glowing mark; "1.6" where
// the size leaves room to read it.
Layer paintAvatar(int size, const Font& bold) {
    Layer l(size, size);
    double S = size;
    double margin = std::max(0.5, S * 0.02);
    double radius = S * 0.2;
    double border = std::max(1.0, S * 0.012);
    // Tile: rounded square with a vertical gradient and a warm centre.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            double px = x + 0.5, py = y + 0.5;
            double hx = S * 0.5 - margin - radius, hy = hx;
            double qx = std::abs(px - S * 0.5) - hx, qy = std::abs(py - S * 0.5) - hy;
            double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0);
            double d = outside - radius;  // signed distance to the tile's edge
            double cov = clamp01(0.5 - d);
            if (cov <= 0) continue;
            double t = py / S;
            Colour c = mix(Colour{28, 31, 38}, Colour{10, 12, 16}, t);
            double g = std::hypot(px - S * 0.5, py - S * 0.47) / (S * 0.55);
            c = mix(c, Colour{120, 52, 6}, clamp01(1 - g) * 0.55);
            l.over(x, y, c, cov);
            // Orange rim just inside the edge.
            double rim = clamp01(0.5 - std::abs(d + border * 0.5 + 0.5) + border * 0.5);
            l.over(x, y, kOrange, rim * 0.6 * cov);
        }
    bool withVersion = size >= 64;
    MarkStyle s{};
    s.height = S * (size <= 32 ? 0.64 : 0.5);
    s.coreAlpha = 1.0;
    s.glowAlpha = 0.5;
    s.glowRadius = std::max(1.0, S * 0.03);
    s.haloAlpha = 0.25;
    s.haloRadius = std::max(2.0, S * 0.09);
    s.cutoff = S * 0.3;
    drawMark(l, S * 0.5, withVersion ? S * 0.45 : S * 0.5, s);
    if (withVersion && bold.ok) {
        double px = S * 0.15;
        double w = textWidth(bold, "1.6", px);
        drawText(l, bold, "1.6", px, S * 0.5 - w / 2, S * 0.86, kText, 0.95, kOrange, 0.5,
                 std::max(1, size / 64));
    }
    return l;
}

// The launcher's 1024 x 768 main-menu background.
Layer paintBackground(const Font& bold, const Font& regular) {
    const int W = 1024, H = 768;
    Layer l(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double t = y / double(H - 1);
            Colour c = mix(Colour{8, 10, 14}, Colour{15, 17, 22}, t);
            // A warm glow behind the emblem and a faint one at the upper left.
            double d1 = std::hypot((x - 770) / 560.0, (y - 384) / 430.0);
            double d2 = std::hypot((x - 130) / 460.0, (y - 110) / 300.0);
            double g1 = std::pow(clamp01(1 - d1), 2) * 0.30;
            double g2 = std::pow(clamp01(1 - d2), 2) * 0.07;
            c = mix(c, Colour{150, 62, 4}, g1);
            c = mix(c, Colour{110, 50, 8}, g2);
            // Darker corners.
            double v = std::hypot((x - W / 2.0) / (W * 0.75), (y - H / 2.0) / (H * 0.75));
            double dark = clamp01(v - 0.55) * 0.6;
            c = mix(c, Colour{0, 0, 0}, dark);
            l.over(x, y, c, 1.0);
        }
    // Fine grid every 32 px, a little stronger every 128 px.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool major = x % 128 == 0 || y % 128 == 0;
            bool minor = x % 32 == 0 || y % 32 == 0;
            if (major)
                l.over(x, y, Colour{120, 135, 150}, 0.09);
            else if (minor)
                l.over(x, y, Colour{120, 135, 150}, 0.045);
        }
    // Orange ticks where major grid lines cross.
    for (int gy = 128; gy < H; gy += 128)
        for (int gx = 128; gx < W; gx += 128) {
            l.fill(gx - 3, gy, 7, 1, kOrange, 0.35);
            l.fill(gx, gy - 3, 1, 7, kOrange, 0.35);
        }

    // The emblem, large, on the right.
    MarkStyle s{};
    s.height = 300;
    s.coreAlpha = 1.0;
    s.glowAlpha = 0.6;
    s.glowRadius = 12;
    s.haloAlpha = 0.3;
    s.haloRadius = 48;
    s.cutoff = 400;
    s.ringRadius = 222;
    s.ringWidth = 6;
    s.ringAlpha = 0.85;
    s.ringCutoff = 400;
    drawMark(l, 782, 404, s);

    // Upper left: orange bar, the product name and a subtitle.
    l.fill(78, 92, 10, 128, kOrange, 1.0);
    l.fill(98, 92, 2, 128, Colour{87, 49, 21}, 1.0);
    if (bold.ok) {
        Mask name(W, H);
        double pen = addText(name, bold, "NoltCS", 92, 118, 172);
        paintMask(l, blurred(name, 4), Colour{255, 255, 255}, 0.12);
        paintMask(l, name, kText, 1.0);
        drawText(l, bold, "1.6", 92, pen + 22, 172, kOrange, 1.0, kOrange, 0.45, 6);
    }
    if (regular.ok) {
        drawText(l, regular, "Counter-Strike 1.6  \xC2\xB7  Nolt Dark Orange", 27, 120, 212, kTextDim, 1.0);
    }

    // Lower left: the default nickname, two accent lines and a tag line.
    if (bold.ok) drawText(l, bold, "Nolt | Gamer", 46, 80, 634, kText, 1.0, kOrange, 0.25, 5);
    l.fill(82, 650, 220, 2, Colour{72, 42, 18}, 1.0);
    l.fill(82, 662, 140, 2, kOrange, 0.8);
    if (regular.ok) drawText(l, regular, "Ready for the next round", 24, 82, 700, kTextDim, 1.0);

    // Corner brackets in dim orange.
    Colour dim{150, 72, 10};
    l.fill(32, 32, 40, 2, dim, 1.0);
    l.fill(32, 32, 2, 40, dim, 1.0);
    l.fill(W - 72, H - 34, 40, 2, dim, 1.0);
    l.fill(W - 34, H - 72, 2, 40, dim, 1.0);
    return l;
}

// ---- File formats -----------------------------------------------------------

void appendToVector(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    auto* p = static_cast<unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

Bytes encodePNG(const Layer& l) {
    // stb's own deflate: its output depends only on this header's version,
    // unlike a system zlib's.
    stbi_write_png_compression_level = 9;
    stbi_write_force_png_filter = -1;
    Bytes rgba = l.rgba();
    Bytes out;
    stbi_write_png_to_func(appendToVector, &out, l.w, l.h, 4, rgba.data(), l.w * 4);
    return out;
}

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Icon file: a directory of entries, each a complete PNG (Vista and later).
Bytes encodeICO(const std::vector<std::pair<int, Bytes>>& images) {
    Bytes out;
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, static_cast<unsigned>(images.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const auto& [size, png] : images) {
        out.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));  // 0 means 256
        out.push_back(static_cast<unsigned char>(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<uint32_t>(png.size()));
        put32(out, offset);
        offset += static_cast<uint32_t>(png.size());
    }
    for (const auto& entry : images) out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

// One 256 x 256 tile: uncompressed true-colour TGA, bottom row first, with
// the version 2 footer.
Bytes encodeTile(const Bytes& rgba, int pictureWidth, int x, int y) {
    Bytes out{0, 0, 2, 0, 0, 0, 0, 0};
    put16(out, 0);
    put16(out, 0);
    put16(out, 256);
    put16(out, 256);
    out.push_back(24);
    out.push_back(0);  // descriptor: no alpha bits, origin at the bottom left
    for (int row = 255; row >= 0; --row)
        for (int col = 0; col < 256; ++col) {
            const unsigned char* p = &rgba[(static_cast<size_t>(y + row) * pictureWidth + x + col) * 4];
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
    put32(out, 0);  // extension area offset
    put32(out, 0);  // developer directory offset
    std::string_view sig = "TRUEVISION-XFILE.";
    out.insert(out.end(), sig.begin(), sig.end());
    out.push_back(0);
    return out;
}

bool writeFile(const fs::path& path, const Bytes& data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "nolt_artwork: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

void reportEmblem(const Bytes& rgba) {
    size_t total = rgba.size() / 4, clear = 0, partial = 0;
    for (size_t i = 0; i < total; ++i) {
        unsigned a = rgba[i * 4 + 3];
        if (a == 0) ++clear;
        else if (a < 255) ++partial;
    }
    std::fprintf(stderr, "emblem: %.1f%% fully transparent, %.1f%% of visible pixels partly transparent\n",
                 100.0 * clear / total, total > clear ? 100.0 * partial / (total - clear) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nolt_artwork <output root> [--fonts <folder>] [--preview <folder>]\n");
        return 2;
    }
    fs::path root = argv[1];
    fs::path fonts = "/usr/share/fonts/truetype/dejavu";
    fs::path preview;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string_view opt = argv[i];
        if (opt == "--fonts") fonts = argv[i + 1];
        else if (opt == "--preview") preview = argv[i + 1];
        else {
            std::fprintf(stderr, "nolt_artwork: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    Font bold, regular;
    if (!loadFont(bold, fonts / "DejaVuSans-Bold.ttf") || !loadFont(regular, fonts / "DejaVuSans.ttf")) {
        std::fprintf(stderr, "nolt_artwork: DejaVu fonts not found in %s (Debian package fonts-dejavu-core)\n",
                     fonts.string().c_str());
        return 1;
    }

    fs::path payload = root / "installer" / "payload";
    fs::path ui = root / "launcher" / "ui";
    bool ok = true;

    Layer emblem = paintEmblem();
    reportEmblem(emblem.rgba());
    ok &= writeFile(payload / "NoltCS-N-bg.png", encodePNG(emblem));

    std::vector<std::pair<int, Bytes>> icons;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icons.emplace_back(size, encodePNG(paintAvatar(size, bold)));
    ok &= writeFile(payload / "NoltCS-avatar.png", icons.back().second);
    ok &= writeFile(payload / "NoltCS.ico", encodeICO(icons));

    Layer background = paintBackground(bold, regular);
    Bytes rgba = background.rgba();
    std::string layout = "resolution 1024 768\r\n";
    for (int k = 0; k < 12; ++k) {
        int x = 256 * (k % 4), y = 256 * (k / 4);
        char name[32];
        std::snprintf(name, sizeof name, "nolt6_%02d.tga", k);
        ok &= writeFile(ui / name, encodeTile(rgba, 1024, x, y));
        layout += "resource/background/" + std::string(name) + " scaled " + std::to_string(x) + " " +
                  std::to_string(y) + "\r\n";
    }
    ok &= writeFile(ui / "BackgroundLayout.txt", Bytes(layout.begin(), layout.end()));

    if (!preview.empty()) {
        ok &= writeFile(preview / "background.png", encodePNG(background));
        for (const auto& [size, png] : icons) ok &= writeFile(preview / ("icon-" + std::to_string(size) + ".png"), png);
    }
    return ok ? 0 : 1;
}
