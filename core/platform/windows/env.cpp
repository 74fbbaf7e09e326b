// Environment variables on Windows (read through the W API, returned as UTF-8).
#include <windows.h>

#include "core/platform/env.h"
#include "core/platform/windows/utf16.h"

namespace nolt::env {

std::optional<std::string> get(const std::string& name) {
    if (name.find('\0') != std::string::npos) return std::nullopt;  // no such name can be set
    auto wname = win::toWide(name);
    if (!wname || wname->empty()) return std::nullopt;
    std::wstring buf(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return win::toUtf8(buf);
        }
        buf.resize(n);
    }
}

std::string homeDir() { return get("USERPROFILE").value_or(""); }

}  // namespace nolt::env
