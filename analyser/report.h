// The candidate report: each candidate's scan-list line, in pages of 50
// lines that each open with the same four-line heading.
#ifndef ANALYSER_REPORT_H_
#define ANALYSER_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_writer.h"

namespace meldrake {

// Lines per page, heading included, and the heading's height.
inline constexpr int kPageLines = 50;
inline constexpr int kHeadingLines = 4;

// Writes one candidate line to report, preceded by the heading (dated
// current_date) when LINECOUNT, the caller's page line counter starting
// at 0, says a page begins. TEXTLINE is written exactly as given.
void OUTP(platform::TextWriter& report, const std::string& current_date, std::int16_t& LINECOUNT,
          std::string_view TEXTLINE);

}  // namespace meldrake

#endif  // ANALYSER_REPORT_H_
