// Helpers shared by the installer's tests: reading a shortcut back, and the
// expected game scripts and pictures written out by hand.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/env.h"
#include "tests/support/testutil/testutil.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "core/platform/windows/utf16.h"
#endif

namespace nolt::testutil {

// What a .lnk file holds, read back through the shell's own link object.
struct LinkFields {
    std::string target, workDir, arguments, description, iconFile;
    int iconIndex = -1;
};
#ifdef _WIN32
inline std::optional<LinkFields> readShortcut(const std::string& path) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<LinkFields> out;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(win::toWide(path)->c_str(), STGM_READ))) {
        wchar_t buf[MAX_PATH * 4];
        LinkFields f;
        auto text = [&](HRESULT hr) { return SUCCEEDED(hr) ? win::toUtf8(buf) : std::string("<failed>"); };
        // The target as the shell resolves it, from the item list; Wine's
        // GetPath answers from an ANSI copy that loses non-Latin letters.
        buf[0] = 0;
        PIDLIST_ABSOLUTE items = nullptr;
        if (SUCCEEDED(link->GetIDList(&items)) && items && SHGetPathFromIDListW(items, buf)) {
            f.target = win::toUtf8(buf);
        } else {
            buf[0] = 0;
            f.target = text(link->GetPath(buf, MAX_PATH * 4, nullptr, SLGP_RAWPATH));
        }
        if (items) CoTaskMemFree(items);
        buf[0] = 0;
        f.workDir = text(link->GetWorkingDirectory(buf, MAX_PATH * 4));
        buf[0] = 0;
        f.arguments = text(link->GetArguments(buf, MAX_PATH * 4));
        buf[0] = 0;
        f.description = text(link->GetDescription(buf, MAX_PATH * 4));
        buf[0] = 0;
        f.iconFile = text(link->GetIconLocation(buf, MAX_PATH * 4, &f.iconIndex));
        out = f;
    }
    if (file) file->Release();
    if (link) link->Release();
    if (SUCCEEDED(init)) CoUninitialize();
    return out;
}
#endif

// The build-time values that end up in the game scripts.
struct ScriptValues {
    std::string apiUrl;          // monitoring API base URL
    std::string monitoringHost;
    std::string updateHost;
    std::string csdm;            // fallback server addresses
    std::string jail;
};

// The values of the product's default build (core/settings/CMakeLists.txt).
inline ScriptValues defaultScriptValues() {
    return {"https://monitoring.noltcs.example/api/v1", "monitoring.noltcs.example", "updates.noltcs.example",
            "192.0.2.10", "192.0.2.20"};
}

// cstrike\noltcs.cfg, line by line as the product defines it.
inline std::string expectedNoltcsCfg(const ScriptValues& v) {
    return "// =====================================================\n"
           "// NoltCS 1.6 v0.7.0\n"
           "// =====================================================\n"
           "\n"
           "// Default NoltCS player identity.\n"
           "name \"Nolt | Gamer\"\n"
           "\n"
           "// Nolt quick-connect aliases.\n"
           "alias \"nolt_csdm\" \"connect " + v.csdm + ":27015\"\n"
           "alias \"nolt_jail\" \"connect " + v.jail + ":27015\"\n"
           "\n"
           "// Dynamic aliases are refreshed by NoltCS.exe from:\n"
           "// " + v.apiUrl + "/servers\n"
           "exec \"nolt_servers.cfg\"\n"
           "\n"
           "developer \"0\"\n"
           "con_color \"255 122 0\"\n"
           "fps_max \"100\"\n"
           "\n"
           "echo \"===============================================\"\n"
           "echo \" NoltCS 1.6 v0.7.0\"\n"
           "echo \" Player: Nolt | Gamer\"\n"
           "echo \" API: " + v.monitoringHost + "\"\n"
           "echo \" Updates: " + v.updateHost + "\"\n"
           "echo \" nolt_csdm / nolt_jail - Nolt quick connect\"\n"
           "echo \" nolt_1..nolt_50 - dynamic API servers\"\n"
           "echo \"===============================================\"\n";
}

// cstrike\nolt_servers.cfg as the installer writes it.
inline std::string expectedStaticServersCfg(const ScriptValues& v) {
    return "// NoltCS fallback servers\n"
           "alias \"nolt_1\" \"connect " + v.csdm + ":27015\"\n"
           "alias \"nolt_2\" \"connect " + v.jail + ":27015\"\n"
           "echo \"[1] Nolt | CSDM | " + v.csdm + ":27015\"\n"
           "echo \"[2] Nolt | Jail | " + v.jail + ":27015\"\n";
}

// The installer's BackgroundLayout.txt.
inline const std::string kExpectedLayout =
    "resolution 1024 768\r\n"
    "resource/background/nolt_00.tga scaled 0 0\r\n"
    "resource/background/nolt_01.tga scaled 256 0\r\n"
    "resource/background/nolt_02.tga scaled 512 0\r\n"
    "resource/background/nolt_03.tga scaled 768 0\r\n"
    "resource/background/nolt_04.tga scaled 0 256\r\n"
    "resource/background/nolt_05.tga scaled 256 256\r\n"
    "resource/background/nolt_06.tga scaled 512 256\r\n"
    "resource/background/nolt_07.tga scaled 768 256\r\n"
    "resource/background/nolt_08.tga scaled 0 512\r\n"
    "resource/background/nolt_09.tga scaled 256 512\r\n"
    "resource/background/nolt_10.tga scaled 512 512\r\n"
    "resource/background/nolt_11.tga scaled 768 512\r\n";

// The red, green, blue of canvas pixel (x, y) read back from the tile files
// in folder (nolt_00.tga .. nolt_11.tga, 18-byte header, rows top first, BGR).
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

}  // namespace nolt::testutil
