// Game resource files in the client's own VGUI key/value format, written by
// hand for the installer's tests (CR LF line ends, as the client ships them).
#pragma once

#include <string>

#include "tests/support/testutil/game_files.h"

namespace nolt::testutil {

inline const std::string kGameMenuRes = testutil::kStockGameMenu;

inline const std::string kClientSchemeRes =
    "///////////////////////////////////////////////////////////\r\n"
    "// Client scheme resource file\r\n"
    "///////////////////////////////////////////////////////////\r\n"
    "Scheme\r\n"
    "{\r\n"
    "\tColors\r\n"
    "\t{\r\n"
    "\t\t\"White\"\t\t\"255 255 255 255\"\r\n"
    "\t\t\"Black\"\t\t\"0 0 0 255\"\r\n"
    "\t}\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\tButton.TextColor\t\t\"255 255 255 255\"\r\n"
    "\t\tButton.BgColor\t\t\t\"100 100 100 255\"\r\n"
    "\t\tFrame.BgColor\t\t\t\"60 60 60 240\"\r\n"
    "\t}\r\n"
    "}\r\n";

inline const std::string kTrackerSchemeRes =
    "Scheme\r\n"
    "{\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\t\"Button.BgColor\"\t\t\"80 80 80 255\"\r\n"
    "\t\t\"ListPanel.BgColor\"\t\"40 40 40 255\"\r\n"
    "\t}\r\n"
    "}\r\n";

inline const std::string kChatSchemeRes =
    "Scheme\r\n"
    "{\r\n"
    "\tBaseSettings\r\n"
    "\t{\r\n"
    "\t\tMenu.BgColor\t\t\"50 50 50 255\"\r\n"
    "\t}\r\n"
    "}\r\n";

// The installer's value for Button.BgColor.
inline const std::string kInstallerButtonBg = "\"22 25 31 255\"";

}  // namespace nolt::testutil
