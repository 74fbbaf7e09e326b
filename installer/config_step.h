// Installation step 5: the product's game scripts and settings files.
#pragma once

#include <string>
#include <string_view>

#include "core/support/result.h"

namespace nolt::installer {

// Writes cstrike\noltcs.cfg, the config.cfg name line, the userconfig.cfg exec
// line, the static cstrike\nolt_servers.cfg and noltcs\api.json, update.json,
// build.json, in that order; the first failure ends the step.
Status applyConfig(const std::string& root);

// The name-line rule of config.cfg: a line holding just "name" (any letter
// case), white space and one quoted value, together with the white space and
// blank lines around it. Only LF ends a line.
std::string_view nameLinePattern();

struct NameLineEdit {
    std::string text;
    bool matched = false;  // false: no name line; text is unchanged
};

// Replaces every name line match (see nameLinePattern()) by `replacement`,
// taken literally and without a line end.
NameLineEdit replaceNameLines(std::string_view text, std::string_view replacement);

// Replaces every player-name line of config.cfg by the default nickname, or
// appends one; a missing file is created holding just that line.
Status setDefaultNickname(const std::string& path);

// Appends "\r\n// NoltCS\r\n" + line + "\r\n" unless the file already holds the
// line (letter case ignored). A file that exists but cannot be read is left
// alone and its read error returned.
Status ensureExecLine(const std::string& path, const std::string& line);

}  // namespace nolt::installer
