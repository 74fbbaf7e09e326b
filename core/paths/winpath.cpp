// Windows path rules, written as pure string functions.
#include <cstdint>

#include "core/paths/lexical.h"
#include "core/paths/paths.h"
#include "core/text/text.h"

namespace nolt::winpath {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the volume at the start of `path`: 2 for "C:", the length of
// "\\server\share" for a UNC path, else 0. "\\.\" and "\\?\" device forms and
// a "\\server" without a share are not volumes.
std::size_t volumeNameLen(std::string_view path) {
    const std::size_t l = path.size();
    if (l < 2) return 0;
    if (path[1] == ':' && isLetter(path[0])) return 2;
    if (l >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]) && path[2] != '.') {
        for (std::size_t n = 3; n < l - 1; ++n) {
            if (!isSeparator(path[n])) continue;
            ++n;
            if (isSeparator(path[n]) || path[n] == '.') return 0;
            while (n < l && !isSeparator(path[n])) ++n;
            return n;
        }
    }
    return 0;
}


// Decodes one UTF-8 sequence at s[i]; an invalid byte stands for itself
// (offset into a range no character uses, so it only equals the same byte).
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b < 0x80) {
        i += 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0 && b >= 0xC2 && cont(1)) {
        std::uint32_t cp = (static_cast<std::uint32_t>(b & 0x1F) << 6) | at(1);
        i += 2;
        return cp;
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        std::uint32_t cp = (static_cast<std::uint32_t>(b & 0x0F) << 12) | (at(1) << 6) | at(2);
        i += 3;
        return cp;
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        std::uint32_t cp = (static_cast<std::uint32_t>(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        i += 4;
        return cp;
    }
    i += 1;
    return 0x110000u + b;
}

std::uint32_t foldCase(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;     // Latin-1
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;                // Cyrillic Ѐ..Џ
    return c;
}

}  // namespace

std::string toBackslashes(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string volumeName(std::string_view path) { return toBackslashes(path.substr(0, volumeNameLen(path))); }

std::string clean(std::string_view path) {
    const std::size_t volLen = volumeNameLen(path);
    const std::string vol = toBackslashes(path.substr(0, volLen));
    const std::string_view rest = path.substr(volLen);
    if (rest.empty()) {
        if (volLen > 2) return vol;  // "\\server\share" is complete as it is
        return vol + ".";            // "" -> ".", "C:" -> "C:."
    }
    std::string body = lexical::cleanBody(rest, isSeparator, kSeparator);
    if (body.empty()) body.assign(1, '.');
    // "a\..\c:" must not turn into the drive path "c:": keep it relative.
    if (volLen == 0 && volumeNameLen(body) != 0) body = std::string(".\\") + body;
    return vol + body;
}

std::string joinAll(std::span<const std::string_view> parts) {
    const std::string joined = lexical::joinNonEmpty(parts, kSeparator);
    if (joined.empty()) return joined;
    // A first part without a volume gives a result without one: a bare root
    // "\" or a "\\x" that names no share, followed by "a\b", must stay
    // the rooted "\a\b" and not become the share "\\a\b".
    std::string_view first;
    for (std::string_view p : parts) {
        if (!p.empty()) {
            first = p;
            break;
        }
    }
    if (volumeNameLen(first) == 0 && volumeNameLen(joined) != 0) {
        const std::size_t body = joined.find_first_not_of("\\/");
        std::string rooted(1, kSeparator);
        rooted.append(joined, body);
        return clean(rooted);
    }
    return clean(joined);
}

Result<std::string> rel(std::string_view basePath, std::string_view targPath) {
    const std::size_t baseVolLen = volumeNameLen(basePath);
    const std::size_t targVolLen = volumeNameLen(targPath);
    const std::string baseClean = clean(basePath);
    const std::string targClean = clean(targPath);
    if (equalFold(targClean, baseClean)) return std::string(".");
    const std::string baseVol = baseClean.substr(0, baseVolLen);
    const std::string targVol = targClean.substr(0, targVolLen);
    std::string_view b = std::string_view(baseClean).substr(baseVolLen);
    std::string_view t = std::string_view(targClean).substr(targVolLen);
    if (b == ".") {
        b = {};
    } else if (b.empty() && baseVolLen > 2) {
        b = "\\";  // the share itself is the root of the share
    }
    if (t == ".") t = {};
    // The ".\\" that clean() puts before a relative "c:..." is no element.
    if (b.starts_with(".\\")) b.remove_prefix(2);
    if (t.starts_with(".\\")) t.remove_prefix(2);
    const bool baseRooted = !b.empty() && b[0] == kSeparator;
    const bool targRooted = !t.empty() && t[0] == kSeparator;
    auto cannot = [&] {
        return fail("cannot make " + std::string(targPath) + " relative to " + std::string(basePath));
    };
    if (baseRooted != targRooted || !equalFold(baseVol, targVol)) return cannot();
    std::string out;
    if (!lexical::relBody(b, t, kSeparator, [](std::string_view x, std::string_view y) { return equalFold(x, y); },
                          out))
        return cannot();
    if (out.empty()) out.assign(1, '.');
    // Nor may the result read as a drive path.
    if (volumeNameLen(out) != 0) out = std::string(".\\") + out;
    return out;
}

std::string dir(std::string_view path) {
    const std::size_t volLen = volumeNameLen(path);
    std::size_t i = path.size();
    while (i > volLen && !isSeparator(path[i - 1])) --i;
    std::string d = clean(path.substr(volLen, i - volLen));
    const std::string vol = toBackslashes(path.substr(0, volLen));
    if (d == "." && volLen > 2) return vol;
    return vol + d;
}

std::string base(std::string_view path) {
    if (path.empty()) return ".";
    while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(volumeNameLen(path));
    std::size_t i = path.size();
    while (i > 0 && !isSeparator(path[i - 1])) --i;
    path.remove_prefix(i);
    if (path.empty()) return std::string(1, kSeparator);
    return std::string(path);
}

bool isAbs(std::string_view path) {
    const std::size_t l = volumeNameLen(path);
    if (l == 0) return false;
    if (isSeparator(path[0]) && isSeparator(path[1])) return true;  // UNC
    path.remove_prefix(l);
    return !path.empty() && isSeparator(path[0]);
}

bool isDeviceName(std::string_view element) {
    // Windows reads a device name before the first dot and ignores spaces
    // between the two ("CON .txt" opens the console).
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    auto startsWith = [&](std::string_view word) {
        if (stem.size() < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (upper(stem[i]) != word[i]) return false;
        return true;
    };
    if (stem.size() == 3) return startsWith("CON") || startsWith("PRN") || startsWith("AUX") || startsWith("NUL");
    if (!startsWith("COM") && !startsWith("LPT")) return false;
    const std::string_view digit = stem.substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

bool hasReservedElement(std::string_view path) {
    if (path.find(':') != std::string_view::npos) return true;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !isSeparator(path[j])) ++j;
        if (isDeviceName(path.substr(i, j - i))) return true;
        i = j + 1;
    }
    return false;
}

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

std::string windowsNameKey(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    std::size_t i = 0;
    for (;;) {
        std::size_t j = i;
        while (j < path.size() && !isSeparator(path[j])) ++j;
        std::string_view element = path.substr(i, j - i);
        // Windows drops trailing dots and spaces from a name it creates or opens.
        while (!element.empty() && (element.back() == '.' || element.back() == ' ')) element.remove_suffix(1);
        for (std::size_t k = 0; k < element.size();) {
            const text::Decoded d = text::decode(element, k);
            if (d.valid) text::appendUtf8(key, text::simpleFold(d.cp));
            else key += element[k];
            k += d.length;
        }
        if (j >= path.size()) break;
        key += kSeparator;
        i = j + 1;
    }
    return key;
}

}  // namespace nolt::winpath
