/*
 * Runs the UI stage, the server stage and the game start in that order. A UI error goes to the
 * client log and the server stage returns nothing, so neither holds back the game; only the last
 * stage shows boxes, through `report`.
 */
#include "launcher/launch_client.h"

#include "core/files/gameexe.h"
#include "core/files/log.h"
#include "core/platform/process.h"
#include "core/platform/ui.h"
#include "launcher/server_stage.h"
#include "launcher/ui_stage.h"

namespace nolt::launcher {

std::vector<std::string> gameArguments(const std::vector<std::string>& kept) {
    // The fixed pair stands ahead of the kept arguments: kept {"-console"} gives -game, cstrike,
    // -console.
    std::vector<std::string> out = {"-game", "cstrike"};
    out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

void startGame(const std::string& root, const std::vector<std::string>& kept, const ui::BoxReporter& report) {
    const std::string exe = findGameExe(root, GameExeVariant::SkipLauncherAndUpdater);
    // An empty path is the finder's answer for no game: the box is shown and nothing is started.
    if (exe.empty()) {
        report(kBoxTitle, kGameNotFoundText);
        return;
    }
    proc::StartOptions options;
    options.program = exe;
    options.args = gameArguments(kept);
    options.workDir = root;
    auto started = proc::start(options);
    if (!started) report(kBoxTitle, std::string(kGameStartFailedText) + started.error().message);
}

void launchClient(const std::string& root, const std::vector<std::string>& kept, const ui::BoxReporter& report) {
    // The order matters: the game reads what the first two stages write.
    if (auto ui = ensureClientUI(root); !ui) appendClientLog(root, "UI apply warning: " + ui.error().message);
    refreshServers(root);
    startGame(root, kept, report);
}

}  // namespace nolt::launcher
