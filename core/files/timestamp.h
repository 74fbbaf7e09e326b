// Time stamps in the forms the logs, the records and backup names use.
#pragma once

#include <string>

#include "core/platform/clock.h"

namespace nolt {

// "2024-05-01T18:30:00+03:00"; "Z" in place of a zero offset.
std::string formatTimeStamp(const clock::LocalTime& t);
// "20240501-183000".
std::string formatCompactTime(const clock::LocalTime& t);
// The two forms for the current local time.
std::string timeStamp();
std::string compactTimeStamp();

}  // namespace nolt
