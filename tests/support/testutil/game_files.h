// A stock main menu in the client's VGUI key/value format (CR LF line ends and
// tabs, as the client ships its resource files), for the tests of the menu
// patches.
#pragma once

namespace nolt::testutil {

inline constexpr char kStockGameMenu[] =
    "\"GameMenu\"\r\n"
    "{\r\n"
    "\t\"1\"\r\n"
    "\t{\r\n"
    "\t\t\"label\" \"#GameUI_GameMenu_ResumeGame\"\r\n"
    "\t\t\"command\" \"ResumeGame\"\r\n"
    "\t\t\"OnlyInGame\" \"1\"\r\n"
    "\t}\r\n"
    "\t\"2\"\r\n"
    "\t{\r\n"
    "\t\t\"label\" \"#GameUI_GameMenu_Quit\"\r\n"
    "\t\t\"command\" \"Quit\"\r\n"
    "\t}\r\n"
    "}\r\n";

}  // namespace nolt::testutil
