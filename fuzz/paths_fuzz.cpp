// The lexical path rules. Input: a base and a target separated by a NUL byte.
#include <cstdint>
#include <string>

#include "core/paths/paths.h"
#include "fuzz/fuzz.h"
#include "updater/patch.h"

namespace {

using namespace nolt;

bool isBareDrive(std::string_view p) {
    return p.size() == 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

bool hasDotDotElement(std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
        std::size_t j = p.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = p.size();
        if (p.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}

void windowsRules(std::string_view base, std::string_view target) {
    for (std::string_view p : {base, target}) {
        const std::string c = winpath::clean(p);
        NOLT_FUZZ_CHECK(winpath::clean(c) == c, p, c);
        NOLT_FUZZ_CHECK(winpath::volumeName(c) == winpath::volumeName(p), p, c);
        NOLT_FUZZ_CHECK(winpath::isAbs(c) == winpath::isAbs(p), p, c);
    }
    if (auto r = winpath::rel(base, target)) {
        const std::string back = winpath::join(base, *r);
        // The two exceptions paths.h states: a bare drive base, and a bare share
        // target reached with "." (joined back as the share's root).
        const bool bareShareItself = *r == "." && winpath::equalFold(back, winpath::clean(target) + "\\") &&
                                     winpath::volumeName(target).size() == target.size();
        if (!isBareDrive(base) && !bareShareItself) {
            NOLT_FUZZ_CHECK(winpath::equalFold(back, winpath::clean(target)), base, target, *r, back);
        }
    }
}

void posixRules(std::string_view base, std::string_view target) {
    for (std::string_view p : {base, target}) {
        const std::string c = posixpath::clean(p);
        NOLT_FUZZ_CHECK(posixpath::clean(c) == c, p, c);
    }
    if (auto r = posixpath::rel(base, target)) {
        NOLT_FUZZ_CHECK(posixpath::join(base, *r) == posixpath::clean(target), base, target, *r);
    }
}

// A path that the updater accepts stays below the folder it is joined to.
void safeRelativeStaysInside(std::string_view path) {
    const auto r = updater::safeRelative(std::string(path));
    if (!r) return;
    NOLT_FUZZ_CHECK(!r->empty() && !winpath::isAbs(*r) && winpath::volumeName(*r).empty(), path, *r);
    NOLT_FUZZ_CHECK(r->find(':') == std::string::npos && !hasDotDotElement(*r), path, *r);
    // A rooted "\\x" is accepted as it is; joined, it still lands below the folder.
    NOLT_FUZZ_CHECK(winpath::clean(*r) == *r, path, *r);
    const std::string root = "C:\\Games\\NoltCS 1.6";
    const std::string joined = winpath::join(root, *r);
    auto back = winpath::rel(root, joined);
    NOLT_FUZZ_CHECK(back && !hasDotDotElement(*back), path, *r, joined);
    const std::string native = updater::joinRelative("/srv/root", *r);
    NOLT_FUZZ_CHECK(native == "/srv/root" || native.starts_with("/srv/root/"), path, *r, native);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const auto [base, target] = fuzz::splitAtNul(fuzz::asText(data, size));
    windowsRules(base, target);
    posixRules(base, target);
    safeRelativeStaysInside(base);
    safeRelativeStaysInside(target);
    return 0;
}
