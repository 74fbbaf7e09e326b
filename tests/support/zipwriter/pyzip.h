// Archives made by Python's zipfile (tests/support/zipwriter/pyzip.py), for
// tests that show how the programs read what real archivers write. The tool
// runs on the host: under Wine the Windows build's tests skip these cases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "tests/support/testutil/testutil.h"

namespace nolt::testzip {

struct PyEntry {
    std::string name;             // the header name's bytes
    std::string data;
    int system = 0;               // "version made by" system: 0 MS-DOS (what Windows archivers write)
    bool utf8 = false;            // general purpose bit 11
    std::string unicodePath;      // non-empty: an Info-ZIP Unicode Path field naming this
    bool staleCrc = false;        // that field written for another header name
};

inline std::string hexOf(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string jsonText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Writes `archive` with Python's zipfile; a test failure when python3 is missing or fails.
inline void pythonZip(const std::string& archive, const std::vector<PyEntry>& entries) {
    std::string spec = "[";
    for (const PyEntry& e : entries) {
        if (spec.size() > 1) spec += ",";
        spec += "{\"name\":\"" + hexOf(e.name) + "\",\"data\":" + jsonText(e.data) +
                ",\"system\":" + std::to_string(e.system) + ",\"utf8\":" + (e.utf8 ? "true" : "false") +
                ",\"stale_crc\":" + (e.staleCrc ? "true" : "false");
        if (!e.unicodePath.empty()) spec += ",\"unicode_path\":" + jsonText(e.unicodePath);
        spec += "}";
    }
    spec += "]";
    auto python = proc::findInSearchPath("python3");
    ASSERT_TRUE(python) << "python3 is not installed: " << python.error().message;
    auto rc = proc::start({*python, {testutil::sourceFile("tests/support/zipwriter/pyzip.py"), archive, spec}, "",
                           false, true});
    ASSERT_TRUE(rc) << rc.error().message;
    ASSERT_EQ(*rc, 0) << "pyzip.py failed for " << archive;
}

}  // namespace nolt::testzip
