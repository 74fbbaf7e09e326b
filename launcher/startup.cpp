#include "launcher/startup.h"

#include "core/files/log.h"
#include "core/paths/paths.h"
#include "core/platform/fs.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "launcher/launch_client.h"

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

// One launcher or updater per installation at a time: false (and one log
// line) when another process holds the installation. A lock that cannot be
// taken for another reason does not stop the start.
bool holdInstance(const std::string& root, Result<lock::Lock>& instance) {
    instance = lock::tryLockInstance(root);
    if (instance && !instance->held()) {
        writeLog(root, "already running: another NoltCS holds this installation");
        return false;
    }
    return true;
}

}  // namespace

void runFrom(const std::string& exePath, const std::vector<std::string>& args) {
    const std::string root = paths::dir(exePath);
    const Arguments parsed = parseArguments(args);
    Result<lock::Lock> instance = fail("not taken yet");
    // A second start (a double click) while one runs ends here.
    if (!holdInstance(root, instance)) return;
    if (!parsed.skipUpdate) {
        const std::string updater = paths::join(root, "NoltUpdater.exe");
        auto info = fs::stat(updater);
        if (info && !info->isDir) {
            proc::StartOptions options;
            options.program = updater;
            options.args = updaterArguments(root, parsed.kept);
            options.workDir = root;
            options.hidden = true;
            // The updater takes the lock for its whole run: free it first.
            if (instance) instance->release();
            auto started = proc::start(options);
            if (started) {
                writeLog(root, "Updater started");
                return;
            }
            writeLog(root, "Updater start failed: " + started.error().message);
            // The stages run under the lock again; a start that came in
            // while it was free holds it now and does the work.
            if (!holdInstance(root, instance)) return;
        }
    }
    launchClient(root, parsed.kept);
}

void reportUnexpectedFrom(const std::string& exePath, const std::string& what) {
    writeLog(paths::dir(exePath), "unexpected error: " + what);
}

void reportUnexpected(const std::string& what) {
    if (auto exe = proc::executablePath()) reportUnexpectedFrom(*exe, what);
}

void run(const std::vector<std::string>& args) {
    auto exe = proc::executablePath();
    if (!exe) return;  // without the root there is no log to write to either
    runFrom(*exe, args);
}

}  // namespace nolt::launcher
