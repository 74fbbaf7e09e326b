// Lexical path rules. Nothing here touches the file system.
//
// nolt::winpath  - Windows rules: "\" and "/" both separate, a drive "C:" or a
//                  UNC share "\\server\share" is the volume, names compare
//                  without regard to letter case. Built on every platform,
//                  because the installer and updater check archive and
//                  manifest paths by these rules wherever they run.
// nolt::posixpath - the host's rules: "/" separates, no volumes, names compare
//                  byte for byte.
// nolt::paths    - the running platform's rules (one of the two above).
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/support/result.h"

#ifndef NOLT_NATIVE_WINDOWS
#error "NOLT_NATIVE_WINDOWS must be set by the build (0 or 1)"
#endif

namespace nolt::winpath {

inline constexpr char kSeparator = '\\';

// The same path with every "/" turned into "\\" (nothing else changes).
std::string toBackslashes(std::string_view s);

bool isSeparator(char c);
// "C:" for a drive path, "\\server\share" (with backslashes) for a UNC path,
// otherwise empty.
std::string volumeName(std::string_view path);
// The shortest equivalent path: separators become "\" and runs of them one,
// "." elements go, ".." removes the element before it (at the root it is
// dropped, at the start of a relative path it stays), no trailing separator
// except for a root. An empty result is ".".
std::string clean(std::string_view path);
// The non-empty parts joined with "\" and cleaned; "" when all parts are empty.
// The volume of the result is that of the first non-empty part: parts after
// a bare root "\" never form a UNC share ("\" + "a\b" is "\a\b"). A bare
// drive "C:" is followed by a separator like any other part ("C:" + "m" is
// "C:\m", rooted on the drive).
std::string joinAll(std::span<const std::string_view> parts);
template <class... Parts>
std::string join(const Parts&... parts) {
    const std::string_view list[] = {std::string_view(parts)...};
    return joinAll(list);
}
// A path that leads from `base` to `target`. Fails when there is none
// lexically: different volumes, one rooted and the other not, or `base`
// reaching further up with "..". Names compare without letter case.
// Whenever it succeeds, join(base, result) equals clean(target) up to letter
// case (equalFold), with two exceptions, both because join roots what follows
// a bare volume: a base that is a bare drive "C:" (drive-relative, like "C:.")
// against a drive-relative target: rel("C:", "C:m") is "m", but
// join("C:", "m") is "C:\m" (write such a base as "C:." to join back); and a
// target that is a bare share "\\srv\share" reached with ".": join gives the
// share's root "\\srv\share\", the same folder written with its separator.
Result<std::string> rel(std::string_view base, std::string_view target);
// Everything but the last element, cleaned; the volume is kept.
std::string dir(std::string_view path);
// The last element without trailing separators; "." for "", "\" for a root.
std::string base(std::string_view path);
// True for "C:\x" and "\\server\share\x"; false for "\x", "C:x" and "x".
bool isAbs(std::string_view path);
// True when `element` (one path element) names a device rather than a file:
// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9 and the superscript-digit
// forms COM¹, COM², COM³, LPT¹, LPT², LPT³, in any letter case, also with an
// extension and with trailing spaces before it ("nul.cfg", "Con .txt", "AUX...").
bool isDeviceName(std::string_view element);
// True when some element of `path` cannot be a plain file or folder of an
// archive on Windows: it holds a ":" (a drive, or a stream of an NTFS file
// such as "liblist.gam:evil") or names a device (isDeviceName).
bool hasReservedElement(std::string_view path);
// Name comparison as the Windows file system does it (letter case ignored for
// ASCII, Latin-1, Greek and Cyrillic letters).
bool equalFold(std::string_view a, std::string_view b);
// The text that two relative paths share exactly when Windows makes them
// one file: each element in the simple case folding of core/text
// (text::simpleFold) without its trailing dots and spaces, the elements
// joined with "\" ("/" separates as well). Takes cleaned paths; bytes that
// are not UTF-8 stay as they are. The release tool refuses a patch by the
// same rule (tests/support/windows_names.json holds the cases both check).
std::string windowsNameKey(std::string_view path);

}  // namespace nolt::winpath

namespace nolt::posixpath {

inline constexpr char kSeparator = '/';

std::string clean(std::string_view path);
std::string joinAll(std::span<const std::string_view> parts);
template <class... Parts>
std::string join(const Parts&... parts) {
    const std::string_view list[] = {std::string_view(parts)...};
    return joinAll(list);
}
Result<std::string> rel(std::string_view base, std::string_view target);
std::string dir(std::string_view path);
std::string base(std::string_view path);
bool isAbs(std::string_view path);
inline std::string volumeName(std::string_view) { return {}; }

}  // namespace nolt::posixpath

namespace nolt::paths {

inline constexpr bool kWindowsRules = NOLT_NATIVE_WINDOWS != 0;
inline constexpr char separator = kWindowsRules ? winpath::kSeparator : posixpath::kSeparator;

inline std::string clean(std::string_view path) {
    if constexpr (kWindowsRules) return winpath::clean(path);
    else return posixpath::clean(path);
}
template <class... Parts>
std::string join(const Parts&... parts) {
    if constexpr (kWindowsRules) return winpath::join(parts...);
    else return posixpath::join(parts...);
}
inline Result<std::string> rel(std::string_view base, std::string_view target) {
    if constexpr (kWindowsRules) return winpath::rel(base, target);
    else return posixpath::rel(base, target);
}
inline std::string dir(std::string_view path) {
    if constexpr (kWindowsRules) return winpath::dir(path);
    else return posixpath::dir(path);
}
inline std::string base(std::string_view path) {
    if constexpr (kWindowsRules) return winpath::base(path);
    else return posixpath::base(path);
}
inline bool isAbs(std::string_view path) {
    if constexpr (kWindowsRules) return winpath::isAbs(path);
    else return posixpath::isAbs(path);
}
inline std::string volumeName(std::string_view path) {
    if constexpr (kWindowsRules) return winpath::volumeName(path);
    else return posixpath::volumeName(path);
}
// A relative path in the Windows form ("\\"-separated, as the path checks
// produce it) in this platform's own form, ready to join.
inline std::string fromWindows(std::string_view windowsRelative) {
    std::string out(windowsRelative);
    if constexpr (!kWindowsRules)
        for (char& c : out)
            if (c == '\\') c = '/';
    return out;
}

}  // namespace nolt::paths
