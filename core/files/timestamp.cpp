/*
 * Formats local times as an extended stamp with a UTC offset or as a compact one without it, each
 * for a given time or for now.
 */
#include "core/files/timestamp.h"

#include <cstdio>
#include <cstdlib>

namespace nolt {

std::string formatTimeStamp(const clock::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string out = buf;
    if (t.offsetMinutes == 0) return out + "Z";
    // Splitting the magnitude keeps the minus sign out of both numbers: -90 becomes "-01:30".
    const int off = std::abs(t.offsetMinutes);
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return out + buf;
}

std::string formatCompactTime(const clock::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string timeStamp() { return formatTimeStamp(clock::now()); }
std::string compactTimeStamp() { return formatCompactTime(clock::now()); }

}  // namespace nolt
