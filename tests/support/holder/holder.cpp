// nolt_holder: holds a file open until its standard input ends (see README.md).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "core/platform/fs.h"

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

namespace {

#ifdef _WIN32
// Share mode 0: every other open of the file fails while this one lasts.
bool hold(const std::string& path, HANDLE& handle) {
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    handle = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE;
}
void release(HANDLE handle) { CloseHandle(handle); }
#else
using HANDLE = std::unique_ptr<nolt::fs::File>;
bool hold(const std::string& path, HANDLE& handle) {
    auto file = nolt::fs::open(path, nolt::fs::OpenMode::Read);
    if (!file) return false;
    handle = std::move(*file);
    return true;
}
void release(HANDLE& handle) { handle.reset(); }
#endif

}  // namespace

int noltMain(const std::vector<std::string>& args) {
    if (args.size() != 2) return 2;
    HANDLE handle{};
    if (!hold(args[0], handle)) return 3;
    (void)nolt::fs::writeFile(args[1], "held");
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    release(handle);
    return 0;
}
