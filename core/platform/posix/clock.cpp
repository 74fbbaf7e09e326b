// Local clock and sleeping on POSIX systems.
#include "core/platform/clock.h"

#include <ctime>

#include <cerrno>

namespace nolt::clock {

LocalTime now() {
    std::time_t t = std::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    LocalTime lt;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.offsetMinutes = static_cast<int>(tm.tm_gmtoff / 60);
    return lt;
}

void sleepMs(std::int64_t ms) {
    if (ms <= 0) return;
    // nanosleep rejects nanoseconds of a full second or more, hence the split: 1500 ms gives 1 s
    // and 500000000 ns.
    struct timespec req {static_cast<std::time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    struct timespec rem {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

}  // namespace nolt::clock
