/*
 * Formats dates, counts and fixed-width text into new strings. The functions share no state and
 * leave their arguments alone; DATE alone depends on something outside, the clock reading from
 * Now.
 */
#include "platform/strkit.h"

#include <cstddef>

#include "platform/clock.h"

namespace platform {

std::string DATE() {
  static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  const DateTime now = Now();
  // A weekday or month out of range falls back to Sunday or January, which keeps the table lookups
  // in bounds.
  const int dow = now.dow >= 0 && now.dow <= 6 ? now.dow : 0;
  const int month = now.month >= 1 && now.month <= 12 ? now.month : 1;
  std::string s = kDays[dow];
  s += ' ';
  s += kMonths[month - 1];
  s += ' ';
  s += std::to_string(now.day);
  s += ", ";
  s += std::to_string(now.year);
  return s;
}

std::string PADLEFT(std::string_view text, std::size_t size, char fill) {
  std::string s(text.substr(0, size));
  // After the cut s holds at most size characters, so this only ever adds: "AB" in 4 with '.'
  // gives "AB..".
  s.resize(size, fill);
  return s;
}

std::string FIRST(std::size_t count, std::string_view text) {
  return std::string(text.substr(0, count));
}

std::string UPPER(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

std::string RightAligned(long long value, int width) {
  std::string digits = std::to_string(value);
  // The sign counts towards the width, so -5 in 4 gets two blanks.
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

std::string WithThousands(unsigned long long value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For 10212 only i = 2 leaves a multiple of three digits, giving 10,212.
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace platform
