#include "installer/dialogue.h"

#include "core/files/log.h"
#include "core/files/timestamp.h"
#include "core/paths/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"
#include "core/platform/ui.h"
#include "core/settings/build_settings.h"
#include "core/text/text.h"
#include "installer/console.h"
#include "installer/pipeline.h"

namespace nolt::installer {

namespace {

// One answer: the next line with surrounding white space (the console's CR
// included) removed. End of input or a read error gives what was read so far.
std::string readAnswer() {
    auto line = ui::readLine();
    // With no line to read the answer is empty, the same as pressing Enter: the folder question
    // then takes the default and isAffirmative says yes.
    if (!line) return {};
    return std::string(text::trimSpace(*line));
}

// Holds the console open so that the last message can be read. The result is ignored, so end of
// input closes it as well as Enter does.
void waitForEnter() {
    say("\nPress Enter to close...");
    (void)ui::readLine();
}

const std::string kRule47(47, '=');

}  // namespace

bool isAffirmative(std::string_view answer) {
    // The escapes are the UTF-8 bytes of the Cyrillic answers, so the input must arrive as UTF-8.
    // " YES " becomes "yes" and is accepted; anything not listed, "yeah" for example, counts as
    // no.
    const std::string a = text::toLower(text::trimSpace(answer));
    return a.empty() || a == "y" || a == "yes" || a == "\xD0\xB4" || a == "\xD0\xB4\xD0\xB0";
}

std::string defaultInstallFolder() {
    return paths::join(env::homeDir(), "Games", "NoltCS 1.6");
}

std::string bannerText() {
    const std::string rule(48, '=');
    std::string t;
    t += rule + "\n";
    t += "            NOLTCS 1.6 \xE2\x80\x94 AUTO UPDATE EDITION\n";
    t += "             Installer v" + std::string(build::kProductVersion) + "\n";
    t += rule + "\n";
    t += "\n";
    t += "This installer creates a separate NoltCS build with:\n";
    t += "  - Tessel base\n";
    t += "  - Nolt dark/orange menu theme\n";
    t += "  - Nolt background\n";
    t += "  - Nolt quick-connect items\n";
    t += "  - NoltCS API bridge + auto updater\n";
    t += "  - monitoring API: " + std::string(build::monitoringHost()) + "\n";
    t += "\n";
    return t;
}

void reportFailure(const std::string& error) {
    sayLine("");
    sayLine(kRule47);
    sayLine("INSTALLATION ERROR");
    sayLine(kRule47);
    sayLine(error);
    writeErrorLog(error);
    sayLine("Error log: %TEMP%\\NoltCS-Setup-error.log");
    waitForEnter();
}

void reportUnexpected(const std::string& what) { reportFailure("unexpected error: " + what); }

std::string movedAsideNotice(const std::string& root) {
    return "Existing folder will be moved aside to: " + root + ".backup-<date>-<time>";
}

void writeErrorLog(const std::string& error) {
    const std::string path = paths::join(fs::tempDir(), "NoltCS-Setup-error.log");
    // The error may quote what a server sent: escaped as every log line is.
    (void)fs::writeFile(path, timeStamp() + "\r\n" + logText(error) + "\r\n", 0644);
}

int runDialogue() {
    // Must come before the first output and the first answer: the banner holds a UTF-8 dash, and
    // isAffirmative compares UTF-8 bytes.
    ui::setUTF8Console();
    ui::setConsoleTitle("NoltCS 1.6 Setup");
    const std::string defaultFolder = defaultInstallFolder();
    say(bannerText());

    say("Install folder [" + defaultFolder + "]: ");
    std::string folder = readAnswer();
    if (folder.empty()) folder = defaultFolder;
    // A folder that cannot be resolved is kept as typed; the installation
    // reports it when it tries to create the folder.
    auto absolute = fs::absolute(folder);
    const std::string root = absolute ? *absolute : paths::clean(folder);
    say("Target: " + root + "\n");
    // Said before the question: the installation moves an existing folder
    // aside, whatever it holds (the exact name is formed when it is moved).
    if (auto info = fs::stat(root); info && info->isDir) sayLine(movedAsideNotice(root));

    say("Continue? [Y/n]: ");
    if (!isAffirmative(readAnswer())) {
        sayLine("Cancelled.");
        waitForEnter();
        return 0;
    }

    if (auto st = install(root); !st) {
        reportFailure(st.error().message);
        // Still 0 after a failure: the player learns of it from the report and the log, not from
        // the return value.
        return 0;
    }

    sayLine("");
    sayLine(kRule47);
    sayLine("NOLTCS 1.6 v" + std::string(build::kProductVersion) + " INSTALLED");
    sayLine(kRule47);
    say("Folder: " + root + "\n");
    say("API: " + std::string(build::monitoringApiUrl()) + "\n");
    sayLine("Desktop shortcut: NoltCS 1.6");
    sayLine("");

    say("Launch NoltCS now? [Y/n]: ");
    if (!isAffirmative(readAnswer())) return 0;
    const std::string launcher = paths::join(root, "NoltCS.exe");
    // finalCheckStep saw the launcher, but the question may have waited a long time since then; if
    // the file has gone, the dialogue ends quietly.
    if (!fs::stat(launcher)) return 0;
    proc::StartOptions options;
    options.program = launcher;
    // The launcher starts with the installation as its working folder, not the folder the
    // installer was run from.
    options.workDir = root;
    (void)proc::start(options);
    return 0;
}

}  // namespace nolt::installer
