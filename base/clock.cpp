#include "base/clock.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace norvane {

std::string formatRfc3339(const LocalTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = buf;
  if (t.offsetMinutes == 0) return out + "Z";
  int off = std::abs(t.offsetMinutes);
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
  return out + buf;
}

LocalTime nowLocal() {
  FILETIME utcFt;
  GetSystemTimeAsFileTime(&utcFt);
  SYSTEMTIME utc, local;
  FileTimeToSystemTime(&utcFt, &utc);
  utc.wMilliseconds = 0;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME a, b;
  SystemTimeToFileTime(&local, &a);
  SystemTimeToFileTime(&utc, &b);
  ULARGE_INTEGER ua{{a.dwLowDateTime, a.dwHighDateTime}}, ub{{b.dwLowDateTime, b.dwHighDateTime}};
  long long diff = static_cast<long long>(ua.QuadPart) - static_cast<long long>(ub.QuadPart);
  int offsetMinutes = static_cast<int>(diff / (10000000LL * 60));
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offsetMinutes};
}

}  // namespace norvane
