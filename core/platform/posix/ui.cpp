// Message box and console on POSIX systems: the box becomes one line on
// standard error, so tests and developers can read it.
#include "core/platform/ui.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

namespace nolt::ui {
namespace {

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void messageBox(const std::string& title, const std::string& text) {
    // Like the Windows conversion, a string with a zero character is dropped.
    const char* t = title.find('\0') == std::string::npos ? title.c_str() : "";
    const char* x = text.find('\0') == std::string::npos ? text.c_str() : "";
    std::fprintf(stderr, "%s: %s\n", t, x);
    std::fflush(stderr);
}

void setUTF8Console() {}

void setConsoleTitle(const std::string&) {}

void writeOut(const std::string& text) {
    std::fflush(stdout);
    writeAll(1, text);
}

std::optional<std::string> readLine() {
    // One buffer per process: bytes read past a line feed belong to the next call.
    static std::string pending;
    static bool atEnd = false;
    for (;;) {
        std::size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            return line;
        }
        if (atEnd) break;
        char buf[4096];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            atEnd = true;
        } else if (n == 0) {
            atEnd = true;
        } else {
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (pending.empty()) return std::nullopt;
    std::string rest = std::move(pending);
    pending.clear();
    return rest;
}

}  // namespace nolt::ui
