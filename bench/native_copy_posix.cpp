/*
 * Copies one file through std::filesystem, replacing an existing destination and turning the error
 * code into a Status that names both paths.
 */
#include <filesystem>
#include <system_error>

#include "bench/native_copy.h"

namespace nolt::bench {

Status nativeCopy(const std::string& source, const std::string& destination) {
    std::error_code ec;
    std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail("copy " + source + " to " + destination + ": " + ec.message());
    return ok();
}

}  // namespace nolt::bench
