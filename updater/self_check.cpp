#include "updater/self_check.h"

#include "core/platform/ui.h"
#include "core/settings/build_settings.h"

namespace nolt::updater {

bool isSelfCheck(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == kSelfCheckFlag; }

void answerSelfCheck() { ui::writeOut(std::string(build::kUpdaterVersion) + "\n"); }

}  // namespace nolt::updater
