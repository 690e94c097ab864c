/*
 * Writes the candidate report line by line, with the page position held by the caller.
 */
#include "analyser/report.h"

namespace meldrake {

void OUTP(platform::TextWriter& report, const std::string& current_date, std::int16_t& LINECOUNT,
          std::string_view TEXTLINE) {
  if (LINECOUNT % kPageLines == 0) {
    report.WriteLine("  File Download Report - " + current_date);
    report.WriteLine(" ");
    report.WriteLine("  File        Location          Area     ");
    report.WriteLine(" ");
    // Starting from 4, 46 candidate lines bring the count to 50, and the next call opens a page.
    LINECOUNT = kHeadingLines;
  }
  report.WriteLine(TEXTLINE);
  ++LINECOUNT;
}

}  // namespace meldrake
