#include "installer/shortcut.h"

#include <cstdint>
#include <string_view>

#include "core/paths/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/platform/shell.h"
#include "core/text/text.h"

namespace nolt::installer {

namespace {

constexpr const char* kLegacyShortcuts[] = {"NoltCS 1.6.lnk"};

std::string envValue(const char* name) { return env::get(name).value_or(""); }

std::string localDesktop() { return paths::join(envValue("USERPROFILE"), "Desktop"); }

std::optional<std::string> oneDriveDesktop() {
    const std::string oneDrive = envValue("OneDrive");
    if (oneDrive.empty()) return std::nullopt;
    return paths::join(oneDrive, "Desktop");
}

}  // namespace

std::string desktopDirectory() {
    if (auto d = oneDriveDesktop()) {
        auto info = fs::stat(*d);
        if (info && info->isDir) return *d;
    }
    return localDesktop();
}

void removeLegacyDesktopShortcuts() {
    std::vector<std::string> folders{localDesktop()};
    if (auto d = oneDriveDesktop()) folders.push_back(*d);
    for (const auto& folder : folders)
        for (const char* name : kLegacyShortcuts) (void)fs::removeFile(paths::join(folder, name));
}

std::string quotePowerShellLiteral(const std::string& value) {
    // PowerShell ends a single-quoted string at ' and also at the typographic
    // single quotes U+2018..U+201B (E2 80 98..9B); doubling any of them keeps it
    // a literal character. Without this a folder named «Bob’s» would end the
    // string and run the rest of the name as commands.
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size();) {
        const text::Decoded d = text::decode(value, i);
        const std::string_view piece(value.data() + i, d.length);
        out += piece;
        if (d.cp == '\'' || (d.valid && d.cp >= 0x2018 && d.cp <= 0x201B)) out += piece;
        i += d.length;
    }
    return out;
}

std::string shortcutScript(const std::string& shortcutPath, const std::string& target,
                           const std::string& workingDir, const std::string& arguments,
                           const std::string& description, const std::string& icon) {
    const auto q = quotePowerShellLiteral;
    return "$ws=New-Object -ComObject WScript.Shell;$s=$ws.CreateShortcut('" + q(shortcutPath) +
           "');$s.TargetPath='" + q(target) + "';$s.WorkingDirectory='" + q(workingDir) +
           "';$s.Arguments='" + q(arguments) + "';$s.Description='" + q(description) +
           "';$s.IconLocation='" + q(icon) + ",0';$s.Save()";
}

std::vector<std::string> powershellArguments(const std::string& script) {
    return {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script};
}

namespace {

// The shortcut made by PowerShell; an exit code of 0 is taken as success only
// when the file is really there (a stub PowerShell exits 0 and writes nothing).
Status viaPowerShell(const std::string& shortcutPath, const std::string& script) {
    // Only the PATH folders are searched: a powershell.exe lying in the current
    // folder or beside the installer (a downloads folder) must never be run.
    auto program = proc::findInSearchPath("powershell.exe");
    if (!program) return std::unexpected(program.error());
    proc::StartOptions options;
    options.program = *program;
    options.args = powershellArguments(script);
    options.hidden = true;
    options.wait = true;
    auto code = proc::start(options);
    if (!code) return std::unexpected(code.error());
    // A Windows exit code is an unsigned 32-bit value (0xC0000005 is 3221225477,
    // not a negative number); exit codes elsewhere fit in it unchanged.
    if (*code != 0) return fail("exit status " + std::to_string(static_cast<std::uint32_t>(*code)));
    auto info = fs::stat(shortcutPath);
    if (!info || info->isDir) return fail("PowerShell exited 0 but wrote no " + shortcutPath);
    return ok();
}

}  // namespace

Status createDesktopShortcut(const std::string& target, const std::string& workingDir,
                             const std::string& name, const std::string& arguments,
                             const std::string& icon) {
    const std::string shortcutPath = paths::join(desktopDirectory(), name + ".lnk");
    const std::string script = shortcutScript(shortcutPath, target, workingDir, arguments, name, icon);
    // An old file of that name would make the check after PowerShell pass for
    // a shortcut it never wrote.
    (void)fs::removeFile(shortcutPath);
    Status first = viaPowerShell(shortcutPath, script);
    if (first) return ok();
    // PowerShell missing, blocked by policy, failing or doing nothing: the same
    // shortcut through the shell's own objects.
    Status native = shell::createShortcut({shortcutPath, target, workingDir, arguments, name, icon});
    if (native) return ok();
    return fail(first.error().message + "; " + native.error().message);
}

}  // namespace nolt::installer
