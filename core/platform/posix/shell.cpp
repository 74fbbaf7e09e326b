// Shell links exist only on Windows; the host build says so.
#include "core/platform/shell.h"

namespace nolt::shell {

Status createShortcut(const Shortcut& shortcut) {
    return fail("create shortcut " + shortcut.path + ": not supported on this system");
}

}  // namespace nolt::shell
