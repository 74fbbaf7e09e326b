// The few user-facing OS services: the modal error box and the console.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nolt::ui {

// A modal error box (MessageBoxW, no owner, MB_OK | MB_ICONERROR). A string with
// a zero character is passed as a null pointer. On the host it writes one line
// "title: text" to standard error.
void messageBox(const std::string& title, const std::string& text);

// Where a program run sends its error boxes (title, text). The programs pass
// messageBox; a caller that shows nothing itself (a test) passes its own.
using BoxReporter = std::function<void(const std::string& title, const std::string& text)>;

// SetConsoleOutputCP(65001) and SetConsoleCP(65001), results ignored; no-op on the host.
void setUTF8Console();

// The title of the console window (SetConsoleTitleW); no-op on the host and
// without a console.
void setConsoleTitle(const std::string& title);

// Writes UTF-8 text to standard output as is (on a Windows console through
// WriteConsoleW, redirected as UTF-8 bytes) and flushes it.
void writeOut(const std::string& text);

// Reads one line from standard input including its line feed, as UTF-8 (on a
// Windows console through ReadConsoleW). Returns what was read before end of
// input or an error; nullopt when nothing could be read at all.
std::optional<std::string> readLine();

}  // namespace nolt::ui
