/*
 * Reads the clock before printing anything and returns those same values, so the caller can work
 * with the very date the screen shows.
 */
#include "common/banner.h"

#include "platform/screen.h"
#include "platform/strkit.h"

namespace common {

BannerTime ShowBanner(std::string_view title, std::string_view comments) {
  BannerTime t{platform::DATE(), platform::Now()};
  if (t.now.year == 1980) {
    platform::WriteLine("System date is in 1980, run results may be strange!!!");
  }
  platform::WriteLine(t.date);
  platform::WriteLine(title);
  platform::WriteLine(comments);
  return t;
}

}  // namespace common
