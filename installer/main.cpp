#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "core/support/catch_all.h"
#include "installer/dialogue.h"

// The installer takes no command-line options.
int noltMain(const std::vector<std::string>&) {
    return nolt::catchAtMain([] { nolt::installer::runDialogue(); }, nolt::installer::reportUnexpected);
}
