/*
 * Converts between bytes and base64 text by way of a 24-bit group, which holds three bytes or four
 * 6-bit symbols. `value` is the inverse of kAlphabet, so the two must change together. decode
 * rejects anything encode would not produce.
 */
#include "core/text/base64.h"

#include <cstdint>

namespace nolt::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" yields -1 like other foreign characters, so padding inside the data is refused.
int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    // Checked apart from the last character: "QQ=Q" counts one padding, leaves "=" among the three
    // symbols to read, and fails there.
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int v = 0;
            if (k < symbols) {
                v = value(text[i + k]);
                if (v < 0) return std::nullopt;
            }
            // Padded positions shift in zeros, so the bytes sit at the same place in each group.
            // "QQ==" gives 0x410000 and yields "A"; "QR==" gives 0x411000 and is rejected for its
            // leftover bits.
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // Bits below the last whole byte must be zero, so each byte string has
        // exactly one accepted text.
        if (symbols == 2 && (group & 0xFFFF) != 0) return std::nullopt;
        if (symbols == 3 && (group & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (symbols >= 3) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (symbols == 4) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::string encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        // The cast to an unsigned byte keeps values from 0x80 up from being sign-extended over the
        // rest of the group.
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (n > 1) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (n > 2) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
    }
    return out;
}

}  // namespace nolt::base64
