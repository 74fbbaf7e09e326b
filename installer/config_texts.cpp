/*
 * Builds two game console scripts as strings and writes no file itself. One sets the player's
 * name, quick-connect aliases and a few settings, and runs nolt_servers.cfg on the way; the other
 * is the fixed content for that server file. Both take the server addresses from the build
 * settings, so they name the same two servers.
 */
#include "installer/config_texts.h"

#include "core/settings/build_settings.h"

namespace nolt::installer {

namespace {

std::string str(std::string_view v) { return std::string(v); }

}  // namespace

std::string noltcsCfgText() {
    const std::string rule = "// " + std::string(53, '=');
    const std::string echoRule = "echo \"" + std::string(47, '=') + "\"";
    const std::string version = str(build::kProductVersion);
    const std::string nick = str(build::kDefaultNickname);
    // The port is appended here, so the build setting must hold the address alone: "host" becomes
    // "host:27015".
    const std::string csdm = str(build::csdmAddress()) + ":27015";
    const std::string jail = str(build::jailAddress()) + ":27015";
    std::string t;
    // Ends every line with LF, the last one included, so the script's final command is terminated
    // too.
    auto line = [&t](const std::string& s) { t += s; t += '\n'; };
    line(rule);
    line("// NoltCS 1.6 v" + version);
    line(rule);
    line("");
    line("// Default NoltCS player identity.");
    line("name \"" + nick + "\"");
    line("");
    line("// Nolt quick-connect aliases.");
    line("alias \"nolt_csdm\" \"connect " + csdm + "\"");
    line("alias \"nolt_jail\" \"connect " + jail + "\"");
    line("");
    line("// Dynamic aliases are refreshed by NoltCS.exe from:");
    line("// " + str(build::monitoringApiUrl()) + "/servers");
    // The numbered aliases come from this file; the script itself defines only nolt_csdm and
    // nolt_jail.
    line("exec \"nolt_servers.cfg\"");
    line("");
    line("developer \"0\"");
    line("con_color \"255 122 0\"");
    line("fps_max \"100\"");
    line("");
    line(echoRule);
    line("echo \" NoltCS 1.6 v" + version + "\"");
    line("echo \" Player: " + nick + "\"");
    line("echo \" API: " + str(build::monitoringHost()) + "\"");
    line("echo \" Updates: " + str(build::updateHost()) + "\"");
    line("echo \" nolt_csdm / nolt_jail - Nolt quick connect\"");
    // The static server file defines just nolt_1 and nolt_2; higher numbers need a refreshed one.
    line("echo \" nolt_1..nolt_50 - dynamic API servers\"");
    line(echoRule);
    return t;
}

std::string staticServersCfgText() {
    const std::string csdm = str(build::csdmAddress()) + ":27015";
    const std::string jail = str(build::jailAddress()) + ":27015";
    return "// NoltCS fallback servers\n"
           "alias \"nolt_1\" \"connect " + csdm + "\"\n"
           "alias \"nolt_2\" \"connect " + jail + "\"\n"
           "echo \"[1] Nolt | CSDM | " + csdm + "\"\n"
           "echo \"[2] Nolt | Jail | " + jail + "\"\n";
}

}  // namespace nolt::installer
