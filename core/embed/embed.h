// Files built into the running program at build time (see nolt_embed() in
// cmake/NoltEmbed.cmake). Names are paths with "/" separators, such as
// "payload/NoltCS.exe" or "ui/nolt6_00.tga". The data lives in the program's
// read-only section and stays valid for the program's whole life.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/result.h"

namespace nolt::embedded {

// The bytes of the embedded file with exactly this name, or nullopt when the
// program carries no such file. A program without embedded files has none.
std::optional<std::string_view> file(std::string_view name);

// The entries directly inside `folder` ("" for the top level; a trailing "/"
// is allowed), in byte order of their names. A file is listed by its bare
// name ("nolt6_00.tga"); a sub-folder by its name followed by "/" ("icons/"),
// so callers that want files only can skip names ending in "/". A folder that
// holds no embedded file at any depth is an error.
nolt::Result<std::vector<std::string>> list(std::string_view folder);

namespace detail {

// One embedded file, as the generated table describes it.
struct Entry {
    const char* name;
    const unsigned char* begin;
    const unsigned char* end;
};

// One generated table; each nolt_embed() call on a target makes one, which
// links itself into the program's chain during static initialisation.
struct Table {
    const Entry* entries;
    unsigned long count;
    Table* next;
};

void registerTable(Table* table);

}  // namespace detail

}  // namespace nolt::embedded
