/*
 * Lays out a ranked list of download counts as bulletin lines in memory, then writes finished
 * lines to a file. BulletinLines builds a heading, a rule and one row per entry, with BarLength
 * scaling each bar against the first entry's count. WriteBulletin takes the lines as they come and
 * knows nothing of the layout.
 */
#include "analyser/bulletin.h"

#include <algorithm>

#include "platform/program_exit.h"
#include "platform/strkit.h"
#include "platform/text_writer.h"

namespace meldrake {

namespace {

constexpr std::size_t kNameWidth = 12;
constexpr int kCountWidth = 6;

// ANSI colours: heading white on blue, rule blue, rank yellow, name cyan,
// count white, bar green.
constexpr char kReset[] = "\x1b[0m";
constexpr char kHeading[] = "\x1b[1;37;44m";
constexpr char kRule[] = "\x1b[0;34m";
constexpr char kRank[] = "\x1b[1;33m";
constexpr char kName[] = "\x1b[0;36m";
constexpr char kCount[] = "\x1b[1;37m";
constexpr char kBar[] = "\x1b[0;32m";

// A name may hold any byte; control bytes would upset the caller's
// terminal (an escape above all), so they show as "?".
std::string ShownName(const std::string& name) {
  std::string shown = platform::PADLEFT(name, kNameWidth, ' ');
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  return shown;
}

// No reset is added, so a colour lasts until the next code; BulletinLines ends its coloured lines
// with kReset.
std::string Painted(bool ansi, const char* colour, const std::string& text) {
  return ansi ? colour + text : text;
}

}  // namespace

int BarLength(int count, int most) {
  if (count <= 0 || most <= 0) {
    return 0;
  }
  // long long, since count times 54 can overflow an int. Adding half of most rounds to nearest: 25
  // of 100 gives (1350 + 50) / 100 = 14. The clamp lifts 1 of 1000 from 0 to 1 and holds a count
  // above most to 54.
  const long long scaled = (static_cast<long long>(count) * kBulletinBarWidth + most / 2) / most;
  return static_cast<int>(std::clamp<long long>(scaled, 1, kBulletinBarWidth));
}

std::vector<std::string> BulletinLines(const std::vector<common::FILEDBREC>& top,
                                       const std::string& current_date, bool ansi) {
  std::vector<std::string> lines;
  const std::string title = " Top " + std::to_string(top.size()) + " downloads - " + current_date;
  if (ansi) {
    // Padded so that the blue background spans the line; the plain heading needs no filling.
    lines.push_back(std::string(kReset) + kHeading + platform::PADLEFT(title, kBulletinWidth, ' ') +
                    kReset);
  } else {
    lines.push_back(platform::FIRST(kBulletinWidth, title));
  }
  lines.push_back(
      Painted(ansi, kRule, std::string(kBulletinWidth, static_cast<char>(kDoubleRule))) +
      (ansi ? kReset : ""));
  lines.emplace_back();
  if (top.empty()) {
    lines.emplace_back(" No downloads have been counted yet.");
    return lines;
  }
  // front() relies on the return for an empty list above, and on the largest count coming first.
  const int most = top.front().DLCOUNT;
  int rank = 0;
  for (const common::FILEDBREC& rec : top) {
    ++rank;
    // Rank takes 4 columns, name 12 and count 9 (up to six digits), so the bar starts in column 26
    // and a full one ends in column 79.
    std::string line = Painted(ansi, kRank, platform::RightAligned(rank, 2) + ". ");
    line += Painted(ansi, kName, ShownName(rec.FILENAME.str()));
    line += Painted(ansi, kCount, "  " + platform::RightAligned(rec.DLCOUNT, kCountWidth) + " ");
    const int bar = BarLength(rec.DLCOUNT, most);
    if (bar > 0) {
      line += Painted(ansi, kBar,
                      std::string(static_cast<std::size_t>(bar), static_cast<char>(kFullBlock)));
    }
    if (ansi) {
      line += kReset;
    }
    lines.push_back(line);
  }
  return lines;
}

int WriteBulletin(const std::string& file, const std::vector<std::string>& lines) {
  platform::TextWriter writer;
  if (const int rc = writer.Create(file); rc != 0) {
    platform::ShowRunTimeFailure(rc, file);
    return rc;
  }
  for (const std::string& line : lines) {
    writer.WriteLine(line);
  }
  writer.Close();
  return 0;
}

}  // namespace meldrake
