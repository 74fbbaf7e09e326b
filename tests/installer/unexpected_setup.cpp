// The installer's main with a dialogue that throws: how an exception that
// reaches main looks to the player (see the UnexpectedError test).
#include <new>
#include <string>
#include <vector>

#include "core/platform/entry.h"
#include "core/platform/ui.h"
#include "core/support/catch_all.h"
#include "installer/dialogue.h"

int noltMain(const std::vector<std::string>&) {
    return nolt::catchAtMain(
        [] {
            nolt::ui::writeOut("Install folder: ");
            throw std::bad_alloc();
        },
        nolt::installer::reportUnexpected);
}
