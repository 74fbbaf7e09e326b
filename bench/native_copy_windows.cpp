/*
 * Copies one file with CopyFileW after converting both UTF-8 paths to UTF-16; passing FALSE as the
 * last argument lets it replace an existing destination.
 */
#include <windows.h>

#include "bench/native_copy.h"
#include "core/platform/windows/utf16.h"

namespace nolt::bench {

Status nativeCopy(const std::string& source, const std::string& destination) {
    auto from = win::toWide(source);
    auto to = win::toWide(destination);
    if (!from || !to) return fail("not UTF-8: " + (from ? destination : source));
    if (!CopyFileW(from->c_str(), to->c_str(), FALSE)) return win::sysFail("CopyFileW", destination, GetLastError());
    return ok();
}

}  // namespace nolt::bench
