// The automation DATE and its text form.
//
// A DATE counts days from 1899-12-30 00:00; the fraction is the time of day,
// taken as a positive offset also for negative dates (-1.25 is
// 1899-12-29 06:00). Valid dates run from 0100-01-01 to 9999-12-31.
//
// Text form (unambiguous, locale-independent, ISO 8601 order):
//   "YYYY-MM-DD"            a date at midnight
//   "HH:MM:SS"              a time on day 0 (1899-12-30)
//   "YYYY-MM-DD HH:MM:SS"   both
// Input also accepts "T" between date and time and "HH:MM" without seconds,
// with blanks around.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::automation::detail {

bool IsValidDate(double date);
// False when `date` is outside the valid range.
bool DateToText(double date, std::string* text);
// False when `text` is not one of the forms above or names no real date.
bool TextToDate(std::string_view text, double* date);

}  // namespace zarvo::automation::detail
