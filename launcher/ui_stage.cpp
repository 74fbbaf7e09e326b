#include "launcher/ui_stage.h"

namespace nolt::launcher {

// Not built yet: the client UI is left as the installer wrote it.
Status ensureClientUI(const std::string& /*root*/) { return ok(); }

}  // namespace nolt::launcher
