// Fixed texts the installer writes into the game folder.
#pragma once

#include <string>
#include <string_view>

namespace nolt::installer {

// cstrike\noltcs.cfg: the product's game script (LF line ends).
std::string noltcsCfgText();
// cstrike\nolt_servers.cfg in its static form, the two fallback servers (LF line ends).
std::string staticServersCfgText();

inline constexpr std::string_view kNameLine = "name \"Nolt | Gamer\"";
inline constexpr std::string_view kExecLine = "exec \"noltcs.cfg\"";

}  // namespace nolt::installer
