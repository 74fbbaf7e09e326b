// The system's OEM code page, through MultiByteToWideChar.
//
// Not CP_OEMCP: the programs' application manifest makes UTF-8 the process's
// code page (activeCodePage), and then CP_OEMCP and GetOEMCP() mean UTF-8 as
// well. The OEM code page that archivers on this system wrote names in is the
// one of the system locale (866 on a Russian Windows, 437 on an American one).
#include <windows.h>

#include <climits>
#include <string>

#include "core/platform/codepage.h"
#include "core/platform/windows/utf16.h"

namespace nolt::codepage {
namespace {

constexpr UINT kFallbackCodePage = 437;  // the original IBM PC set, as on the host

UINT systemOemCodePage() {
    // GetLocaleInfoEx takes LOCALE_NAME_SYSTEM_DEFAULT on Windows but not on
    // Wine 8; the locale's own name works on both.
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetSystemDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) == 0) return kFallbackCodePage;
    DWORD cp = 0;
    if (GetLocaleInfoEx(locale, LOCALE_IDEFAULTCODEPAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&cp),
                        sizeof cp / sizeof(wchar_t)) == 0)
        return kFallbackCodePage;
    // Locales without a code page of their own answer CP_ACP or CP_OEMCP
    // (which would mean UTF-8 here), or UTF-8 itself.
    if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_UTF8 || !IsValidCodePage(cp)) return kFallbackCodePage;
    return cp;
}

}  // namespace

std::string oemToUtf8(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > INT_MAX) return std::string();
    static const UINT codePage = systemOemCodePage();
    const int n = static_cast<int>(bytes.size());
    int len = MultiByteToWideChar(codePage, 0, bytes.data(), n, nullptr, 0);
    if (len <= 0) return std::string(bytes);
    std::wstring wide(static_cast<std::size_t>(len), L'\0');
    len = MultiByteToWideChar(codePage, 0, bytes.data(), n, wide.data(), len);
    if (len <= 0) return std::string(bytes);
    wide.resize(static_cast<std::size_t>(len));
    return win::toUtf8(wide);
}

}  // namespace nolt::codepage
