/*
 * Passes the installer's text to ui::writeOut, unchanged or with a line feed added.
 */
#include "installer/console.h"

#include "core/platform/ui.h"

namespace nolt::installer {

void say(const std::string& text) { ui::writeOut(text); }
void sayLine(const std::string& text) { ui::writeOut(text + "\n"); }

}  // namespace nolt::installer
