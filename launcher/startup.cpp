#include "launcher/startup.h"

#include "core/files/log.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "launcher/launch_client.h"
#include "launcher/updater_swap.h"

namespace nolt::launcher {

Arguments parseArguments(const std::vector<std::string>& args) {
    Arguments out;
    for (const auto& a : args) {
        if (a == kSkipUpdateFlag) {
            out.skipUpdate = true;
        } else {
            out.kept.push_back(a);
        }
    }
    return out;
}

std::vector<std::string> updaterArguments(const std::string& root, const std::vector<std::string>& kept) {
    std::vector<std::string> out = {"--root", root, "--relaunch", "--"};
    out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

namespace {

// One launcher or updater per installation at a time: the installation's lock
// for this run, or an error (and one log line) when another process holds the
// installation. A lock that cannot be taken for another reason does not stop
// the start: the run goes on without one.
Result<lock::Lock> holdInstance(const std::string& root) {
    auto taken = lock::tryLockInstance(root);
    if (!taken) return lock::Lock();
    if (!taken->held()) {
        const std::string why = "already running: another NoltCS holds this installation";
        appendClientLog(root, why);
        return fail(why);
    }
    return taken;
}

}  // namespace

void runFrom(const std::string& exePath, const std::vector<std::string>& args, const ui::BoxReporter& report) {
    const std::string root = paths::dir(exePath);
    const Arguments parsed = parseArguments(args);
    // A second start (a double click) while one runs ends here.
    Result<lock::Lock> instance = holdInstance(root);
    if (!instance) return;
    if (!parsed.skipUpdate) {
        // No updater runs now: a new one that a release staged goes in first.
        installStagedUpdater(root);
        const std::string updater = paths::join(root, "NoltUpdater.exe");
        auto info = fs::stat(updater);
        if (info && !info->isDir) {
            proc::StartOptions options;
            options.program = updater;
            options.args = updaterArguments(root, parsed.kept);
            options.workDir = root;
            options.hidden = true;
            // The updater takes the lock for its whole run: free it first.
            instance->release();
            auto started = proc::start(options);
            if (started) {
                appendClientLog(root, "Updater started");
                return;
            }
            appendClientLog(root, "Updater start failed: " + started.error().message);
            // The stages run under the lock again; a start that came in
            // while it was free holds it now and does the work.
            instance = holdInstance(root);
            if (!instance) return;
        }
    }
    launchClient(root, parsed.kept, report);
}

void reportUnexpectedFrom(const std::string& exePath, const std::string& what) {
    appendClientLog(paths::dir(exePath), "unexpected error: " + what);
}

void reportUnexpected(const std::string& what) {
    if (auto exe = proc::executablePath()) reportUnexpectedFrom(*exe, what);
}

void run(const std::vector<std::string>& args, const ui::BoxReporter& report) {
    auto exe = proc::executablePath();
    if (!exe) return;  // without the root there is no log to write to either
    runFrom(*exe, args, report);
}

}  // namespace nolt::launcher
