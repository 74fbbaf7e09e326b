// Stage 2 of the run sequence: refresh the server list and the server script.
// Handles its own problems; never stops the sequence.
#pragma once

#include <string>

namespace nolt::launcher {

void refreshServers(const std::string& root);

}  // namespace nolt::launcher
