/*
 * Turns the option words into a Settings value, starting from the defaults and letting a later
 * word overwrite an earlier one of the same letter. READPARAMS returns an outcome that tells its
 * caller whether to go on, show the help screen or refuse the run. Both forms of the help screen
 * come from one routine and differ in the long options and the reason line. The settings are
 * echoed only once all words are read and the file names have been checked.
 */
#include "counter/params.h"

#include <cstdint>

#include "common/option_words.h"
#include "counter/run_state.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace korvanex {

namespace {

// Counts the lead character and the option letter too, so a -S or -M value keeps at most 48
// characters.
constexpr std::size_t kWordLength = 50;

constexpr const char* kHelp[] = {
    "KORVANEX is a rewrite of an earlier download counter for Opus boards.",
    "By running this program against your OPUS 1.03b log files, you",
    "can determine how often a file is being downloaded.  The program",
    "counts displays as a downloads.  Run this program right before",
    "throwing away the user log.",
    "",
    "   KORVANEX <filename><option>",
    "",
    "... where <filename> is the name of your Opus log file.",
    "    and <option> is any of the optional run parameters.",
    "",
    "      -Sxxxxx_xxxxx to delete name from counts",
    "      -Rxxxxxxxxxxx to name the output report",
    "      -Dxxxxx       to delete files with counts of xxxxx or less",
    "      -Q            to suppress screen report, messages",
    "      -Z            to make .ARC file extensions equal to .ZIP",
    "      -Mx:\\xxxxxxxx to suppress a subdirectory from counts",
    "      -Lxx/xx/xxxx  to delete files not downloaded since mm/dd/yyyy",
    "",
    "    The counts are kept in FILENBR.DAT and FILENBR.IDX in this folder;",
    "    the download report goes to FILENBR.RPT unless -R names another.",
    "    Exit code 0 after a complete run, 1 after this screen.",
    "",
};

// Shown by --help after the classic options; the help screen of a wrong
// call stays as it always was.
constexpr std::size_t kLongHelpAfter = 18;
constexpr const char* kLongHelp[] = {
    "      --silent      to show nothing unless the run fails (then on stderr)",
    "      --dry-run     to run and report, then leave the database as it was",
    "      --pruned=FILE to list the pruned entries (.csv, .json or text)",
    "      --recount     to count the whole log again, also what was counted before",
    "      --help, --version",
};

void ShowHelpScreen(bool with_long_options, std::string_view why) {
  platform::ClrScr();
  // After the clear, so that a terminal keeps it in sight.
  if (!why.empty()) {
    platform::WriteReasonLine(why);
  }
  std::size_t n = 0;
  for (const char* line : kHelp) {
    platform::WriteLine(line);
    // n counts from 1 here: the eighteenth line is the one for -L, the last classic option. Adding
    // or removing a help line above that point means changing kLongHelpAfter as well.
    if (++n == kLongHelpAfter && with_long_options) {
      for (const char* more : kLongHelp) {
        platform::WriteLine(more);
      }
    }
  }
}

// The value of one hexadecimal digit in either case, or -1 for another character, on which
// ReadWholeNumber gives up. For example 'c' gives 2 + 10 = 12.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void EchoSettings(const Settings& s) {
  platform::WriteLine();
  platform::WriteLine("The KORVANEX file is:      " + s.DATASETNAME.str());
  platform::WriteLine("The output report is:      " + s.REPORTFILENAME.str());
  platform::WriteLine("The sysop name is:         " + s.SYSOPNAME.str());
  platform::WriteLine("The date to delete prior:  " + s.DELETEDATE.str());
  platform::WriteLine("The matrix exclude path:   " + s.MATRIXPATH.str());
  platform::WriteLine("The minimum count to keep: " + platform::RightAligned(s.MINCOUNT, 8));
  // A fixed text, since READPARAMS calls this only when QUIET is off.
  platform::WriteLine("The program is not running in quiet mode");
  if (s.ZIPSWITCH) {
    platform::WriteLine("The program will treat .ARC = .ZIP!");
  }
  if (s.TESTMODE) {
    platform::WriteLine("The program IS running in test mode!");
  }
  platform::WriteLine();
}

}  // namespace

void ShowHelp() {
  ShowHelpScreen(true, {});
}

void INSTRUCTIONS(std::string_view why) {
  ShowHelpScreen(false, why);
  platform::Exit(1);
}

std::int16_t ReadWholeNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The sign has to come before the "$": "-$1F" gives -31, while "$-1F" meets the "-" as a digit
  // and gives 0.
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Nothing is left after the blanks, sign or "$", so a bare -D gives a minimum count of 0.
  if (i == text.size()) {
    return 0;
  }
  // The magnitude is capped just past the 16-bit range, so long digit
  // strings cannot overflow and still count as out of range.
  constexpr std::int32_t kCap = 32769;
  std::int32_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d =
        base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    // One wrong character discards the digits already read: "12x" gives 0, not 12, and so does
    // "12" with a blank after it.
    if (d < 0) {
      return 0;
    }
    // Cannot overflow, because the cap is applied after each digit: at most 32769 * 16 + 15 =
    // 524319.
    magnitude = magnitude * base + d;
    if (magnitude > kCap) {
      magnitude = kCap;
    }
  }
  // -32768 is a valid value, which is why the cap lies at 32769: "-99999" ends as -32769 and is
  // refused, where a cap of 32768 would let it through as -32768.
  const std::int32_t value = negative ? -magnitude : magnitude;
  if (value < INT16_MIN || value > INT16_MAX) {
    return 0;
  }
  return static_cast<std::int16_t>(value);
}

ParamsOutcome READPARAMS(const std::vector<std::string>& args) {
  ParamsOutcome outcome;
  Settings& s = outcome.settings;
  s = DefaultSettings();
  // Captures outcome by reference and returns a copy of it, so the result also carries the
  // settings read before the bad word.
  auto help = [&outcome](std::string why) {
    outcome.kind = ParamsOutcome::kHelp;
    outcome.why = std::move(why);
    return outcome;
  };

  for (std::size_t n = 1; n < args.size(); ++n) {
    const std::string& whole = args[n];
    // A stray word (a name given without quotes) would else be read as an
    // option of its second letter.
    if (!common::HasLeadCharacter(whole)) {
      return help(common::NotAnOptionLine(whole));
    }
    const std::string word = platform::FIRST(kWordLength, whole);
    // A word without an option letter is as wrong as an unknown letter.
    if (word.size() < 2) {
      // This also keeps the substr(2) calls below in range: two characters give an empty value,
      // fewer would make them throw.
      return help({});
    }
    const std::string value = word.substr(2);
    // File names are taken whole, not cut with the word.
    const std::string_view file_value = std::string_view(whole).substr(2);
    switch (word[1]) {
      case 'S':
      case 's': {
        std::string name = value;
        // Only the first underscore becomes a blank: -SAB_CD_EF gives "AB CD_EF".
        const std::size_t underscore = name.find('_');
        if (underscore != std::string::npos) {
          name[underscore] = ' ';
        }
        s.SYSOPNAME = name;
        break;
      }
      case 'Q':
      case 'q':
        s.QUIET = true;
        break;
      case 'Z':
      case 'z':
        s.ZIPSWITCH = true;
        break;
      case 'O':
      case 'o':
        // One value names both files of the database, so that data and index stay a pair; the two
        // calls differ only in the extension passed.
        s.DATASETNAME = common::OptionFileName(file_value, ".DAT");
        s.INDEXFILENAME = common::OptionFileName(file_value, ".IDX");
        break;
      case 'R':
      case 'r':
        s.REPORTFILENAME = common::OptionFileName(file_value, ".RPT");
        break;
      case 'D':
      case 'd':
        // A value that is not a number ends as 0, the same as the default, and does not bring up
        // the help screen.
        s.MINCOUNT = ReadWholeNumber(value);
        break;
      case 'M':
      case 'm':
        // Replaces the default path instead of adding to it. The scan splits the value at ";" into
        // several texts, and a bare -M leaves it empty, which makes the scan exclude every
        // download line.
        s.MATRIXPATH = value;
        break;
      case 'L':
      case 'l':
        // Unlike -D, a value that cannot be read ends the reading here, with a line that names the
        // whole word.
        if (!common::ReadOptionDate(value, &s.DELETEDATE)) {
          return help(common::BadDateLine(whole));
        }
        break;
      case 'T':
      case 't':
        // In this mode the scan acts on no line numbered above 500.
        s.TESTMODE = true;
        break;
      default:
        return help({});
    }
  }

  // Before the database is opened, so that a mistyped folder changes nothing.
  if (const std::string problem =
          common::FileNamesProblem(s.DATASETNAME.str(), s.REPORTFILENAME.str());
      !problem.empty()) {
    outcome.kind = ParamsOutcome::kRefused;
    outcome.why = problem;
    return outcome;
  }
  if (!s.QUIET) {
    EchoSettings(s);
  }
  return outcome;
}

}  // namespace korvanex
