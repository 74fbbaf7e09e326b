#include "updater/run.h"

#include <string>
#include <vector>

#include "core/files/log.h"
#include "core/files/workdir.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "core/platform/ui.h"
#include "core/settings/records.h"
#include "core/text/text.h"
#include "updater/apply.h"
#include "updater/check.h"
#include "updater/journal.h"

namespace nolt::updater {

CommandLine scanArgs(const std::vector<std::string>& args) {
    CommandLine line;
    bool passThrough = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (passThrough) {
            line.passThrough.push_back(arg);
        } else if (arg == "--") {
            passThrough = true;
        } else if (arg == "--root") {
            // Takes the next argument whatever it is; a trailing "--root" is ignored.
            if (i + 1 < args.size()) {
                line.rootText = args[i + 1];
                ++i;
            }
        } else if (arg == "--relaunch") {
            line.relaunch = true;
        }
    }
    return line;
}

namespace {

constexpr const char* kBoxTitle = "NoltCS Update";

// Starts NoltCS.exe of the root again, past its update stage, with the
// arguments that followed "--"; a failure is shown in an error box.
void relaunchLauncher(const std::string& root, const std::vector<std::string>& passThrough,
                      const ui::BoxReporter& report) {
    proc::StartOptions launcher;
    launcher.program = paths::join(root, "NoltCS.exe");
    launcher.args.push_back("--skip-update");
    launcher.args.insert(launcher.args.end(), passThrough.begin(), passThrough.end());
    launcher.workDir = root;
    launcher.hidden = true;
    auto started = proc::start(launcher);
    if (!started) {
        report(kBoxTitle, "Не удалось продолжить запуск NoltCS:\n" + started.error().message);
    }
}

}  // namespace

std::string resolveRoot(const std::string& rootText) {
    std::string root = rootText;
    if (root.empty()) {
        auto exe = proc::executablePath();
        if (exe) {
            root = paths::dir(*exe);
        } else {
            auto cwd = fs::currentDir();
            root = cwd ? *cwd : ".";
        }
    }
    auto absolute = fs::absolute(root);
    return absolute ? *absolute : paths::clean(root);
}

void reportUnexpected(const std::vector<std::string>& args, const std::string& what) {
    appendUpdaterLog(resolveRoot(scanArgs(args).rootText), "unexpected error: " + what);
}

int runUpdater(const std::vector<std::string>& args, const ui::BoxReporter& report, const RunOptions& options) {
    CommandLine line = scanArgs(args);
    std::string root = resolveRoot(line.rootText);

    // One updater (and no launcher stage) per installation at a time. A second
    // start while one runs ends here; the running one relaunches the launcher.
    // A lock that cannot be taken for another reason does not stop the update.
    auto instance = lock::tryLockInstance(root);
    if (instance && !instance->held()) {
        appendUpdaterLog(root, "already running: another NoltCS holds this installation");
        return 0;
    }
    // Working folders that killed runs left behind; a running updater of
    // another installation holds its own.
    removeStaleWorkDirs(kWorkDirPrefix);
    // Whatever the network and the settings: a run that was interrupted is
    // finished or undone before the game can be started on a mixed tree.
    (void)recoverUnfinished(root);

    // A missing or broken update.json leaves the defaults, silently.
    UpdateConfig config = readUpdateConfig(paths::join(root, "noltcs", "update.json")).value;

    // The launcher takes the lock itself: it goes free when the launcher is
    // started. That happens once, at the end of the run or while an optional
    // update goes on downloading.
    bool handedOver = false;
    auto handOver = [&] {
        if (handedOver) return;
        handedOver = true;
        if (instance) instance->release();
        if (line.relaunch) relaunchLauncher(root, line.passThrough, report);
    };

    if (config.AutoUpdate && !text::isBlank(config.ManifestURL)) {
        CheckOptions check = options.check;
        check.handOver = handOver;
        // A run that starts no launcher holds no game back: an optional
        // update is downloaded and installed in it, however long that takes.
        if (!line.relaunch) check.foregroundDownloadMs = -1;
        auto checked = runUpdateCheck(root, config, check);
        if (!checked) {
            report(kBoxTitle, "Обязательное обновление NoltCS не установлено:\n\n" + checked.error().message);
            return 0;
        }
    }

    handOver();
    return 0;
}

}  // namespace nolt::updater
