#include "date_text.h"

#include <cmath>
#include <cstdio>

namespace zarvo::automation::detail {
namespace {

constexpr double kMinDate = -657434.0;        // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;  // 9999-12-31 23:59:59.999
constexpr long kEpochOffset = 25569;           // days from 1899-12-30 to 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long DaysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, long* y, unsigned* m, unsigned* d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

unsigned DaysInMonth(long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `digits` decimal digits.
bool Digits(std::string_view& s, int digits, long* value) {
  if (s.size() < static_cast<std::size_t>(digits)) return false;
  long v = 0;
  for (int i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  s.remove_prefix(static_cast<std::size_t>(digits));
  *value = v;
  return true;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// "HH:MM[:SS]" into seconds of the day.
bool ParseTime(std::string_view s, long* seconds) {
  long h = 0, m = 0, sec = 0;
  if (!Digits(s, 2, &h) || !Expect(s, ':') || !Digits(s, 2, &m)) return false;
  if (!s.empty() && (!Expect(s, ':') || !Digits(s, 2, &sec))) return false;
  if (!s.empty() || h > 23 || m > 59 || sec > 59) return false;
  *seconds = h * 3600 + m * 60 + sec;
  return true;
}

bool ParseDate(std::string_view s, long* days) {
  long y = 0, m = 0, d = 0;
  if (!Digits(s, 4, &y) || !Expect(s, '-') || !Digits(s, 2, &m) || !Expect(s, '-') || !Digits(s, 2, &d)) return false;
  if (!s.empty() || y < 100 || m < 1 || m > 12 || d < 1 || d > static_cast<long>(DaysInMonth(y, static_cast<unsigned>(m)))) {
    return false;
  }
  *days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) + kEpochOffset;
  return true;
}

}  // namespace

bool IsValidDate(double date) { return date >= kMinDate && date <= kMaxDate; }

bool DateToText(double date, std::string* text) {
  if (!IsValidDate(date)) return false;
  long days = static_cast<long>(std::trunc(date));
  long seconds = std::lround(std::fabs(date - static_cast<double>(days)) * 86400.0);
  if (seconds >= 86400) {
    // Rounds up to the next midnight, except past the last valid day.
    if (days >= static_cast<long>(kMaxDate) || days <= static_cast<long>(kMinDate)) {
      seconds = 86399;
    } else {
      seconds = 0;
      days += date < 0 ? -1 : 1;
    }
  }
  char buffer[64];
  if (days == 0 && seconds != 0) {
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    *text = buffer;
    return true;
  }
  long y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days - kEpochOffset, &y, &m, &d);
  if (seconds == 0) {
    std::snprintf(buffer, sizeof buffer, "%04ld-%02u-%02u", y, m, d);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04ld-%02u-%02u %02ld:%02ld:%02ld", y, m, d, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
  }
  *text = buffer;
  return true;
}

bool TextToDate(std::string_view text, double* date) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  long days = 0;
  long seconds = 0;
  if (text.size() >= 3 && text[2] == ':') {
    if (!ParseTime(text, &seconds)) return false;
  } else {
    const std::size_t split = text.find_first_of(" T");
    if (!ParseDate(text.substr(0, split), &days)) return false;
    if (split != std::string_view::npos) {
      std::string_view rest = text.substr(split + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (!ParseTime(rest, &seconds)) return false;
    }
  }
  const double fraction = static_cast<double>(seconds) / 86400.0;
  *date = days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
  return true;
}

}  // namespace zarvo::automation::detail
