// Base64 of RFC 4648 (standard alphabet, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nolt::base64 {

// The bytes a base64 text stands for; nullopt unless the text is canonical
// base64: a multiple of 4 characters of the standard alphabet, padded with
// "=" at the end only, and no bits set beyond the last byte. White space
// anywhere makes the text invalid.
std::optional<std::string> decode(std::string_view text);

std::string encode(std::string_view bytes);

}  // namespace nolt::base64
