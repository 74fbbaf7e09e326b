#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "installer/dialogue.h"

// The installer takes no command-line options.
int noltMain(const std::vector<std::string>&) { return nolt::installer::runDialogue(); }
