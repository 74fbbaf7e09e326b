// Stage 1 of the run sequence: re-apply the client UI when needed.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt::launcher {

Status ensureClientUI(const std::string& root);

}  // namespace nolt::launcher
