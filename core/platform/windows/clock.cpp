// Local clock and sleeping on Windows.
#include "core/platform/clock.h"

#include <windows.h>

namespace nolt::clock {
namespace {

std::int64_t ticks(const SYSTEMTIME& st) {
    FILETIME ft{};
    (void)SystemTimeToFileTime(&st, &ft);  // fails only for fields out of range; the system gave these
    return (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

LocalTime now() {
    // UTC and local time from the same instant, so the offset (daylight
    // saving included) is exact and the fields never straddle a second.
    SYSTEMTIME utc{}, local{};
    GetSystemTime(&utc);
    // (SystemTimeToTzSpecificLocalTimeEx would be more exact for past years,
    // but Wine does not implement it; for the current time both agree.)
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    utc.wMilliseconds = 0;
    local.wMilliseconds = 0;
    std::int64_t diff = ticks(local) - ticks(utc);  // 100 ns units
    LocalTime lt;
    lt.year = local.wYear;
    lt.month = local.wMonth;
    lt.day = local.wDay;
    lt.hour = local.wHour;
    lt.minute = local.wMinute;
    lt.second = local.wSecond;
    lt.offsetMinutes = static_cast<int>(diff / (60LL * 10000000LL));
    return lt;
}

void sleepMs(std::int64_t ms) {
    while (ms > 0) {
        DWORD chunk = static_cast<DWORD>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms);
        Sleep(chunk);
        ms -= chunk;
    }
}

}  // namespace nolt::clock
