// A top-downloads bulletin for a board to show its callers: a dated heading
// and the most downloaded files with their counts and a bar scaled to the
// largest count, in code page 437 text (or with ANSI colour), within 79
// columns and 24 lines.
#ifndef ANALYSER_BULLETIN_H_
#define ANALYSER_BULLETIN_H_

#include <string>
#include <vector>

#include "common/count_record.h"

namespace meldrake {

// The widest bar, and the column it starts in (1-based).
inline constexpr int kBulletinBarWidth = 54;
inline constexpr int kBulletinBarColumn = 26;
inline constexpr int kBulletinWidth = 79;

// Code page 437 bytes: the full block of the bars, the double rule.
inline constexpr unsigned char kFullBlock = 219;
inline constexpr unsigned char kDoubleRule = 205;

// The bar length for count when the largest count is most: scaled to
// kBulletinBarWidth, rounded, at least 1 for a count above 0.
int BarLength(int count, int most);

// The bulletin's lines (without line ends) for top, the entries in the
// order shown, most downloaded first.
std::vector<std::string> BulletinLines(const std::vector<common::FILEDBREC>& top,
                                       const std::string& current_date, bool ansi);

// Writes lines to file with CR LF line ends. A file that cannot be created
// gets the run time's failure line, and its code is returned (the run's exit
// code); else 0.
int WriteBulletin(const std::string& file, const std::vector<std::string>& lines);

}  // namespace meldrake

#endif  // ANALYSER_BULLETIN_H_
