/*
 * Finds embedded files by walking a linked chain of tables, each holding an array of entries.
 * Tables are pushed onto the chain during static initialisation, and lookups then read it without
 * a lock. File contents are returned as views of the embedded bytes, while folder listings are
 * built as new strings.
 */
#include "core/embed/embed.h"

#include <algorithm>

namespace nolt::embedded {

namespace {

// Constant-initialised, so registrations from any translation unit's static
// initialisers find it ready.
detail::Table* g_tables = nullptr;

std::string_view nameOf(const detail::Entry& e) { return std::string_view(e.name); }

}  // namespace

void detail::registerTable(Table* table) {
    table->next = g_tables;
    g_tables = table;
}

std::optional<std::string_view> file(std::string_view name) {
    for (const detail::Table* t = g_tables; t != nullptr; t = t->next) {
        for (unsigned long i = 0; i < t->count; ++i) {
            const detail::Entry& e = t->entries[i];
            // The first match wins, and tables registered later are searched first.
            if (nameOf(e) == name) {
                return std::string_view(reinterpret_cast<const char*>(e.begin),
                                        static_cast<std::size_t>(e.end - e.begin));
            }
        }
    }
    return std::nullopt;
}

nolt::Result<std::vector<std::string>> list(std::string_view folder) {
    std::string prefix(folder);
    // The added slash keeps "ui" from matching "ui2/a.tga".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::vector<std::string> names;
    bool found = false;
    for (const detail::Table* t = g_tables; t != nullptr; t = t->next) {
        for (unsigned long i = 0; i < t->count; ++i) {
            std::string_view n = nameOf(t->entries[i]);
            if (!n.starts_with(prefix)) continue;
            found = true;
            std::string_view rest = n.substr(prefix.size());
            std::size_t slash = rest.find('/');
            // A sub-folder is reported once, with its trailing "/".
            names.emplace_back(slash == std::string_view::npos ? rest : rest.substr(0, slash + 1));
        }
    }
    if (!found) {
        return nolt::fail("no embedded folder \"" + std::string(folder) + "\"");
    }
    // std::string compares by char_traits<char>, i.e. as unsigned bytes.
    std::sort(names.begin(), names.end());
    // unique drops only neighbouring duplicates, so the sort must come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace nolt::embedded
