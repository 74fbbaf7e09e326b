// Installation step 6: the installer's theme over the client's menu and scheme
// files, and the generated menu background.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt::installer {

Status applyFullUI(const std::string& root);

}  // namespace nolt::installer
