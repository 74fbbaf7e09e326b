/*
 * Sets up the game's text settings inside an install root, in two ways. The product's own files
 * are written whole, while config.cfg and userconfig.cfg are read, edited in memory and written
 * back. applyConfig drives the sequence and passes the first error up, leaving what was written
 * before it in place. The cstrike folder must exist by then, since nothing here creates it.
 */
#include "installer/config_step.h"

#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/regex/regex.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "installer/config_texts.h"

namespace nolt::installer {

namespace {

// The value may be empty, but nothing except white space may follow it: name "" matches, while
// name "A" // me does not and is kept.
constexpr std::string_view kNameLinePattern = R"re((?mi)^\s*name\s+"[^"]*"\s*$)re";

bool endsWithLF(const std::string& s) { return !s.empty() && s.back() == '\n'; }

}  // namespace

std::string_view nameLinePattern() { return kNameLinePattern; }

NameLineEdit replaceNameLines(std::string_view text, std::string_view replacement) {
    // A fixed pattern: compiled once, on first use (matching leaves it unchanged).
    static const Result<re::Regex> re = re::Regex::compile(kNameLinePattern);
    // Reported as unmatched, so setDefaultNickname appends its line instead of replacing one.
    if (!re) return {std::string(text), false};
    std::size_t count = 0;
    std::string out = re->replaceAll(text, re::literalRewrite(replacement), &count);
    return {std::move(out), count > 0};
}

Status setDefaultNickname(const std::string& path) {
    const std::string nameLine(kNameLine);
    auto content = fs::readFile(path);
    if (!content) {
        if (content.error().code == ErrorCode::NotFound) return fs::writeFile(path, nameLine + "\r\n", 0644);
        return std::unexpected(content.error());
    }
    auto replaced = replaceNameLines(*content, nameLine);
    std::string text = std::move(replaced.text);
    if (!replaced.matched) {
        // Without this break the new line would join an unterminated last line. An empty text
        // needs none.
        if (!text.empty() && !endsWithLF(text)) text += "\r\n";
        text += nameLine + "\r\n";
    }
    return fs::writeFile(path, text, 0644);
}

Status ensureExecLine(const std::string& path, const std::string& line) {
    std::string content;
    if (auto read = fs::readFile(path)) {
        content = std::move(*read);
    } else if (read.error().code != ErrorCode::NotFound) {
        // Never replace what could not be read (a file held locked by the game,
        // say): the player's own configuration would be lost.
        return std::unexpected(read.error());
    }
    // A substring search, so the command also counts as present inside a longer line, and EXEC
    // "NOLTCS.CFG" is found too. Repeated runs therefore do not pile up copies.
    if (text::toLower(content).find(text::toLower(line)) != std::string::npos) return ok();
    if (!content.empty() && !endsWithLF(content)) content += "\r\n";
    content += "\r\n// NoltCS\r\n" + line + "\r\n";
    return fs::writeFile(path, content, 0644);
}

Status applyConfig(const std::string& root) {
    const std::string cstrike = paths::join(root, "cstrike");
    // The script is in place before userconfig.cfg gets the line that runs it.
    if (auto st = fs::writeFile(paths::join(cstrike, "noltcs.cfg"), noltcsCfgText(), 0644); !st) return st;
    if (auto st = setDefaultNickname(paths::join(cstrike, "config.cfg")); !st) return st;
    if (auto st = ensureExecLine(paths::join(cstrike, "userconfig.cfg"), std::string(kExecLine)); !st) return st;
    if (auto st = fs::writeFile(paths::join(cstrike, "nolt_servers.cfg"), staticServersCfgText(), 0644); !st)
        return st;
    const std::string noltcs = paths::join(root, "noltcs");
    // The three JSON files below go into this folder, so it has to exist first.
    if (auto st = fs::makeDirs(noltcs, 0755); !st) return st;
    if (auto st = writeApiJson(paths::join(noltcs, "api.json")); !st) return st;
    if (auto st = writeUpdateJson(paths::join(noltcs, "update.json")); !st) return st;
    return writeBuildJson(paths::join(noltcs, "build.json"), timeStamp());
}

}  // namespace nolt::installer
