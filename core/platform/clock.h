// The local clock and sleeping.
#pragma once

#include <cstdint>

namespace nolt::clock {

struct LocalTime {
    int year = 0, month = 0, day = 0;      // month 1..12
    int hour = 0, minute = 0, second = 0;
    int offsetMinutes = 0;                  // local time minus UTC
};

LocalTime now();
void sleepMs(std::int64_t ms);

}  // namespace nolt::clock
