#include <string>
#include <vector>

#include "core/files/workdir.h"
#include "core/platform/entry.h"
#include "core/platform/interrupt.h"
#include "core/support/catch_all.h"
#include "installer/dialogue.h"

// The installer takes no command-line options.
int noltMain(const std::vector<std::string>&) {
    // Ctrl+C, Ctrl+Break or a closed console during the download or the
    // extraction: the partial archive does not stay in the temporary folder.
    nolt::interrupt::onInterrupt([] { nolt::removeLiveWorkDirs(); });
    return nolt::catchAtMain([] { nolt::installer::runDialogue(); }, nolt::installer::reportUnexpected);
}
