/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable messages and
 * ErrorCode values. Each conversion calls the system function twice, first to learn the length and
 * then to fill a string of that size. sysFail builds on the rest: its message comes from
 * errorText, which itself goes through toUtf8.
 */
#include "core/platform/windows/utf16.h"

#include <windows.h>

namespace nolt::win {

std::optional<std::wstring> toWide(std::string_view s) {
    // The system call reports a length of 0 as a failure, so without this an empty string would
    // come back as nullopt.
    if (s.empty()) return std::wstring();
    // The length is passed explicitly, so no terminator is counted and zero characters inside the
    // text are converted like others.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::wstring toWideLenient(std::string_view s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string toUtf8(std::wstring_view s) {
    if (s.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string errorText(unsigned long code, bool keepPeriod) {
    wchar_t* buf = nullptr;
    // IGNORE_INSERTS leaves placeholders such as %1 in the message as they are, since no arguments
    // are supplied for them. With ALLOCATE_BUFFER the system allocates the text, which must be
    // released with LocalFree.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) {
        text = toUtf8(std::wstring_view(buf, n));
        LocalFree(buf);
    }
    // System messages usually end in a period and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", or keeps its period with keepPeriod.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             (!keepPeriod && text.back() == '.')))
        text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

ErrorCode errorCodeOf(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ErrorCode::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return ErrorCode::AlreadyExists;
        default: return ErrorCode::Other;
    }
}

std::unexpected<Error> sysFail(const std::string& op, const std::string& path, unsigned long code) {
    return fail(op + " " + path + ": " + errorText(code), errorCodeOf(code));
}

}  // namespace nolt::win
