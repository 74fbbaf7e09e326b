#include "launcher/server_stage.h"

namespace nolt::launcher {

// Not built yet: the server script stays as the installer wrote it.
void refreshServers(const std::string& /*root*/) {}

}  // namespace nolt::launcher
