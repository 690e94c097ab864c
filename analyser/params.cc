#include "analyser/params.h"

#include "platform/clock.h"
#include "platform/program_exit.h"
#include "platform/screen.h"
#include "platform/strkit.h"

namespace meldrake {

namespace {

// Option words are looked at only up to this many characters.
constexpr std::size_t kMaxWord = 50;

// Shown by --help after the classic options.
void ShowLongHelp() {
  platform::WriteLine("      --list         every entry in name order, on standard output");
  platform::WriteLine("      --top=N        the N most downloaded entries, on standard output");
  platform::WriteLine("      --csv, --json  those lists, or the candidate report, as CSV or JSON");
  platform::WriteLine(
      "      --bulletin=FILE a top-downloads bulletin for callers (--ansi: colour)");
  platform::WriteLine("      --help, --version");
}

void EchoSettings(const RunSettings& s) {
  platform::WriteLine();
  platform::WriteLine("The KORVANEX file is:      " + s.DATASETNAME.str());
  platform::WriteLine("The output report is:      " + s.REPORTFILENAME.str());
  platform::WriteLine("The scan list is:          " + s.SCANLISTNAME.str());
  platform::WriteLine("The date for reporting is: " + s.DELETEDATE.str());
  platform::WriteLine("The program is not running in quiet mode");
  if (s.TESTMODE) {
    platform::WriteLine("The program IS running in test mode!");
  }
  platform::WriteLine();
}

}  // namespace

RunSettings DefaultSettings() {
  RunSettings s;
  s.DATASETNAME = common::kDefaultDataFile;
  s.INDEXFILENAME = common::kDefaultIndexFile;
  s.REPORTFILENAME = common::kDefaultReportFile;
  s.SCANLISTNAME = "OKDATA.DAT";
  s.DELETEDATE = "19800101";
  return s;
}

std::string ShowBanner() {
  std::string current_date = platform::DATE();
  const platform::DateTime now = platform::Now();
  if (now.year == 1980) {
    platform::WriteLine("System date is in 1980, run results may be strange!!!");
  }
  platform::WriteLine(current_date);
  platform::WriteLine("KORVANEX Ver 1.0 by Ferrowick   July 15, 1989");
  platform::WriteLine("Comments and suggestions are welcome through the author's network address.");
  return current_date;
}

namespace {

void ShowHelpScreen(bool with_long_options) {
  platform::ClrScr();
  platform::WriteLine(
      "MELDRAKE is derived from the download counter KORVANEX; both are by Ferrowick.");
  platform::WriteLine("By running this program against your KORVANEX database, you can");
  platform::WriteLine("determine a list of candidate files for removal from your disks.");
  platform::WriteLine();
  platform::WriteLine("   MELDRAKE <option>");
  platform::WriteLine();
  platform::WriteLine("... where <option> is any of the optional run parameters.");
  platform::WriteLine();
  platform::WriteLine("      -Snnnnnnnn.xxx name of the file of names to scan");
  platform::WriteLine("      -Onnnnnnnn     name of the KORVANEX datafile");
  platform::WriteLine("      -Rxxxxxxxx     name of the output report");
  platform::WriteLine("      -Dmm/dd/yyyy   last download date to use");
  platform::WriteLine("      -Q             to suppress screen report, messages");
  // The help screen of a wrong call stays as it always was.
  if (with_long_options) {
    ShowLongHelp();
  }
  platform::WriteLine();
  platform::WriteLine("    The count database is only read, never changed.");
  platform::WriteLine("    A file is listed when it has no count or no download after the date.");
  platform::WriteLine("    At least one option must be given; -Q alone runs on the defaults.");
  platform::WriteLine();
}

}  // namespace

void ShowHelp() {
  ShowHelpScreen(true);
}

void INSTRUCTIONS() {
  ShowHelpScreen(false);
  platform::Exit(1);
}

bool ReadDeleteDate(std::string_view value, common::STR8* date) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos || value.size() != 10) {
    return false;
  }
  const std::string month = platform::FIRST(8, value.substr(0, slash));
  const std::string rest = platform::FIRST(10, value.substr(slash + 1));
  const std::size_t slash2 = rest.find('/');
  if (slash2 == std::string::npos) {
    return false;
  }
  const std::string day = rest.substr(0, slash2);
  const std::string year = platform::FIRST(4, std::string_view(rest).substr(slash2 + 1));
  *date = year + month + day;  // the STR8 keeps the first 8 characters
  return true;
}

RunSettings READPARAMS(const std::vector<std::string>& args) {
  RunSettings s = DefaultSettings();
  for (const std::string& arg : args) {
    const std::string word = platform::FIRST(kMaxWord, arg);
    if (word.size() < 2) {
      INSTRUCTIONS();
    }
    const std::string value = word.substr(2);
    switch (word[1]) {
      case 'S':
      case 's':
        s.SCANLISTNAME = platform::UPPER(value);
        break;
      case 'O':
      case 'o': {
        const std::string base = platform::UPPER(value);
        s.DATASETNAME = base + ".DAT";
        s.INDEXFILENAME = base + ".IDX";
        break;
      }
      case 'R':
      case 'r':
        s.REPORTFILENAME = platform::UPPER(value) + ".RPT";
        break;
      case 'D':
      case 'd':
        if (!ReadDeleteDate(value, &s.DELETEDATE)) {
          INSTRUCTIONS();
        }
        break;
      case 'Q':
      case 'q':
        s.QUIET = true;
        break;
      case 'T':
      case 't':
        s.TESTMODE = true;
        break;
      default:
        INSTRUCTIONS();
    }
  }
  if (!s.QUIET) {
    EchoSettings(s);
  }
  return s;
}

}  // namespace meldrake
