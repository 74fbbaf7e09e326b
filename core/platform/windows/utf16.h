// UTF-8 <-> UTF-16 conversion for the Windows implementation; the only place
// where wide strings are made. Nothing outside core/platform/windows sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/support/result.h"

namespace nolt::win {

// UTF-8 to UTF-16; nullopt when the text is not valid UTF-8.
std::optional<std::wstring> toWide(std::string_view s);
// UTF-8 to UTF-16 for display: invalid bytes become U+FFFD instead of failing.
std::wstring toWideLenient(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view s);

// The system's description of an error code without the trailing line break;
// also without the final period unless keepPeriod is set.
std::string errorText(unsigned long code, bool keepPeriod = false);
// What a caller may tell apart of a system error code (GetLastError).
ErrorCode errorCodeOf(unsigned long code);
// "<op> <path>: <system message>" for the given error code, with its ErrorCode.
std::unexpected<Error> sysFail(const std::string& op, const std::string& path, unsigned long code);

}  // namespace nolt::win
