// The launcher's run sequence: UI stage, server stage, game start.
#pragma once

#include <string>
#include <vector>

#include "core/platform/ui.h"

namespace nolt::launcher {

inline constexpr const char* kBoxTitle = "NoltCS 1.6";
inline constexpr const char* kGameNotFoundText = "Не найден исполняемый файл игры.";
inline constexpr const char* kGameStartFailedText = "Не удалось запустить игру:\n";

// "-game", "cstrike", then the kept arguments.
std::vector<std::string> gameArguments(const std::vector<std::string>& kept);

// Runs the three stages in order; the game is started and not waited for.
// Error boxes go to `report`.
void launchClient(const std::string& root, const std::vector<std::string>& kept,
                  const ui::BoxReporter& report = ui::messageBox);

// The last stage alone: find the game and start it, or say why not.
void startGame(const std::string& root, const std::vector<std::string>& kept,
               const ui::BoxReporter& report = ui::messageBox);

}  // namespace nolt::launcher
