// Shared lexical steps of the Windows and POSIX rules (internal to nolt_paths).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::lexical {

// Cleans a path without its volume. `isSep` says which characters separate,
// `sep` is the one written. A rooted path drops ".." at the root; a relative
// one keeps its leading "..". Returns "" for an empty relative result.
template <class IsSep>
std::string cleanBody(std::string_view path, IsSep isSep, char sep) {
    const bool rooted = !path.empty() && isSep(path[0]);
    std::vector<std::string_view> elems;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSep(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !isSep(path[j])) ++j;
        std::string_view e = path.substr(i, j - i);
        i = j;
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!elems.empty() && elems.back() != "..") {
                elems.pop_back();
            } else if (!rooted) {
                elems.push_back(e);
            }
            continue;
        }
        elems.push_back(e);
    }
    std::string out;
    if (rooted) out += sep;
    for (std::size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += sep;
        out += elems[k];
    }
    return out;
}

// The element-wise part of rel() on two cleaned, volume-free paths ("" stands
// for the current folder). `same` compares two names. Returns false when the
// base climbs above the point where the two paths part.
template <class Same>
bool relBody(std::string_view base, std::string_view targ, char sep, Same same, std::string& out) {
    const std::size_t bl = base.size(), tl = targ.size();
    std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
    for (;;) {
        while (bi < bl && base[bi] != sep) ++bi;
        while (ti < tl && targ[ti] != sep) ++ti;
        if (!same(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
        if (bi >= bl && ti >= tl) {
            out = ".";  // equal paths; callers catch this earlier
            return true;
        }
        if (bi < bl) ++bi;
        if (ti < tl) ++ti;
        b0 = bi;
        t0 = ti;
    }
    if (base.substr(b0, bi - b0) == "..") return false;
    if (b0 != bl) {
        // Base elements are left: go up past each of them, then down.
        out = "..";
        for (std::size_t k = b0; k < bl; ++k) {
            if (base[k] == sep) {
                out += sep;
                out += "..";
            }
        }
        if (t0 != tl) {
            out += sep;
            out += targ.substr(t0);
        }
        return true;
    }
    out = std::string(targ.substr(t0));
    return true;
}

// The non-empty parts joined by `sep`, not yet cleaned; "" when all are empty.
inline std::string joinNonEmpty(std::span<const std::string_view> parts, char sep) {
    std::string joined;
    for (std::string_view p : parts) {
        if (p.empty()) continue;
        if (!joined.empty()) joined += sep;
        joined += p;
    }
    return joined;
}

}  // namespace nolt::lexical
