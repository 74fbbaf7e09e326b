// Message box and console on Windows.
#include "core/platform/ui.h"

#include <windows.h>

#include <cstdio>

#include "core/platform/windows/utf16.h"

namespace nolt::ui {
namespace {

// A string with a zero character cannot be converted and is passed as a null
// pointer; bytes that are not UTF-8 are shown as U+FFFD.
std::optional<std::wstring> boxText(const std::string& s) {
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return win::toWideLenient(s);
}

// Standard input, read once through one buffer for the whole process so that
// bytes after a line feed are kept for the next line.
struct Reader {
    std::string pending;    // redirected input: raw bytes
    std::wstring wpending;  // console input: UTF-16 as typed
    bool atEnd = false;
};

Reader& reader() {
    static Reader r;
    return r;
}

}  // namespace

void messageBox(const std::string& title, const std::string& text) {
    auto wtitle = boxText(title);
    auto wtext = boxText(text);
    // One OK button: the answer says nothing, and a box that cannot be shown has no better place to go.
    (void)MessageBoxW(nullptr, wtext ? wtext->c_str() : nullptr, wtitle ? wtitle->c_str() : nullptr, 16);
}

void setUTF8Console() {
    using SetCP = BOOL(WINAPI*)(UINT);
    HMODULE k = LoadLibraryW(L"kernel32.dll");
    if (!k) return;
    // Refused (no console, say), the console keeps its code page; writeOut and
    // readLine use the wide console calls, which do not depend on it.
    if (auto f = reinterpret_cast<SetCP>(reinterpret_cast<void*>(GetProcAddress(k, "SetConsoleOutputCP"))))
        (void)f(65001);
    if (auto f = reinterpret_cast<SetCP>(reinterpret_cast<void*>(GetProcAddress(k, "SetConsoleCP")))) (void)f(65001);
}

void setConsoleTitle(const std::string& title) {
    if (auto w = win::toWide(title)) (void)SetConsoleTitleW(w->c_str());  // without a console: nothing to name
}

void writeOut(const std::string& text) {
    std::fflush(stdout);
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        std::wstring w = win::toWideLenient(text);
        const wchar_t* p = w.data();
        std::size_t left = w.size();
        while (left > 0) {
            std::size_t n = left > 8192 ? 8192 : left;
            // Never split a surrogate pair between two writes: the console would
            // show each half as a replacement character.
            if (n < left && n > 1 && p[n - 1] >= 0xD800 && p[n - 1] <= 0xDBFF) --n;
            DWORD chunk = static_cast<DWORD>(n);
            DWORD put = 0;
            if (!WriteConsoleW(h, p, chunk, &put, nullptr) || put == 0) return;
            p += put;
            left -= put;
        }
        return;
    }
    // Redirected: the UTF-8 bytes as they are, no line-end translation.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD chunk = static_cast<DWORD>(left > (1u << 20) ? (1u << 20) : left);
        DWORD put = 0;
        if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) return;
        p += put;
        left -= put;
    }
    // No FlushFileBuffers: WriteFile keeps nothing back, and on a pipe the
    // flush would block until the reader has read everything.
}

std::optional<std::string> readLine() {
    Reader& r = reader();
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    bool console = h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
    if (console) {
        for (;;) {
            std::size_t nl = r.wpending.find(L'\n');
            if (nl != std::wstring::npos) {
                std::string line = win::toUtf8(std::wstring_view(r.wpending).substr(0, nl + 1));
                r.wpending.erase(0, nl + 1);
                return line;
            }
            if (r.atEnd) break;
            wchar_t buf[1024];
            DWORD got = 0;
            if (!ReadConsoleW(h, buf, 1024, &got, nullptr) || got == 0) {
                r.atEnd = true;
            } else {
                r.wpending.append(buf, got);
            }
        }
        if (r.wpending.empty()) return std::nullopt;
        std::string rest = win::toUtf8(r.wpending);
        r.wpending.clear();
        return rest;
    }
    for (;;) {
        std::size_t nl = r.pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = r.pending.substr(0, nl + 1);
            r.pending.erase(0, nl + 1);
            return line;
        }
        if (r.atEnd || h == nullptr || h == INVALID_HANDLE_VALUE) break;
        char buf[4096];
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) {
            r.atEnd = true;
        } else {
            r.pending.append(buf, got);
        }
    }
    if (r.pending.empty()) return std::nullopt;
    std::string rest = std::move(r.pending);
    r.pending.clear();
    return rest;
}

}  // namespace nolt::ui
