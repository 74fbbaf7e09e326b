// The system's OEM code page, through MultiByteToWideChar.
#include <windows.h>

#include <climits>
#include <string>

#include "core/platform/codepage.h"
#include "core/platform/windows/utf16.h"

namespace nolt::codepage {

// Measures the text, converts it to UTF-16, then re-encodes that as UTF-8; if either system call
// fails, the input bytes come back unchanged.
std::string oemToUtf8(std::string_view bytes) {
    // The API takes an int length and rejects zero, so oversized input yields an empty string, not
    // the raw bytes.
    if (bytes.empty() || bytes.size() > INT_MAX) return std::string();
    const int n = static_cast<int>(bytes.size());
    // With an explicit length, len counts no added terminator.
    int len = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), n, nullptr, 0);
    if (len <= 0) return std::string(bytes);
    std::wstring wide(static_cast<std::size_t>(len), L'\0');
    len = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), n, wide.data(), len);
    if (len <= 0) return std::string(bytes);
    wide.resize(static_cast<std::size_t>(len));
    return win::toUtf8(wide);
}

}  // namespace nolt::codepage
