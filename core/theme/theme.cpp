/*
 * Edits two kinds of game resource text: a menu file, which receives a generated block of entries,
 * and scheme files, whose colour values are replaced by regular expression. The work is done by
 * functions from text to text; those that take a path read the file, call one of them and write
 * the result back, so a failed transform leaves the file as it was. A scheme edit turns a colour
 * table into compiled patterns and runs them over the text one after another. Patterns for the
 * built-in tables and the menu block stay in function-local statics after first use.
 */
#include "core/theme/theme.h"

#include <array>
#include <string>
#include <vector>

#include "core/files/replace.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/regex/regex.h"
#include "core/settings/build_settings.h"

namespace nolt::theme {
namespace {

constexpr std::array<ColorEntry, 16> kInstallerNamed{{
    {"BaseText", "220 225 232 255"},
    {"BrightBaseText", "255 255 255 255"},
    {"SelectedText", "255 255 255 255"},
    {"DimBaseText", "125 134 147 255"},
    {"LabelDimText", "125 134 147 255"},
    {"ControlText", "226 230 235 255"},
    {"BrightControlText", "255 138 28 255"},
    {"DisabledText1", "87 95 107 255"},
    {"DisabledText2", "32 36 43 255"},
    {"DimListText", "105 114 127 255"},
    {"ControlBG", "22 25 31 255"},
    {"ControlDarkBG", "15 18 23 255"},
    {"WindowBG", "11 14 18 250"},
    {"SelectionBG", "255 122 0 230"},
    {"SelectionBG2", "82 45 13 255"},
    {"Orange", "255 122 0 255"},
}};

constexpr std::array<ColorEntry, 20> kInstallerControls{{
    {"Button.BgColor", "22 25 31 255"},
    {"Button.ArmedBgColor", "35 39 47 255"},
    {"Button.DepressedBgColor", "255 122 0 230"},
    {"Frame.BgColor", "12 15 19 248"},
    {"Frame.OutOfFocusBgColor", "12 15 19 235"},
    {"ListPanel.BgColor", "15 18 23 255"},
    {"ListPanel.TextBgColor", "15 18 23 255"},
    {"ListPanel.SelectedBgColor", "255 122 0 220"},
    {"ListPanel.SelectedOutOfFocusBgColor", "104 57 16 255"},
    {"Menu.BgColor", "17 20 25 255"},
    {"ProgressBar.FgColor", "255 122 0 255"},
    {"ProgressBar.BgColor", "27 31 38 255"},
    {"RichText.BgColor", "14 17 22 255"},
    {"ScrollBarButton.BgColor", "24 28 34 255"},
    {"ScrollBarButton.ArmedBgColor", "37 42 50 255"},
    {"ScrollBarButton.DepressedBgColor", "255 122 0 220"},
    {"SectionedListPanel.BgColor", "15 18 23 255"},
    {"MainMenu.DepressedTextColor", "255 122 0 255"},
    {"MainMenu.Backdrop", "0 0 0 190"},
    {"NewGame.SelectionColor", "255 122 0 255"},
}};

// Holds the keys of both installer tables except LabelDimText, DisabledText1, DisabledText2 and
// DimListText, plus two PropertySheet keys. Lines with those four keys therefore keep their
// colours when this table is applied.
constexpr std::array<ColorEntry, 34> kLauncher{{
    {"BaseText", "222 226 232 255"},
    {"BrightBaseText", "255 255 255 255"},
    {"SelectedText", "255 255 255 255"},
    {"DimBaseText", "121 130 143 255"},
    {"ControlText", "229 233 238 255"},
    {"BrightControlText", "255 138 28 255"},
    {"ControlBG", "18 22 28 255"},
    {"ControlDarkBG", "11 14 18 255"},
    {"WindowBG", "9 12 16 248"},
    {"SelectionBG", "255 122 0 230"},
    {"SelectionBG2", "91 48 12 255"},
    {"Orange", "255 122 0 255"},
    {"Button.BgColor", "18 22 28 255"},
    {"Button.ArmedBgColor", "31 36 44 255"},
    {"Button.DepressedBgColor", "255 122 0 230"},
    {"Frame.BgColor", "9 12 16 248"},
    {"Frame.OutOfFocusBgColor", "9 12 16 235"},
    {"ListPanel.BgColor", "12 16 21 255"},
    {"ListPanel.TextBgColor", "12 16 21 255"},
    {"ListPanel.SelectedBgColor", "255 122 0 220"},
    {"ListPanel.SelectedOutOfFocusBgColor", "92 49 14 255"},
    {"Menu.BgColor", "13 17 22 255"},
    {"ProgressBar.FgColor", "255 122 0 255"},
    {"ProgressBar.BgColor", "23 28 35 255"},
    {"RichText.BgColor", "11 15 20 255"},
    {"ScrollBarButton.BgColor", "20 25 31 255"},
    {"ScrollBarButton.ArmedBgColor", "33 39 47 255"},
    {"ScrollBarButton.DepressedBgColor", "255 122 0 220"},
    {"SectionedListPanel.BgColor", "12 16 21 255"},
    {"MainMenu.DepressedTextColor", "255 122 0 255"},
    {"MainMenu.Backdrop", "0 0 0 205"},
    {"NewGame.SelectionColor", "255 122 0 255"},
    {"PropertySheet.SelectedTextColor", "255 138 28 255"},
    {"PropertySheet.TextColor", "151 160 173 255"},
}};

constexpr std::string_view kBeginComment = "// NOLTCS_MENU_BEGIN";
// (?s) lets .*? run across line ends, and the lazy form stops at the nearest end marker, so
// entries standing between two blocks survive. The \s* on both sides takes in the blank lines that
// menuBlock() puts in front, which would otherwise pile up with each patch.
constexpr std::string_view kMenuBlockPattern = R"((?s)\s*// NOLTCS_MENU_BEGIN.*?// NOLTCS_MENU_END\s*)";

// `brace` must be the index of a character in `text`. For "a{b" and 1 the result is "a{", the
// block, then "b".
std::string withBlockAfterFirstBrace(std::string_view text, std::size_t brace) {
    std::string out;
    const std::string block = menuBlock();
    out.reserve(text.size() + block.size());
    out.append(text.substr(0, brace + 1));
    out.append(block);
    out.append(text.substr(brace + 1));
    return out;
}

}  // namespace

std::span<const ColorEntry> installerNamedColors() { return kInstallerNamed; }
std::span<const ColorEntry> installerControlColors() { return kInstallerControls; }
std::span<const ColorEntry> launcherColors() { return kLauncher; }

std::string menuBlock() {
    std::string b = "\n\n";
    auto line = [&b](std::string_view s) {
        b.append(s);
        b.push_back('\n');
    };
    // The three strings go between the quotes unescaped, so they must not contain a double quote
    // themselves.
    auto entry = [&](std::string_view name, std::string_view label, std::string_view command) {
        line(std::string("    \"") + std::string(name) + "\"");
        line("    {");
        line(std::string("        \"label\"     \"") + std::string(label) + "\"");
        line(std::string("        \"command\"   \"") + std::string(command) + "\"");
        line("    }");
    };
    // Both marker lines must keep the text that kMenuBlockPattern, kBeginComment and
    // kMenuBeginMarker look for, or a later run would not recognise the block and would add a
    // second one.
    line("    // NOLTCS_MENU_BEGIN");
    entry("900", "NOLTCS | СЕРВЕРЫ", "OpenServerBrowser");
    entry("901", "NOLT | CSDM", "engine connect " + std::string(nolt::build::csdmAddress()) + ":27015");
    entry("902", "NOLT | JAIL", "engine connect " + std::string(nolt::build::jailAddress()) + ":27015");
    entry("903", "", "");
    line("    // NOLTCS_MENU_END");
    return b;
}

std::string_view menuBlockPattern() { return kMenuBlockPattern; }

// Group 1 captures everything before the value, so a rewrite can put indentation, key and spacing
// back unchanged. The line anchor keeps "BaseText" from matching inside "DimBaseText", and the
// quoting keeps the dot of "Button.BgColor" literal. An empty value ("") does not match and stays.
std::string schemeKeyPattern(std::string_view key) {
    return "(?mi)^(\\s*\"?" + re::quoteMeta(key) + "\"?\\s+)\"[^\"]+\"";
}

Result<MenuEdit> patchGameMenuText(std::string_view text) {
    // Tested before the brace, so text with the marker but no "{" is reported as unchanged, not as
    // an error. The bare marker word is enough, with or without the comment slashes.
    if (text.find(kMenuBeginMarker) != std::string_view::npos) return MenuEdit{std::string(text), false};
    const std::size_t brace = text.find('{');
    if (brace == std::string_view::npos) return fail(std::string(kNoOpeningBrace));
    return MenuEdit{withBlockAfterFirstBrace(text, brace), true};
}

Result<std::string> patchNoltMenuText(std::string_view text) {
    // A fixed pattern: compiled once, on first use (searching leaves it unchanged).
    static const Result<re::Regex> compiled = re::Regex::compile(kMenuBlockPattern);
    // The static keeps a failed compilation too, so each later call returns the same error.
    if (!compiled) return std::unexpected(compiled.error());
    const re::Regex* re = &*compiled;
    // Every block match becomes one CR LF, except one that runs from a begin
    // marker before the menu's first "{", past that brace and past another
    // begin marker, to the end marker of that later block. Such a marker is
    // a stray comment of the menu's text with no end of its own before the
    // brace: it stays as text and never pairs with a later block's end marker
    // (else the menu's "{" would go with it and the fresh block would land
    // inside the first entry). Once one marker is stray, that "{" is the
    // menu's and stays: every further marker before it whose match would run
    // past it is stray too, however many there are and whatever end marker
    // follows the brace. (A marker is stray on the next run as well, when
    // the fresh block stands after the brace: so the menu settles.)
    const std::size_t menuBrace = text.find('{');
    std::string stripped;
    std::vector<std::size_t> g;
    std::size_t p = 0;
    bool braceKept = false;
    // p, begin, end, marker and menuBrace are all offsets into `text`, never into `stripped`,
    // whose length differs once a block has been replaced. Each pass moves p past at least one
    // begin marker, so the loop ends.
    while (p < text.size() && re->search(text, p, g)) {
        const std::size_t begin = g[0], end = g[1];
        // The match may begin with whitespace, so the marker itself is looked up from there; the
        // pattern guarantees that it is found.
        const std::size_t marker = text.find(kBeginComment, begin);
        const std::size_t after = marker + kBeginComment.size();
        const bool acrossBrace = menuBrace != std::string_view::npos && marker < menuBrace && end > menuBrace;
        // Crossing the brace is not enough to call a marker stray: in a complete block standing
        // ahead of the menu, the first "{" of the text is that of the block's own first entry.
        // With no second begin marker inside the match, such a block is removed whole.
        if (acrossBrace &&
            (braceKept || text.substr(after, end - after).find(kBeginComment) != std::string_view::npos)) {
            braceKept = true;
            // Copies up to and including the stray marker and resumes right after it, so the next
            // search can still find the later block by its own begin marker.
            stripped.append(text.substr(p, after - p));
            p = after;
            continue;
        }
        stripped.append(text.substr(p, begin - p));
        stripped.append("\r\n");
        p = end;
    }
    stripped.append(text.substr(p));
    // Searched again because the removed blocks shift offsets and may have held the first "{" of
    // `text`.
    const std::size_t brace = stripped.find('{');
    if (brace == std::string::npos) return fail(std::string(kNoOpeningBrace));
    return withBlockAfterFirstBrace(stripped, brace);
}

namespace {

// One compiled key pattern with its rewrite; entries whose pattern does not
// compile are left out.
struct CompiledEntry {
    re::Regex pattern;
    std::string rewrite;
};

// The result can be shorter than the table, so its indexes do not correspond to those of `table`.
std::vector<CompiledEntry> compileTable(std::span<const ColorEntry> table) {
    std::vector<CompiledEntry> out;
    for (const ColorEntry& e : table) {
        auto re = re::Regex::compile(schemeKeyPattern(e.key));
        if (!re) continue;
        // With the key Orange, a line reading "Orange" "1 2 3 4" becomes "Orange" "255 122 0 255":
        // ${1} restores the part up to the value, and the new value brings its own quotes.
        out.push_back({std::move(*re), "${1}\"" + re::literalRewrite(e.value) + "\""});
    }
    return out;
}

// Each entry works on the output of the one before and changes every line that matches. A
// rewritten line still matches its key, so if a table held a key twice, the later value would win.
std::string applyCompiled(std::string_view text, const std::vector<CompiledEntry>& table) {
    std::string out(text);
    for (const CompiledEntry& e : table) out = e.pattern.replaceAll(out, e.rewrite);
    return out;
}

// The programs' tables are fixed: compile each one's patterns once.
template <const auto& Table>
const std::vector<CompiledEntry>& compiledOnce() {
    // The table is a template argument, so each table has a static of its own; with an ordinary
    // parameter, the single static would keep the first caller's table for good.
    static const std::vector<CompiledEntry> t = compileTable(Table);
    return t;
}

}  // namespace

// Compiles the patterns on every call, since the table is the caller's and may differ each time.
std::string applyColorTable(std::string_view text, std::span<const ColorEntry> table) {
    return applyCompiled(text, compileTable(table));
}

std::string recolorSchemeText(std::string_view text) {
    return applyCompiled(applyCompiled(text, compiledOnce<kInstallerNamed>()), compiledOnce<kInstallerControls>());
}

std::string patchNoltSchemeText(std::string_view text) { return applyCompiled(text, compiledOnce<kLauncher>()); }

// Only builds the paths; whether the files exist shows when they are read.
std::vector<std::string> schemeFiles(const std::string& root) {
    const std::string resource = paths::join(root, "cstrike", "resource");
    return {
        paths::join(resource, "TrackerScheme.res"),
        paths::join(resource, "ClientScheme.res"),
        paths::join(resource, "ChatScheme.res"),
        paths::join(root, "platform", "resource", "TrackerScheme.res"),
    };
}

Status patchGameMenu(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    auto edit = patchGameMenuText(*text);
    if (!edit) return std::unexpected(edit.error());
    // An already patched menu is not rewritten at all.
    if (!edit->changed) return ok();
    return writeFileReplacing(path, edit->text, 0644);
}

// Unlike patchGameMenu, writes on every successful run, so an existing block is renewed with the
// current server entries.
Status patchNoltMenu(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    auto out = patchNoltMenuText(*text);
    if (!out) return std::unexpected(out.error());
    return writeFileReplacing(path, *out, 0644);
}

void recolorScheme(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return;
    (void)writeFileReplacing(path, recolorSchemeText(*text), 0644);
}

// Writes the file back even when no key matched; unlike recolorScheme, it reports read and write
// errors.
Status patchNoltScheme(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    return writeFileReplacing(path, patchNoltSchemeText(*text), 0644);
}

}  // namespace nolt::theme
