#include "analyser/params.h"

#include "common/banner.h"
#include "platform/clock.h"
#include "platform/env.h"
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

// A list written in lower case, as on Unix, is read under its own name.
std::string ScanListName(std::string_view typed) {
  std::string upper = common::OptionFileName(typed, "");
  platform::Env* env = platform::GetEnv();
  if (!env->Exists(upper) && env->Exists(std::string(typed))) {
    return std::string(typed);
  }
  return upper;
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
  return common::ShowBanner(
             "KORVANEX Ver 1.0 by Ferrowick   July 15, 1989",
             "Comments and suggestions are welcome through the author's network address.")
      .date;
}

namespace {

void ShowHelpScreen(bool with_long_options, std::string_view why) {
  platform::ClrScr();
  // After the clear, so that a terminal keeps it in sight.
  if (!why.empty()) {
    platform::WriteReasonLine(why);
  }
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
  ShowHelpScreen(true, {});
}

Stop INSTRUCTIONS(std::string_view why) {
  ShowHelpScreen(false, why);
  return Stop{1};
}

std::variant<RunSettings, Stop> READPARAMS(const std::vector<std::string>& args) {
  RunSettings s = DefaultSettings();
  std::string scan_list;  // as typed, when -S is given
  bool scan_list_given = false;
  for (const std::string& arg : args) {
    // A stray word (a name given without quotes) would else be read as an
    // option of its second letter.
    if (!common::HasLeadCharacter(arg)) {
      return INSTRUCTIONS(common::NotAnOptionLine(arg));
    }
    const std::string word = platform::FIRST(kMaxWord, arg);
    if (word.size() < 2) {
      return INSTRUCTIONS();
    }
    const std::string value = word.substr(2);
    // File names are taken whole, not cut with the word.
    const std::string_view file_value = std::string_view(arg).substr(2);
    switch (word[1]) {
      case 'S':
      case 's':
        scan_list = file_value;
        scan_list_given = true;
        break;
      case 'O':
      case 'o':
        s.DATASETNAME = common::OptionFileName(file_value, ".DAT");
        s.INDEXFILENAME = common::OptionFileName(file_value, ".IDX");
        break;
      case 'R':
      case 'r':
        s.REPORTFILENAME = common::OptionFileName(file_value, ".RPT");
        break;
      case 'D':
      case 'd':
        if (!common::ReadOptionDate(value, &s.DELETEDATE)) {
          return INSTRUCTIONS(common::BadDateLine(arg));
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
        return INSTRUCTIONS();
    }
  }
  if (scan_list_given) {
    s.SCANLISTNAME = ScanListName(scan_list);
  }
  // Before anything is opened, so that a mistyped folder changes nothing.
  if (const std::string problem =
          common::FileNamesProblem(s.DATASETNAME.str(), s.REPORTFILENAME.str());
      !problem.empty()) {
    platform::WriteLine(problem);
    return Stop{1};
  }
  if (!s.QUIET) {
    EchoSettings(s);
  }
  return s;
}

}  // namespace meldrake
