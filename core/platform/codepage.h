// Text in the system's OEM code page (the "DOS" code page that old archivers
// used for file names).
#pragma once

#include <string>
#include <string_view>

namespace nolt::codepage {

// `bytes` in the OEM code page as UTF-8. Windows: the OEM code page of the
// system locale (e.g. 866 on a Russian system), whatever code page the
// process itself runs with; elsewhere always code page 437,
// the original IBM PC set, so that the result does not depend on the machine.
// Every byte maps to a character; nothing fails.
std::string oemToUtf8(std::string_view bytes);

}  // namespace nolt::codepage
