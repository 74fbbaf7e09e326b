// Client theming: the quick-connect menu block in GameMenu.res and the colour
// tables for the VGUI scheme files.
//
// The file operations read the whole file, transform it in memory and write
// it back whole (permission 0644). The same transforms are available on text
// for callers that already hold the content.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::theme {

// Searched (byte-exact) by the installer mode to recognise a patched menu.
inline constexpr std::string_view kMenuBeginMarker = "NOLTCS_MENU_BEGIN";
inline constexpr std::string_view kNoOpeningBrace = "GameMenu.res has no opening brace";

struct ColorEntry {
    std::string_view key;    // VGUI scheme name, e.g. "Button.BgColor"
    std::string_view value;  // "R G B A", without quotes
};

// The installer's two tables (named colours, then control settings) and the
// launcher's single table.
std::span<const ColorEntry> installerNamedColors();
std::span<const ColorEntry> installerControlColors();
std::span<const ColorEntry> launcherColors();

// The menu block: two LF, then 22 LF-ended lines from "    // NOLTCS_MENU_BEGIN"
// to "    // NOLTCS_MENU_END", with the fallback server addresses of the build.
std::string menuBlock();

// --- Transforms on text -------------------------------------------------

struct MenuEdit {
    std::string text;
    bool changed = false;  // false: the text already holds a block; leave the file alone
};

// Installer mode: text holding the begin marker anywhere is left as it is;
// otherwise the block goes right after the first "{". No "{": kNoOpeningBrace.
Result<MenuEdit> patchGameMenuText(std::string_view text);
// Launcher mode: every complete earlier block, with the whitespace around it,
// becomes one CR LF; then a fresh block goes right after the first "{". A
// begin marker before the menu's first "{" that would pair, past that brace,
// with the end marker of a later block is stray text of the menu, left as it
// is, and so is every further begin marker before that brace.
Result<std::string> patchNoltMenuText(std::string_view text);

// Replaces, for each entry, the first quoted value after the key at the start
// of a line (key in any case, optionally quoted). Entries whose pattern would
// not compile are skipped.
std::string applyColorTable(std::string_view text, std::span<const ColorEntry> table);
// The installer's first table, then its second.
std::string recolorSchemeText(std::string_view text);
std::string patchNoltSchemeText(std::string_view text);

// The patterns, for tests and callers that want the same rules.
std::string_view menuBlockPattern();
std::string schemeKeyPattern(std::string_view key);

// --- File operations ----------------------------------------------------

// The client's four VGUI scheme files below an installation root, in the
// order they are patched: cstrike\resource\TrackerScheme.res, ClientScheme.res,
// ChatScheme.res, then platform\resource\TrackerScheme.res.
std::vector<std::string> schemeFiles(const std::string& root);

Status patchGameMenu(const std::string& path);
Status patchNoltMenu(const std::string& path);
// Re-colouring is not essential for the installer: failures are silent, and an
// unreadable file is not written.
void recolorScheme(const std::string& path);
Status patchNoltScheme(const std::string& path);

}  // namespace nolt::theme
