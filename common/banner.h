// The lines both programs open with: a clock left in 1980, today's date and
// the program's own two lines.
#ifndef COMMON_BANNER_H_
#define COMMON_BANNER_H_

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace common {

struct BannerTime {
  std::string date;  // as shown
  platform::DateTime now;
};

// Reads the clock once for the date and once for its fields, warns when the
// year is 1980, then shows the date, title and comments, one line each.
BannerTime ShowBanner(std::string_view title, std::string_view comments);

}  // namespace common

#endif  // COMMON_BANNER_H_
