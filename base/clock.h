// Local time in RFC 3339 form with whole seconds and the UTC offset.
#pragma once

#include <string>

namespace norvane {

struct LocalTime {
  int year, month, day, hour, minute, second;
  int offsetMinutes;  // local time minus UTC
};

// "2026-09-28T11:48:26+02:00"; a zero offset is written as "Z".
std::string formatRfc3339(const LocalTime& t);
// The current local time.
LocalTime nowLocal();

}  // namespace norvane
