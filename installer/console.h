// The installer's console output: every line the player reads goes through here.
#pragma once

#include <string>

namespace nolt::installer {

// Writes the text as it is.
void say(const std::string& text);
// Writes the text and a line break.
void sayLine(const std::string& text);

}  // namespace nolt::installer
