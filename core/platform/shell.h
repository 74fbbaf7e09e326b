// Shell links (.lnk files) written through the system's own shell objects.
#pragma once

#include <string>

#include "core/support/result.h"

namespace nolt::shell {

struct Shortcut {
    std::string path;         // the .lnk file to write
    std::string target;       // the program it starts
    std::string workDir;      // its working folder
    std::string arguments;    // one command-line text, may be empty
    std::string description;
    std::string iconFile;     // icon index 0 of this file
};

// Writes the shortcut, replacing a file of that name. On Windows through
// IShellLinkW and IPersistFile; elsewhere it reports that shortcuts are not
// supported. Errors name the .lnk path and give the system's description.
Status createShortcut(const Shortcut& shortcut);

}  // namespace nolt::shell
